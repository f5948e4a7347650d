#pragma once
// Expands a selection into every entry below it, on a thread of its own: the
// Files of the input group are the roots; each directory and regular file
// found is appended to the output group (directories before or after their
// contents), so that consumers can start while the walk runs.
//
// A link is followed (to a directory or a file) while it stays in the root;
// an entry whose resolved path leaves the root is neither added nor walked
// ("RecursiveFindFile: %1% lies outside the root, skipped", 200, and an
// access error with EACCES). A directory met again (a link cycle) is skipped
// ("RecursiveFindFile: %1% visited already, skipped", 200).
//
// Signals are raised on the walk's thread. Cancel disconnects every slot
// first: nothing reaches them afterwards but a call already under way.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <sys/types.h>

#include "core/runtime/CThread.h"
#include "datatransceiver/files/FileGroup.h"

namespace oxdatatransceiver {

class RecursiveFindFile : public std::enable_shared_from_this<RecursiveFindFile> {
 public:
  using Started = boost::signals2::signal<void(RecursiveFindFile&)>;
  // 0, or the error number (std::errc) of the last root or directory that
  // could not be read.
  using Finished = boost::signals2::signal<void(RecursiveFindFile&, int error)>;
  // An entry that could not be examined: its error number, 0 for an entry
  // whose status could not be read.
  using AccessError = boost::signals2::signal<void(RecursiveFindFile&, const std::filesystem::path&, int error)>;

  // An empty name becomes "RecursiveFindFile".
  RecursiveFindFile(std::shared_ptr<FileGroup> input, std::shared_ptr<FileGroup> output, std::wstring name,
                    bool directoriesAfterContents, std::filesystem::path root = DefaultRoot());
  // Stops the walk and waits for its thread (not when the walk itself held
  // the last reference).
  virtual ~RecursiveFindFile();
  RecursiveFindFile(const RecursiveFindFile&) = delete;
  RecursiveFindFile& operator=(const RecursiveFindFile&) = delete;

  // Connect before Start.
  boost::signals2::connection ConnectStarted(const Started::slot_type& slot);
  boost::signals2::connection ConnectFinished(const Finished::slot_type& slot);
  boost::signals2::connection ConnectAccessError(const AccessError::slot_type& slot);

  // Needs the object held by a shared pointer (else boost::bad_weak_ptr /
  // std::bad_weak_ptr); the walk holds it until it ends.
  void Start();
  void Cancel();

  static std::filesystem::path DefaultRoot();

 protected:
  // The thread's body.
  virtual void Run(const oxhelper::CThread::ThreadState& state);

 private:
  using DirectoryId = std::pair<dev_t, ino_t>;

  void Walk(const oxhelper::CThread::ThreadState& state, const std::filesystem::path& directory, int& error);
  void Add(const std::filesystem::path& path);
  // Logs and reports an entry outside the root.
  void ReportOutside(const std::filesystem::path& path);
  void StopThread();

  std::mutex startMutex_;
  std::unique_ptr<oxhelper::CThread> thread_;
  const std::wstring name_;
  const std::shared_ptr<FileGroup> input_;
  const std::shared_ptr<FileGroup> output_;
  const bool directoriesAfterContents_;
  const std::filesystem::path root_;
  // Walk's thread only.
  std::set<DirectoryId> visited_;
  Started started_;
  Finished finished_;
  AccessError accessError_;
};

}  // namespace oxdatatransceiver
