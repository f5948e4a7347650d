#pragma once
// Watches everything of a fuzz home outside its documents folder with
// inotify: a tree beside the application's root that the watch makes (files
// and folders, two levels deep) and every folder of the home that does not
// lie in the documents folder. Opening, reading or changing the attributes of
// anything watched (a file, a folder listed or merely opened), and creating,
// writing, moving or removing anything there, is an event; the folders that
// lead to the documents folder count only for what is not the next step
// towards it. So a read that leaks no more than metadata (a listing, an
// open) shows too, where a walk of the tree afterwards sees nothing.
//
// A target clears the events before the product runs (Clear) and takes them
// (Events) once the product's work has ended and before it looks at the home
// itself: the target's own reads are events too.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace oxfuzz {

class OutsideWatch {
 public:
  static constexpr std::uint32_t kEvents = IN_OPEN | IN_ACCESS | IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE |
                                           IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF;

  // Makes the tree `home`/`tree` and watches the home outside `documents`
  // (both canonical). Aborts when inotify cannot be had: the target would
  // otherwise see nothing and pass.
  OutsideWatch(const std::filesystem::path& home, const std::filesystem::path& documents, const std::string& tree = "beside")
      : home_(home), documents_(documents) {
    namespace fs = std::filesystem;
    const fs::path root = home / tree;
    fs::create_directories(root / "folder" / "inner");
    std::ofstream(root / "outside-file") << "outside";
    std::ofstream(root / "folder" / "outside-nested") << "nested";
    std::ofstream(root / "folder" / "inner" / "outside-deep") << "deep";
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) std::abort();
    Watch(home);
    std::error_code error;
    for (fs::recursive_directory_iterator entry(home, fs::directory_options::none, error), end; !error && entry != end;
         entry.increment(error)) {
      if (entry->path() == documents_) {
        entry.disable_recursion_pending();
        continue;
      }
      if (entry->is_directory() && !entry->is_symlink()) Watch(entry->path());
    }
    if (error) std::abort();
  }
  ~OutsideWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  OutsideWatch(const OutsideWatch&) = delete;
  OutsideWatch& operator=(const OutsideWatch&) = delete;

  // Aborts, naming them, when there were events since the last call.
  void CheckNothingTouched() {
    const std::vector<std::string> events = Events();
    for (const std::string& event : events) std::fprintf(stderr, "touched outside the documents folder: %s\n", event.c_str());
    if (!events.empty()) std::abort();
  }

  // Forgets the events so far.
  void Clear() { (void)Events(); }

  // The events since the last call, each as "path: mask"; the steps towards
  // the documents folder are left out (a folder on the way that is itself
  // opened, for a listing, is not).
  std::vector<std::string> Events() {
    std::vector<std::string> events;
    alignas(inotify_event) char buffer[16384];
    while (true) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += sizeof(inotify_event) + event->len;
        if (event->mask & IN_IGNORED) continue;
        if (event->mask & IN_Q_OVERFLOW) {
          events.push_back("(events lost)");
          continue;
        }
        const auto folder = folders_.find(event->wd);
        if (folder == folders_.end()) continue;
        std::filesystem::path path = folder->second;
        if (event->len > 0 && event->name[0] != '\0') {
          path /= event->name;
          // The documents folder, or a folder on the way to it, named by its parent.
          if (LeadsToDocuments(path)) continue;
        }
        events.push_back(path.string() + ": " + std::to_string(event->mask));
      }
    }
    return events;
  }

 private:
  void Watch(const std::filesystem::path& folder) {
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), kEvents | IN_DONT_FOLLOW);
    if (wd < 0) std::abort();
    folders_[wd] = folder;
  }
  // The documents folder or a folder on the way to it (from the home down).
  bool LeadsToDocuments(const std::filesystem::path& path) const {
    const std::string text = path.string();
    const std::string documents = documents_.string();
    return documents == text || (documents.rfind(text, 0) == 0 && documents[text.size()] == '/');
  }

  std::filesystem::path home_;
  std::filesystem::path documents_;
  int fd_ = -1;
  std::map<int, std::filesystem::path> folders_;
};

}  // namespace oxfuzz
