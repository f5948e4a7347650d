#pragma once
// A test's application home one level below its own home (the test main's
// OX_HOME), so that anything written beside the application's root is seen:
// Outside() lists every entry of the test's home that lies outside a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "platform/AppHome.h"
#include "platform/Sandbox.h"

namespace oxtest {

class ConfinedHome : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::canonical(oxplatform::AppHome::Root());
    previous_ = oxplatform::AppHome::SetRoot(home_ / "app");
    root_ = oxplatform::Sandbox::Root();
    documents_ = std::filesystem::canonical(oxplatform::AppHome::Documents());
    std::filesystem::create_directories(home_ / "outside");
  }
  void TearDown() override { oxplatform::AppHome::SetRoot(previous_); }

  // The entries of the test's home (links not followed) that are not in
  // `inside`.
  std::set<std::string> Outside(const std::filesystem::path& inside) const {
    std::set<std::string> entries;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator entry(home_, error), end; !error && entry != end;
         entry.increment(error)) {
      const std::string path = entry->path().string();
      if (path != inside.string() && path.rfind(inside.string() + "/", 0) != 0) entries.insert(path);
    }
    return entries;
  }

  std::filesystem::path home_;
  std::filesystem::path previous_;
  // The application's root and its documents folder, canonical.
  std::filesystem::path root_;
  std::filesystem::path documents_;
};

}  // namespace oxtest
