#pragma once
// The common part of the two transfer operations (receiving and sending):
// the directories, the names, the transfer object, the transfer engine's
// protocol and the transfer's id, the file group of the transfer, and the
// status subscription through which the engine reports the transfer; the
// reports go on to the device's status handler, and the end of the
// operation is reported there once.
//
// Threads: commands reach the operation through its queue, one at a time;
// the engine's status reports arrive on its threads and hold the operation
// weakly. The fields do not change after construction, except the atomics.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "datatransceiver/TransferStatusEvent.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperation.h"

namespace oxdatatransceiver {

class ClassicalFileTransferBase;
class FileGroup;
class FileTransferProgress;
class FileTransferStatusHandler;
class IClassicalFileTransferStatusHandlerBase;
class IClassicalFileTransferStatusHandlerServer;
class ITransferProtocol;

class ClassicalFileTransferOperationTransferBase
    : public ClassicalFileTransferOperation,
      public std::enable_shared_from_this<ClassicalFileTransferOperationTransferBase> {
 public:
  // A transfer id of 0 is replaced by four random bytes. The operation
  // writes its id into the transfer object.
  ClassicalFileTransferOperationTransferBase(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
                                             std::string sourceDirectory, std::string targetDirectory,
                                             std::vector<std::string> names,
                                             std::shared_ptr<ClassicalFileTransferBase> transferObject,
                                             std::shared_ptr<ITransferProtocol> protocol,
                                             std::shared_ptr<FileGroup> fileGroup, std::uint32_t operationId,
                                             std::uint32_t transferId);
  ~ClassicalFileTransferOperationTransferBase() override;

  // Subscribes to the engine's reports of the participant; kStarted.
  int StartOperation() override;
  // Once: finished, the end reported (2 receiving, 1 sending), the
  // subscription dropped.
  void SetFinished() override;

  std::uint32_t GetTransferId() const { return transferId_; }
  const std::shared_ptr<FileGroup>& GetFileGroup() const { return fileGroup_; }
  const std::string& GetSourceDirectory() const { return sourceDirectory_; }
  const std::string& GetTargetDirectory() const { return targetDirectory_; }
  const std::vector<std::string>& GetNames() const { return names_; }

 protected:
  // A report of the engine about this transfer: to the status handler.
  virtual void HandleStatusChange(TransferStatusEvent type, const std::shared_ptr<FileTransferProgress>& progress,
                                  std::int32_t extra);
  virtual void SetCurrentFileOffset(std::uint64_t offset) = 0;

  // Asks the partner for the transfer with `request` (a RequestOutgoingTransfer
  // or RequestIncomingTransfer of this operation): the transfer id (33), the
  // names and the path in the pair; true when sent.
  bool SendTransferRequest(oxhelper::BCommand& request, ClassicalFileTransferPathPair pair,
                           const std::string& path) const;
  std::shared_ptr<IClassicalFileTransferStatusHandlerServer> GetStatusHandler() const;
  // The handler of this side (the client's or the server's): the one every
  // report common to both sides goes to.
  std::shared_ptr<IClassicalFileTransferStatusHandlerBase> GetSideStatusHandler() const;
  const std::shared_ptr<ITransferProtocol>& GetProtocol() const { return protocol_; }
  std::int32_t GetTransferKind() const;

 private:
  void OnStatus(TransferStatusEvent type, const std::shared_ptr<FileTransferProgress>& progress);

  const std::string sourceDirectory_;
  const std::string targetDirectory_;
  const std::vector<std::string> names_;
  const std::shared_ptr<ClassicalFileTransferBase> transferObject_;
  const std::shared_ptr<ITransferProtocol> protocol_;
  const std::uint32_t transferId_;
  const std::shared_ptr<FileGroup> fileGroup_;
  const std::shared_ptr<FileTransferStatusHandler> statusSubscriber_;
  boost::signals2::scoped_connection statusConnection_;
  std::atomic<bool> ended_{false};
};

}  // namespace oxdatatransceiver
