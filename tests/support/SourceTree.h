#pragma once
// Where the sources are, for tests that read files committed beside them
// (keys, vectors): $OX_SOURCE_DIR when set (CTest sets it for every test, the
// fuzz script for the fuzz targets), else the nearest folder above the test
// program that holds tests/TestMain.cpp (a build tree inside the sources).
// Compiled-in paths are not used: the compiler cache makes them relative.
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace oxtest {

inline std::filesystem::path SourceDir() {
  if (const char* dir = std::getenv("OX_SOURCE_DIR"); dir && *dir) return dir;
  std::error_code error;
  std::filesystem::path at = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) at = std::filesystem::current_path();
  for (; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    if (std::filesystem::exists(at / "tests" / "TestMain.cpp", error)) return at;
  }
  return std::filesystem::current_path();
}

}  // namespace oxtest
