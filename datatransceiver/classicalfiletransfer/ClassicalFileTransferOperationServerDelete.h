#pragma once
// A partner's delete of entries of one directory, with everything below
// them: asked (IsOperationAllowed), then walked on a walker thread of its
// own, every directory after its contents. The partner hears ReplyDelete
// with status 4 at the start, one per entry (6 a file, 7 a directory, with
// the remove's error number), and 5 at the end with the walk's error. Each
// entry waits 5 ms first (a timer of the timer seam), which bounds the rate
// of removals and replies. The wait for the timer's handler is bounded on
// the steady clock (kPauseBound): a timer that does not come by then (its
// I/O service stopped or stuck) is given up, logged once, and the entries
// that follow go without a pause. Items that leave the root, or name the root, are
// refused (Error 8/123) before anything is removed; each entry is judged
// again before it is removed.
//
// An Abort routed to it cancels the walk and ends the operation without a
// further reply, so that the queue moves on.
//
// Threads: the start on the queue's worker; the walk's steps and their
// replies on the walker's thread, never under the queue's mutex; the Abort
// on the queue's worker. One mutex guards the walker and the pause.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/signals2/connection.hpp>

#include "core/runtime/DeadlineTimer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerBase.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferPathResolver.h"

namespace oxdatatransceiver {

class File;
class FileGroup;
class RecursiveFindFile;

class ClassicalFileTransferOperationServerDelete : public ClassicalFileTransferOperationServerBase {
 public:
  static constexpr int kPauseMilliseconds = 5;
  // How long a pause waits for its timer's handler, on the steady clock.
  static constexpr std::chrono::seconds kPauseBound{2};

  // Timers from the factory (the default one when empty) on the service
  // (the process-wide I/O service when null).
  ClassicalFileTransferOperationServerDelete(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
                                             std::uint32_t operationId, ClassicalFileTransferPathResolver root,
                                             std::string path, std::vector<std::string> items,
                                             oxhelper::DeadlineTimerFactory timers = {},
                                             boost::asio::io_context* io = nullptr);
  ~ClassicalFileTransferOperationServerDelete() override;

  int StartOperation() override;
  CommandTypes GetHandledCommandTypes() const override;
  void HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;

 private:
  void OnAllowed(bool allowed);
  void OnBegin();
  void OnEntry(const FileGroup& group, const std::shared_ptr<const File>& entry);
  void OnEnd(int error);
  // Waits kPauseMilliseconds on the timer seam, for the handler at most
  // kPauseBound; false once aborted.
  bool Pause();
  void SendStatus(std::int32_t status, std::int32_t error, const std::string* path, bool isDirectory,
                  const wchar_t* failure);

  const ClassicalFileTransferPathResolver root_;
  const std::string fullPath_;
  const std::vector<std::string> items_;
  const oxhelper::DeadlineTimerFactory timers_;
  boost::asio::io_context* const io_;
  std::atomic<bool> aborted_{false};

  std::mutex mutex_;
  std::condition_variable paused_;
  std::shared_ptr<RecursiveFindFile> walker_;            // under mutex_
  boost::signals2::scoped_connection entryConnection_;   // under mutex_
  std::unique_ptr<oxhelper::IDeadlineTimer> timer_;      // under mutex_
  std::uint64_t pauseGeneration_ = 0;                    // under mutex_
  std::uint64_t pauseEnded_ = 0;                         // under mutex_
};

}  // namespace oxdatatransceiver
