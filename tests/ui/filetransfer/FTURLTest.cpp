/*
 * Checks the address type that names a file by a scheme and a path, for the device, the partner
 * and the asset library. A path is shortened by at most one trailing separator when the address is
 * made, and equality, hashing and appending then work on that stored form. Most cases sit in
 * tables of input and expected result, many of them at the edges: empty paths, bare roots, doubled
 * separators and broken escapes.
 */
#include "ui/filetransfer/FTURL.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

namespace oxtest::fturl_test {

namespace {

using oxgui::FTURL;

// One separator goes, not the whole run: "a//" is stored as "a/" and "///" as "//". A lone "/" is
// too short to be cut and stays the root, which is also what "//" becomes.
TEST(FTURLTest, OneTrailingSeparatorIsRemovedOnceFromPathsOfTwoOrMoreCharacters) {
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {
      {"/x/", "/x"}, {"//", "/"},     {"/", "/"},       {"", ""},     {"a//", "a/"},
      {"a/", "a"},   {"/a/b", "/a/b"}, {"C:/", "C:"},  {"///", "//"}, {"a", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FTURL::localURLWithPath(c.given).path(), c.stored) << c.given;
    EXPECT_EQ(FTURL::remoteURLWithPath(c.given).path(), c.stored) << c.given;
  }
  // The constructor with an explicit scheme shortens in the same way as the makers.
  EXPECT_EQ(FTURL("/x/", "remote").path(), "/x");
}

TEST(FTURLTest, TheMakersSetTheSchemeAndTheSchemeTestsAnswerForEachStore) {
  const FTURL local = FTURL::localURLWithPath("/a");
  const FTURL remote = FTURL::remoteURLWithPath("/a");
  const FTURL asset = FTURL::assetURLWithPath("assets-library://asset/a.png");
  EXPECT_EQ(local.scheme(), "local");
  EXPECT_EQ(remote.scheme(), "remote");
  EXPECT_EQ(asset.scheme(), "assets-library");
  // The asset address is kept whole as the path, its own scheme prefix included.
  EXPECT_EQ(asset.path(), "assets-library://asset/a.png");
  EXPECT_TRUE(local.hasLocalScheme() && !local.hasRemoteScheme() && !local.hasAssetScheme());
  EXPECT_TRUE(!remote.hasLocalScheme() && remote.hasRemoteScheme() && !remote.hasAssetScheme());
  EXPECT_TRUE(!asset.hasLocalScheme() && !asset.hasRemoteScheme() && asset.hasAssetScheme());
  EXPECT_TRUE(local.isOnDevice());
  EXPECT_TRUE(asset.isOnDevice());
  EXPECT_FALSE(remote.isOnDevice());
  EXPECT_FALSE(FTURL("/a", "Local").isOnDevice());  // schemes are exact
}

TEST(FTURLTest, EqualityTakesSchemeAndPathExactlyAndEqualAddressesHashAlike) {
  EXPECT_NE(FTURL::localURLWithPath("/a"), FTURL::remoteURLWithPath("/a"));
  EXPECT_NE(FTURL::localURLWithPath("/a"), FTURL::localURLWithPath("/A"));
  const FTURL slashed = FTURL::localURLWithPath("/a/");
  const FTURL plain = FTURL::localURLWithPath("/a");
  // Both are stored as "/a", so they are equal, and equal addresses need equal hashes for the set
  // below to find them.
  EXPECT_TRUE(slashed.isEqual(plain));
  EXPECT_EQ(slashed.hash(), plain.hash());

  std::unordered_set<FTURL> set{slashed, FTURL::remoteURLWithPath("/a")};
  // The insert is refused because the local "/a" is already there under its slashed spelling. The
  // remote "/a" differs in scheme and counts as a second element.
  EXPECT_FALSE(set.insert(plain).second);
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(set.count(FTURL::remoteURLWithPath("/a//")), 0u);  // "/a/" is another path
  EXPECT_EQ(set.count(FTURL::remoteURLWithPath("/a/")), 1u);
}

// The root "/" gets no further separator, so "N" gives "/N" and not "//N". Another base that ends
// in a separator still gets one: "a//" is stored as "a/" and becomes "a//N". The joined path is
// shortened like any other, which turns "N/" into "/a/N".
TEST(FTURLTest, AppendingJoinsWithOneSeparatorAndKeepsTheScheme) {
  const struct {
    FTURL base;
    const char* name;
    const char* path;
  } cases[] = {
      {FTURL::localURLWithPath("/a"), "", "/a"},  // "/a/" shortened again
      {FTURL::remoteURLWithPath(""), "N", "N"},   // the partner's root: the name alone
      {FTURL::localURLWithPath("/"), "N", "/N"},
      {FTURL::localURLWithPath("/a"), "b/c", "/a/b/c"},
      {FTURL::localURLWithPath("/a/b"), "N", "/a/b/N"},
      {FTURL::remoteURLWithPath("a"), "N", "a/N"},
      {FTURL::remoteURLWithPath("C:"), "Data", "C:/Data"},
      {FTURL::remoteURLWithPath("a//"), "N", "a//N"},  // the stored "a/" joined as it stands
      {FTURL::localURLWithPath("/a"), "N/", "/a/N"},
      {FTURL::remoteURLWithPath(""), "", ""},
  };
  for (const auto& c : cases) {
    const FTURL child = c.base.URLByAppendingPathComponent(c.name);
    EXPECT_EQ(child.path(), c.path) << c.base.path() << " + " << c.name;
    EXPECT_EQ(child.scheme(), c.base.scheme());
  }
}

TEST(FTURLTest, TheLastComponentAndTheExtensionFollowThePathAndURLRules) {
  const struct {
    const char* path;
    const char* last;
  } components[] = {
      {"/a/b", "b"}, {"/", "/"}, {"", ""}, {"a//", "a"}, {"C:", "C:"}, {"/a/b.txt", "b.txt"}, {"name", "name"},
  };
  // Separators at the end are passed over, so the stored "a/" gives "a". The root has no other
  // component and answers "/".
  for (const auto& c : components) EXPECT_EQ(FTURL::remoteURLWithPath(c.path).lastPathComponent(), c.last) << c.path;

  // No value and an empty value differ: nullopt means the path cannot be read as a URL, while an
  // empty string means it can but has no extension. Only the last component counts, so the dot in
  // "/x.d/Makefile" gives none, and "a.tar.gz" gives what follows its last dot. In "c.t%78t" the
  // escape %78 is an x, hence "txt".
  const struct {
    const char* path;
    std::optional<std::string> extension;
  } extensions[] = {
      {"my file.txt", std::nullopt},           // a blank is no URL character
      {"/x/REPORT.PDF", "PDF"},                // as written; kinds lower-case it
      {"/x/a.tar.gz", "gz"},
      {"Makefile", ""},
      {"/x.d/Makefile", ""},
      {"assets-library://asset/a.png", "png"},
      {"/a/b%20c.t%78t", "txt"},               // escapes decoded
      {"/a/b.txt?x=1.2#f.g", "txt"},           // query and fragment are not the path
      {"C:/Data/x.doc", "doc"},
      {"/x/\xc3\xbc.txt", std::nullopt},       // not ASCII
      {"/x/a%2", std::nullopt},                // a broken escape
      {"/x/%FF.txt", std::nullopt},            // escapes that are no UTF-8
      {"/x/a.", ""},
      {"", ""},
  };
  for (const auto& c : extensions) {
    EXPECT_EQ(FTURL::localURLWithPath(c.path).pathExtension(), c.extension) << c.path;
  }
}

TEST(FTURLTest, TheFileURLIsThatOfThePath) {
  // The blank that leaves pathExtension without a value does no harm here: the path goes in as a
  // file path and comes back unchanged.
  const oxplatform::URL url = FTURL::localURLWithPath("/tmp/a b.txt").fileURL();
  EXPECT_TRUE(url.isFileURL());
  EXPECT_EQ(url.path(), "/tmp/a b.txt");
}

}  // namespace
}  // namespace oxtest::fturl_test
