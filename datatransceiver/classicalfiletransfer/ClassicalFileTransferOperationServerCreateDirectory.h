#pragma once
// A partner's request to create one directory (no missing parents): asked
// (IsOperationAllowed), then made below the root and answered with
// ReplyCreateDirectory naming the device's full path, or an Error of type 0
// (183 it exists, 5 it could not be made or lies outside the root), or of
// type 7 for an empty path.
//
// Threads: the start on the queue's worker; the rest where the answer of
// IsOperationAllowed arrives.

#include <cstdint>
#include <memory>
#include <string>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerBase.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferPathResolver.h"

namespace oxdatatransceiver {

class ClassicalFileTransferOperationServerCreateDirectory : public ClassicalFileTransferOperationServerBase {
 public:
  ClassicalFileTransferOperationServerCreateDirectory(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
                                                      std::uint32_t operationId,
                                                      ClassicalFileTransferPathResolver root, std::string path);

  int StartOperation() override;

 private:
  void OnAllowed(bool allowed);

  const ClassicalFileTransferPathResolver root_;
  const std::string path_;
  const std::string fullPath_;
};

}  // namespace oxdatatransceiver
