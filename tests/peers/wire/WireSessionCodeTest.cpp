/*
 * Pins down which texts are read as a session code and which are refused.
 */
#include "tests/peers/wire/WireSessionCode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace oxtest::peers {
namespace {

// 2147483647 is the largest number accepted, and eleven digits exceed the limit of ten. A dash
// must stand between digits, so a leading, trailing or doubled one is refused.
TEST(WireSessionCode, ReadsTheFormsPeopleTypeAndRefusesTheRest) {
  const struct {
    std::string text;
    std::optional<std::int32_t> code;
  } cases[] = {
      {"s12-345-678", 12345678},  {"S12-345-678", 12345678}, {"12345678", 12345678},
      {"s2147483647", 2147483647}, {"s2147483648", std::nullopt}, {"s12345678901", std::nullopt},
      {"", std::nullopt},          {"s", std::nullopt},        {"s-12", std::nullopt},
      {"s12-", std::nullopt},      {"s12--345", std::nullopt}, {"x12", std::nullopt},
      {"s12 345", std::nullopt},   {"ss12", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadWireSessionCode(c.text), c.code);
  }
}

}  // namespace
}  // namespace oxtest::peers
