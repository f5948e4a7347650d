#pragma once
// A partner's upload request: asks whether it may run (the allowed-operations
// record, and the device user when the record asks each time, told the item
// names and the path as the partner sent it) and, when allowed, enqueues the
// receiving transfer with the serving side's transfer object, under the
// requester's operation id and the partner's transfer id. Refused: Error 2
// {7: 3}. The request finishes as soon as the permission is decided, so that
// the queue moves on to the transfer.
//
// The requested path is not passed on: each entry is placed by the path the
// partner announces for it, below the documents folder and judged there.
//
// Threads: the start on the queue's worker; a query's answer on the thread
// the status handler answers from, which hands the transfer to the
// commands service's worker (when there is one) to be enqueued there.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerBase.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferPathResolver.h"

namespace oxdatatransceiver {

class ClassicalFileTransferOperationQueue;
class ITransferProtocol;

class ClassicalFileTransferOperationServerRequestIncomingTransfer : public ClassicalFileTransferOperationServerBase {
 public:
  ClassicalFileTransferOperationServerRequestIncomingTransfer(
      std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, std::uint32_t operationId,
      ClassicalFileTransferPathResolver root, std::string path, std::vector<std::string> items,
      std::uint32_t transferId, std::weak_ptr<ClassicalFileTransferOperationQueue> queue,
      std::shared_ptr<ITransferProtocol> protocol);

  int StartOperation() override;

 private:
  void OnAllowed(bool allowed);

  const ClassicalFileTransferPathResolver root_;
  const std::string path_;
  const std::vector<std::string> items_;
  const std::uint32_t transferId_;
  const std::weak_ptr<ClassicalFileTransferOperationQueue> transferQueue_;
  const std::shared_ptr<ITransferProtocol> protocol_;
};

}  // namespace oxdatatransceiver
