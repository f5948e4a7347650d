#pragma once
// Where the sources are, for tests that read files committed beside them
// (keys, vectors). CTest passes the folder in OX_SOURCE_DIR; compiled paths
// are not used, since the compiler cache makes them relative to the build.
#include <cstdlib>
#include <filesystem>

namespace oxtest {

inline std::filesystem::path SourceDir() {
  if (const char* dir = std::getenv("OX_SOURCE_DIR"); dir && *dir) return dir;
  // Run by hand from a build tree directly below the sources.
  return std::filesystem::current_path().parent_path();
}

}  // namespace oxtest
