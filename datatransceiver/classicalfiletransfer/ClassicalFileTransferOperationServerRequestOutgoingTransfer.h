#pragma once
// A partner's download request: the requested path, joined to the documents
// folder, must lie in it and be a directory (else OnOutgoingTransferPathInvalid
// and Error 5 {5: 3}); every item name, joined to it, must lie in the folder
// too (a refused one is dropped with "ClassicalFileTransferServer: path
// outside the shared folder refused", 300); with no name left: "There are no
// files to be sent. Report OXFTError_NoFiles." (300) and Error 6 {5: 10}.
// Neither asks the device user. Otherwise it asks whether the download may
// run (the allowed-operations record, and the device user when the record
// asks each time, told the names and the full path) and, when allowed,
// enqueues the sending transfer with the serving side's transfer object:
// the walk below the full path, the entries named relative to the folder,
// under the requester's operation id and the partner's transfer id.
// Refused: Error 2 {7: 2}. The request finishes as soon as that is decided.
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

class ClassicalFileTransferOperationServerRequestOutgoingTransfer : public ClassicalFileTransferOperationServerBase {
 public:
  static constexpr wchar_t kNoFilesLine[] = L"There are no files to be sent. Report OXFTError_NoFiles.";

  ClassicalFileTransferOperationServerRequestOutgoingTransfer(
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
  // The full path and the names that passed (set by the start).
  std::string fullPath_;
  std::vector<std::string> admitted_;
};

}  // namespace oxdatatransceiver
