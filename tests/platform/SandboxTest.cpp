/*
 * Checks which paths count as lying inside a root directory once symbolic links are resolved.
 * Contains and Resolve follow the whole path, ResolveEntry follows only the directory of an entry
 * to be created, and ContainsLinkTarget judges where a new link would lead. The fixture lays out
 * one tree with links that stay inside, lead outside or lead nowhere, and the tests share its
 * shape.
 */
#include "platform/Sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/AppHome.h"

namespace oxtest::sandbox_test {

namespace fs = std::filesystem;
using oxplatform::Sandbox;

// The root is one level below the test's home, so that what lies beside it
// is outside.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made canonical so that expected paths built from it match resolved ones even when the home
    // itself is reached through a link.
    home_ = fs::canonical(oxplatform::AppHome::Root());
    root_ = home_ / "root";
    fs::create_directories(root_ / "sub");
    fs::create_directories(home_ / "outside");
    std::ofstream(root_ / "file") << "x";
    // A relative target counts from the link's own directory, so this one leads to root/sub.
    fs::create_symlink("sub", root_ / "to-sub");
    fs::create_symlink(home_ / "outside", root_ / "to-outside");
    fs::create_symlink("/", root_ / "to-slash");
    // The target would lie inside the root but does not exist; Contains refuses it all the same.
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  }

  std::string In(const std::string& relative) const { return (root_ / relative).string(); }
  // Over 4,096 bytes in components of 200.
  static std::string LongPath() {
    // Each component adds 201 bytes with its separator, so the loop ends after 21 of them at 4,221
    // bytes. None passes 255, so only the total length can be the reason for refusal.
    std::string path;
    while (path.size() <= 4096) path += std::string(200, 'a') + "/";
    return path;
  }

  fs::path home_;
  fs::path root_;
};

TEST_F(SandboxTest, APathLiesInTheRootWithItsLinksResolved) {
  // Parts that do not exist yet are accepted, as in "sub/new/deeper". The path with a null byte is
  // built with its length, 3; without it the string would end at "a", a name that is inside.
  const struct {
    std::string path;
    bool contained;
  } cases[] = {
      {In("file"), true},
      {In("sub/new/deeper"), true},
      {In("to-sub/x"), true},
      {In("./sub//x"), true},
      {root_.string(), true},
      {In(""), true},
      {In("../outside/x"), false},
      {In("sub/../../outside"), false},
      {In("to-outside/x"), false},
      {In("to-outside"), false},
      {In("to-slash/etc"), false},
      {In("dangling"), false},
      {In("dangling/x"), false},
      {In(std::string("a\0b", 3)), false},
      {In(std::string(256, 'a')), false},
      {In(std::string(255, 'a')), true},
      {In(LongPath()), false},
      {(home_ / "outside").string(), false},
      {"/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Sandbox::Contains(c.path, root_), c.contained) << c.path;

  EXPECT_FALSE(Sandbox::ContainsStrictly(root_.string(), root_));
  // An empty relative part yields the root with a final separator, which is still the root itself
  // and not something below it.
  EXPECT_FALSE(Sandbox::ContainsStrictly(In(""), root_));
  EXPECT_TRUE(Sandbox::ContainsStrictly(In("file"), root_));
  EXPECT_EQ(Sandbox::Resolve(In("to-sub/x"), root_), root_ / "sub" / "x");
  // A root given with links or a final separator is the same root.
  EXPECT_TRUE(Sandbox::Contains(In("file"), home_ / "root/"));
  EXPECT_FALSE(Sandbox::Contains(In("file"), home_ / "missing-root"));
}

TEST_F(SandboxTest, AnEntryToCreateIsJudgedByItsDirectoryNotFollowed) {
  // The link leads outside, but the entry itself sits in the root, so its last component is kept
  // unresolved; in "to-outside/new" the link is the directory and is followed.
  EXPECT_EQ(Sandbox::ResolveEntry(In("to-outside"), root_), root_ / "to-outside");
  EXPECT_EQ(Sandbox::ResolveEntry(In("to-sub/new"), root_), root_ / "sub" / "new");
  EXPECT_EQ(Sandbox::ResolveEntry(In("dangling"), root_), root_ / "dangling");
  EXPECT_FALSE(Sandbox::ResolveEntry(In("to-outside/new"), root_));
  EXPECT_FALSE(Sandbox::ResolveEntry(In("dangling/new"), root_));
  EXPECT_FALSE(Sandbox::ResolveEntry(root_.string(), root_));
  // Ends in "..", so it names no new entry in sub but the root.
  EXPECT_FALSE(Sandbox::ResolveEntry(In("sub/.."), root_));
  EXPECT_FALSE(Sandbox::ResolveEntry((home_ / "beside").string(), root_));
}

TEST_F(SandboxTest, ALinksTargetIsJudgedFromTheLinksDirectory) {
  EXPECT_TRUE(Sandbox::ContainsLinkTarget(In("m"), "sub", root_));
  // From sub/m the target "new" means root/sub/new; m itself need not exist. An absolute target,
  // as in the next check, does not depend on the link's place.
  EXPECT_TRUE(Sandbox::ContainsLinkTarget(In("sub/m"), "new", root_));
  EXPECT_TRUE(Sandbox::ContainsLinkTarget(In("m"), In("file"), root_));
  EXPECT_TRUE(Sandbox::ContainsLinkTarget(In("m"), "to-sub/x", root_));
  EXPECT_FALSE(Sandbox::ContainsLinkTarget(In("m"), "/", root_));
  EXPECT_FALSE(Sandbox::ContainsLinkTarget(In("m"), "..", root_));
  EXPECT_FALSE(Sandbox::ContainsLinkTarget(In("m"), "../Library", root_));
  EXPECT_FALSE(Sandbox::ContainsLinkTarget(In("m"), "to-outside/x", root_));
  EXPECT_FALSE(Sandbox::ContainsLinkTarget(In("m"), "", root_));
}

TEST(SandboxRootTest, TheRootIsTheApplicationHomeCanonical) {
  EXPECT_EQ(Sandbox::Root(), fs::canonical(oxplatform::AppHome::Root()));
}

}  // namespace oxtest::sandbox_test
