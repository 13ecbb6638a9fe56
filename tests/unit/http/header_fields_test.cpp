// The handler's header fields: set, add, erase and reuse after clear.
#include "http/response.hpp"

#include <gtest/gtest.h>

namespace gatehouse::http {
namespace {

std::string dump(const HeaderFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields.entries()) out += name + "=" + value + ";";
  return out;
}

TEST(HeaderFields, SetAddEraseKeepInsertionOrder) {
  HeaderFields f;
  f.add("A", "1");
  f.add("B", "2");
  f.add("A", "3");
  EXPECT_EQ(dump(f), "A=1;B=2;A=3;");
  EXPECT_EQ(f.get("A"), "1");
  f.set("A", "x");  // the first keeps its place, the others go
  EXPECT_EQ(dump(f), "A=x;B=2;");
  f.set("C", "4");
  f.erase("B");
  EXPECT_EQ(dump(f), "A=x;C=4;");
  EXPECT_FALSE(f.has("B"));
  EXPECT_EQ(f.get("B"), "");
}

TEST(HeaderFields, ClearForgetsEverythingAndReusesStorage) {
  HeaderFields f;
  f.set("Content-Type", "text/plain; charset=utf-8 and some more");
  const char* storage = f.entries()[0].second.data();
  f.clear();
  EXPECT_TRUE(f.entries().empty());
  EXPECT_FALSE(f.has("Content-Type"));
  f.set("Content-Type", "text/html; charset=utf-8");
  EXPECT_EQ(dump(f), "Content-Type=text/html; charset=utf-8;");
  EXPECT_EQ(f.entries()[0].second.data(), storage);  // no new allocation
}

}  // namespace
}  // namespace gatehouse::http
