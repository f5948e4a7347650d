#pragma once
// Watches one folder's entries and tells its delegate when they change: an
// entry made, removed or renamed in the folder itself, or a file in it closed
// after writing (an upload that fills a file made empty). Changes inside
// sub-folders, a file's attributes and writes without a close do not count.
//
// The watch is an inotify descriptor (`kq`) with one watch on the folder
// (`dirFD`), read on the main queue (`dirKQRef`). One callback reads every
// event pending and makes one delegate call, so a burst of changes may come
// as a single call; the delegate reads the whole folder again. Main thread
// only.
#include <memory>
#include <string>

namespace oxplatform {
class FileDescriptorSource;
}

namespace oxgui {

class DirectoryWatcher;

class DirectoryWatcherDelegate {
 public:
  virtual ~DirectoryWatcherDelegate() = default;
  virtual void directoryDidChange(DirectoryWatcher& watcher) = 0;
};

class DirectoryWatcher {
 public:
  // A new watcher of the folder with the delegate; null when the path is
  // empty, the delegate missing, or the folder cannot be watched.
  static std::unique_ptr<DirectoryWatcher> watchFolderWithPath(const std::string& path,
                                                               std::weak_ptr<DirectoryWatcherDelegate> delegate);

  DirectoryWatcher() = default;
  ~DirectoryWatcher();
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  // False, changing nothing, when this watcher watches already or the folder
  // cannot be watched (nothing is left open then).
  bool startMonitoringDirectory(const std::string& path);
  // Stops watching and closes the descriptor; safe more than once.
  void invalidate();
  // The queue's read callback: reads every pending event, then one delegate
  // call (when the delegate still lives and an event was read), then arms
  // the source again.
  void kqueueFired();

  void setDelegate(std::weak_ptr<DirectoryWatcherDelegate> delegate) { m_delegate = std::move(delegate); }
  const std::weak_ptr<DirectoryWatcherDelegate>& delegate() const { return m_delegate; }
  int dirFD() const { return m_dirFD; }
  int kq() const { return m_kq; }
  // Active exactly while it holds the source.
  bool isActive() const { return m_dirKQRef != nullptr; }

 private:
  std::weak_ptr<DirectoryWatcherDelegate> m_delegate;
  int m_dirFD = -1;
  int m_kq = -1;
  std::shared_ptr<oxplatform::FileDescriptorSource> m_dirKQRef;
};

}  // namespace oxgui
