#pragma once
// A partner's rename of one entry of a directory: asked
// (IsOperationAllowed), then renamed below the root and answered with
// ReplyRename naming both full paths (root included) and whether the entry
// is a directory; an empty old name is an Error 8/5, a path that leaves the
// root (or names the root) an Error 8/123 with nothing touched, a failed
// rename an Error 11 with the system's error number.
//
// Threads: the start on the queue's worker; the rest where the answer of
// IsOperationAllowed arrives.

#include <cstdint>
#include <memory>
#include <string>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerBase.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferPathResolver.h"

namespace oxdatatransceiver {

class ClassicalFileTransferOperationServerRename : public ClassicalFileTransferOperationServerBase {
 public:
  ClassicalFileTransferOperationServerRename(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
                                             std::uint32_t operationId, ClassicalFileTransferPathResolver root,
                                             std::string path, std::string oldName, std::string newName);

  int StartOperation() override;

 private:
  void OnAllowed(bool allowed);
  // Both entries lie in the root and neither is the root; logged when not.
  bool Confined() const;

  const ClassicalFileTransferPathResolver root_;
  const std::string oldName_;
  const std::string directory_;
  const std::string oldPath_;
  const std::string newPath_;
};

}  // namespace oxdatatransceiver
