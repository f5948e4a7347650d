#pragma once
// Directories and files for the file tests, below the test's own application
// home (the test main gives every test an empty one).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/AppHome.h"

namespace oxtest {

// An empty directory of that name in the test's home, canonical.
inline std::filesystem::path MakeTestDirectory(const std::string& name) {
  const std::filesystem::path directory = oxplatform::AppHome::Root() / name;
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  std::filesystem::create_directories(directory);
  return std::filesystem::canonical(directory);
}

inline void WriteTestFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

}  // namespace oxtest
