// Placeholder access logger: passes the request on until the record is written here.
#include "web/logger.hpp"

namespace gatehouse::web {

ChainHandler accessLogger() {
  return {[](Context& c) { c.next(); }, "gatehouse::web::passThroughLogger"};
}

}  // namespace gatehouse::web
