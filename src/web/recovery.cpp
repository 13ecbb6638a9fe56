// Minimal recovery until failure reports are written here: a caught failure answers 500.
#include "web/recovery.hpp"

namespace gatehouse::web {

ChainHandler recovery() {
  return {[](Context& c) {
            try {
              c.next();
            } catch (...) {
              c.setStatus(500);
              c.abort();
            }
          },
          "gatehouse::web::minimalRecovery"};
}

}  // namespace gatehouse::web
