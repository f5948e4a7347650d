// File-system paths as lists of UTF-8 components.
#include <gtest/gtest.h>

#include "core/commands/BCommand.h"
#include "core/commands/ByteArrayHelper.h"
#include "core/commands/PathComponentList.h"
#include "core/runtime/CException.h"
#include "tests/core/commands/CommandTestSupport.h"

#include <vector>

namespace oxtest::path_component_list_test {

namespace {

using oxhelper::BCommand;
using commandtest::Bytes;
using commandtest::Param;

oxhelper::ByteArrayTuple Components(const std::vector<std::string_view>& parts) {
  return oxhelper::ByteArrayHelper::VectorToByteArrayTuple(parts);
}

TEST(PathComponentList, PathTravelsAsComponents) {
  BCommand c(1);
  c.AddParamPath(1, "/a/./b");
  EXPECT_EQ(Param(c, 1), (Bytes{1, 0, 0, 0, 0x2F, 1, 0, 0, 0, 0x61, 1, 0, 0, 0, 0x62}));
  EXPECT_EQ(oxhelper::PathFromComponentList(c.GetParam(1)), std::filesystem::path("/a/b"));

  // A name that is not UTF-8 travels as an empty component.
  c.AddParamPath(3, "a/\xFF/b");
  EXPECT_EQ(Param(c, 3), (Bytes{1, 0, 0, 0, 0x61, 0, 0, 0, 0, 1, 0, 0, 0, 0x62}));

  c.AddParamPath(2, "");
  ASSERT_TRUE(c.HasParam(2));
  EXPECT_EQ(c.GetParam(2).first, 0u);
  EXPECT_EQ(oxhelper::PathFromComponentList(c.GetParam(2)), std::filesystem::path());
}

TEST(PathComponentList, RoundTrips) {
  for (const char* path : {"/", "relative/dir/file.txt", "/x/y/", "/\xC3\xBC\xC3\xA4/\xF0\x9F\x98\x80", "a"}) {
    BCommand c(1);
    c.AddParamPath(1, path);
    std::string expected = path;
    if (expected.size() > 1 && expected.back() == '/') expected.pop_back();  // a trailing separator is not a component
    EXPECT_EQ(oxhelper::PathFromComponentList(c.GetParam(1)).string(), expected) << path;
  }
}

TEST(PathComponentList, ComponentsFromTheWireAreNames) {
  struct Case {
    std::vector<std::string_view> parts;
    const char* expected;
  };
  const Case cases[] = {
      {{"/", "a", "/", "b"}, "/a/b"},        // a later root is skipped
      {{"a", "/etc"}, "a//etc"},             // never replaces what was built
      {{"dir/", "f"}, "dir/f"},              // no doubled separator
      {{"", "x"}, "x"},                      // an empty first component adds nothing
      {{"a\xFF" "b"}, "ab"},                 // malformed UTF-8 is dropped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oxhelper::PathFromComponentList(Components(c.parts)).string(), c.expected) << c.expected;
  }
}

TEST(PathComponentList, MalformedListsThrow) {
  const Bytes cut = {1, 0, 0, 0, 0x2F, 5, 0};
  EXPECT_THROW(oxhelper::PathFromComponentList(oxhelper::MakeByteArrayTuple(cut.data(), cut.size())),
               oxhelper::CException);
  const Bytes tooLong = {6, 0, 0, 0, 0x2F};
  EXPECT_THROW(oxhelper::PathFromComponentList(oxhelper::MakeByteArrayTuple(tooLong.data(), tooLong.size())),
               oxhelper::CException);
}

}  // namespace

}  // namespace oxtest::path_component_list_test
