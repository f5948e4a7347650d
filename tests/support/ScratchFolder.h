#pragma once
// A folder of its own below the temporary directory for the files a test or
// a fuzz target writes, removed with everything in it when the object goes:
// runs at the same time (other test processes, another clone's suite) never
// share a file name, and nothing is left behind.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace oxtest {

class ScratchFolder {
 public:
  // `prefix` names the folder's owner ("DocumentPageFuzz").
  explicit ScratchFolder(const std::string& prefix = "oxtest-scratch") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch folder made from " + pattern);
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace oxtest
