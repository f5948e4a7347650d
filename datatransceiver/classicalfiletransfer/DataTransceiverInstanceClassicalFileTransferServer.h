#pragma once
// The serving side's instance for one partner who browses this device: it
// takes every classical command of the partner, hands one that belongs to
// a running operation to the operation queue, turns a new request into a
// server operation (listing, directory creation, rename, delete, upload,
// download) and answers the session request, Reset, Abort and EndSession
// itself. Every path lies below the server root, the application's
// documents folder, read anew for every request and judged by
// ClassicalFileTransferPathResolver.
//
// Uploads run as a receiving transfer once allowed, downloads as a sending
// one.
//
// While the partner's record is disabled (the session's access control does
// not allow file transfer) the session and every request are refused (Error
// type 2), and nothing reaches the queue.
//
// The partner's requests wait in the queue behind the running operation: at
// most kMostWaitingOperations of them; a request past that is refused
// (Error type 2), and each run of refusals is counted in one log line.
//
// Threads: the partner's commands arrive on the commands service's worker,
// in order; the operations' later steps on the threads of the user's
// answers and of a delete's walker. The status handler is called without a
// lock of the instance.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferBase.h"

namespace oxdatatransceiver {

class ClassicalFileTransferOperationServerBase;
class IClassicalFileTransferStatusHandlerServer;

class DataTransceiverInstanceClassicalFileTransferServer : public DataTransceiverInstanceClassicalFileTransferBase {
 public:
  static constexpr std::size_t kMostWaitingOperations = 256;

  using DataTransceiverInstanceClassicalFileTransferBase::DataTransceiverInstanceClassicalFileTransferBase;
  // Tells the status handler that the session ended, when it was told that
  // it started.
  ~DataTransceiverInstanceClassicalFileTransferServer() override;

  // Waits for the stream when one is needed (false when it is not ready),
  // then tells the status handler that the partner's session started.
  bool Start() override;
  // The queue aborts its current operation.
  void AbortAllTransfers() override;
  // True when the queue or the instance took the command.
  bool ProcessClassicalCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void SetSeveralParticipants(bool several) override;

 private:
  void HandleRequestSession(const oxhelper::BCommand& command);
  void HandleRequestGetContents(const oxhelper::BCommand& command);
  void HandleRequestCreateDirectory(const oxhelper::BCommand& command);
  void HandleRequestRename(const oxhelper::BCommand& command);
  void HandleRequestDelete(const oxhelper::BCommand& command);
  void HandleRequestIncomingTransfer(const oxhelper::BCommand& command);
  void HandleRequestOutgoingTransfer(const oxhelper::BCommand& command);
  void HandleReset();
  void HandleAbort();
  void HandleEndSession();
  // False (the request refused) when too many operations wait.
  bool HasRoomFor(const oxhelper::BCommand& request, std::int32_t refusedRequest);
  void Enqueue(const std::shared_ptr<ClassicalFileTransferOperationServerBase>& operation);
  void SendRefusal(const oxhelper::BCommand& request, std::int32_t refusedRequest);
  std::shared_ptr<IClassicalFileTransferStatusHandlerServer> GetStatusHandler() const;

  std::atomic<bool> sessionActive_{false};
  // Requests refused in the current run (commands service's worker only).
  std::size_t refusedInARow_ = 0;
};

}  // namespace oxdatatransceiver
