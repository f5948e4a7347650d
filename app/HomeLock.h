#pragma once
// A program's claim on its folder (the device's application home, the lab's
// data folder): the folder and the subfolders the program writes are made
// and must take a file, and a lock file in it is locked for the life of the
// process. The kernel releases the lock when the process ends, however it
// ends, so a crash never leaves the folder claimed; a second program on the
// same folder finds the lock taken and the running one's process number in
// the file.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace oxapplication {

class HomeLock {
 public:
  static constexpr char kFileName[] = ".lock";

  // The claim on `folder` (its `subfolders` made too) for the program named
  // `program`; null with `error` set to one line naming the folder and why:
  // it cannot be made or written, or another program holds it.
  static std::unique_ptr<HomeLock> Take(const std::filesystem::path& folder,
                                        const std::vector<std::filesystem::path>& subfolders,
                                        const std::string& program, std::string& error);

  ~HomeLock();
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;

 private:
  explicit HomeLock(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

}  // namespace oxapplication
