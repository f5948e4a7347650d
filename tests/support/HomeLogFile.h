#pragma once
// The process's logger writing every line (level 0 and up) into the log file
// of the test's application home, at the path the program's logger uses,
// while the object lives; afterwards into a file that keeps nothing.
#include <filesystem>

namespace oxtest {

class HomeLogFile {
 public:
  HomeLogFile();
  ~HomeLogFile();
  HomeLogFile(const HomeLogFile&) = delete;
  HomeLogFile& operator=(const HomeLogFile&) = delete;

  // The logger's log directory and its current and previous log file.
  const std::filesystem::path& directory() const { return directory_; }
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& oldPath() const { return oldPath_; }
  // The log file's bytes from now on (the logger goes on writing into it).
  void Replace(const std::string& bytes) const;

 private:
  std::filesystem::path directory_;
  std::filesystem::path path_;
  std::filesystem::path oldPath_;
};

}  // namespace oxtest
