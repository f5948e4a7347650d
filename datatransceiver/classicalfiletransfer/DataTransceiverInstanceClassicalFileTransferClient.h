#pragma once
// The client side's instance for one partner this side browses: the user
// interface's requests (IClassicalFileTransferOperationHandlerClient)
// become operations in the instance's queue, which runs one at a time and
// routes the partner's replies to them by operation id; results go to the
// client status handler of the participant options.
//
// Start (called once by the owner of the session, never by the
// transceiver) waits for the file-transfer stream and requests the session;
// its reply sets the partner flag (its session value is not 65536) and lists
// the partner's root. Every queued operation first waits for the stream
// (bounded, the base's wait): one that finds no stream is logged
// ("DataTransceiverInstanceClassicalFileTransferClient::EnqueueOperation:
// invalid StreamID for sending Data.", 300) and queued anyway, its sends
// fail and the queue moves on.
//
// Destruction tells the partner (EndSession {7: 2} on stream header 2),
// aborts what runs and tells the status handler; a failure in one step is
// logged (400) and the others still run.
//
// Threads: the requests post to the commands service's worker, which also
// delivers the partner's commands: queue changes, starts and replies run
// there in posting order. The status handler is called without a lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferBase.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferOperationHandlerClient.h"

namespace oxdatatransceiver {

class ClassicalFileTransferOperation;
class IClassicalFileTransferStatusHandlerClient;

class DataTransceiverInstanceClassicalFileTransferClient : public DataTransceiverInstanceClassicalFileTransferBase,
                                                           public IClassicalFileTransferOperationHandlerClient {
 public:
  DataTransceiverInstanceClassicalFileTransferClient(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
                                                     std::shared_ptr<ITransferProtocol> protocol,
                                                     std::shared_ptr<DataTransceiverCommandsService> service,
                                                     oxhelper::DeadlineTimerFactory timers = {},
                                                     boost::asio::io_context* io = nullptr);
  ~DataTransceiverInstanceClassicalFileTransferClient() override;

  // False when the stream is not ready within the wait; else the session
  // request is queued.
  bool Start() override;
  // The queue's command, or an EndSession; false for anything else.
  bool ProcessClassicalCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  // A client has one partner: ignored.
  void SetSeveralParticipants(bool) override {}
  void AbortAllTransfers() override { AbortTransfer(); }
  // The base's, then SendReset.
  void ReinitComplete() override;

  void AbortTransfer() override;
  void GetContents(const std::string& path, std::uint8_t flag) override;
  void UploadFiles(const std::string& sourceDirectory, const std::string& targetDirectory,
                   const std::vector<std::string>& names) override;
  void DownloadFiles(const std::string& sourceDirectory, const std::string& targetDirectory,
                     const std::vector<std::string>& names) override;
  void CreateDirectory(const std::string& path) override;
  void Delete(const std::string& directory, const std::vector<std::string>& names) override;
  void Rename(const std::string& directory, const std::wstring& oldName, const std::wstring& newName) override;
  void SendReset() override;
  // Below version 3: SendReset, then AbortTransfer; from 3: AbortTransfer,
  // then a new stream (Reinit; ReinitComplete sends the Reset).
  void ResetSession() override;

  // Downloads are placed (and judged) below this folder instead of the
  // documents folder: for a client that shares its process's application
  // home with a serving side. Empty: the documents folder, read anew for
  // every download.
  void SetDownloadRoot(const std::string& rootText);

  // Queues the operation on the commands service's worker once the stream
  // is ready (or the wait gave up).
  void EnqueueOperation(const std::shared_ptr<ClassicalFileTransferOperation>& operation);

 private:
  std::shared_ptr<IClassicalFileTransferStatusHandlerClient> GetStatusHandler() const;
  void OnSessionReply(std::uint32_t sessionValue);
  void HandleEndSession(const oxhelper::BCommand& command);
  void OnOperationChanged(const std::shared_ptr<ClassicalFileTransferOperation>& operation);
  void SendEndSession();

  mutable std::mutex rootMutex_;
  std::string downloadRoot_;  // under rootMutex_
  boost::signals2::scoped_connection startedConnection_;
  boost::signals2::scoped_connection finishedConnection_;
};

}  // namespace oxdatatransceiver
