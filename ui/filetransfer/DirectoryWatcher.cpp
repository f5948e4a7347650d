#include "ui/filetransfer/DirectoryWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/FileDescriptorSource.h"

namespace oxgui {

namespace {

constexpr std::uint32_t kWatchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR;

}  // namespace

std::unique_ptr<DirectoryWatcher> DirectoryWatcher::watchFolderWithPath(
    const std::string& path, std::weak_ptr<DirectoryWatcherDelegate> delegate) {
  if (path.empty() || delegate.expired()) return nullptr;
  auto watcher = std::make_unique<DirectoryWatcher>();
  watcher->setDelegate(std::move(delegate));
  if (!watcher->startMonitoringDirectory(path)) return nullptr;
  return watcher;
}

DirectoryWatcher::~DirectoryWatcher() { invalidate(); }

bool DirectoryWatcher::startMonitoringDirectory(const std::string& path) {
  if (m_dirKQRef || m_dirFD != -1 || m_kq != -1) return false;
  const int kq = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (kq < 0) return false;
  const int watch = ::inotify_add_watch(kq, path.c_str(), kWatchedEvents);
  if (watch < 0) {
    ::close(kq);
    return false;
  }
  // The source owns the descriptor from here (and closes it on failure).
  auto source = oxplatform::FileDescriptorSource::Create(kq, [this] { kqueueFired(); });
  if (!source) return false;
  m_kq = kq;
  m_dirFD = watch;
  m_dirKQRef = std::move(source);
  m_dirKQRef->enableCallBacks();
  return true;
}

void DirectoryWatcher::invalidate() {
  if (m_dirKQRef) {
    // Closing the inotify descriptor also ends its watch on the folder.
    m_dirKQRef->invalidate();
    m_dirKQRef.reset();
  }
  m_kq = -1;
  m_dirFD = -1;
}

void DirectoryWatcher::kqueueFired() {
  if (!m_dirKQRef) return;
  bool changed = false;
  alignas(inotify_event) std::array<char, 16 * 1024> buffer;
  for (;;) {
    const ssize_t got = ::read(m_kq, buffer.data(), buffer.size());
    if (got > 0) {
      changed = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  // The delegate may invalidate or even destroy this watcher: afterwards only
  // the source is looked at (a watcher's end invalidates it).
  const std::shared_ptr<oxplatform::FileDescriptorSource> source = m_dirKQRef;
  if (changed) {
    if (const auto delegate = m_delegate.lock()) delegate->directoryDidChange(*this);
  }
  if (source->isValid()) source->enableCallBacks();
}

}  // namespace oxgui
