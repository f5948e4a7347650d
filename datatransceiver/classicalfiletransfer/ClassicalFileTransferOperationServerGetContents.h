#pragma once
// A partner's listing request: the directory's entries as a file group
// (ReplyGetContents), or, when the path cannot be listed, the root instead
// (when the partner asked for that) or an Error of type 3. How one
// directory is listed is the platform form's (ListDirectory).
//
// Threads: runs inside its start, on the queue's worker.

#include <cstdint>
#include <memory>
#include <string>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerBase.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferPathResolver.h"

namespace oxdatatransceiver {

class FileGroup;

class ClassicalFileTransferOperationServerGetContents : public ClassicalFileTransferOperationServerBase {
 public:
  ClassicalFileTransferOperationServerGetContents(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
                                                  std::uint32_t operationId, ClassicalFileTransferPathResolver root,
                                                  std::string path, bool listRootOnFailure);

  int StartOperation() override;

 protected:
  // The directory's group (its base path the one the reply names); false
  // with the error type (3: no directory, 0: the listing failed) otherwise.
  virtual bool ListDirectory(const ClassicalFileTransferPathResolver& root, const std::string& path,
                             std::shared_ptr<FileGroup>& group, std::int32_t& errorType) = 0;

 private:
  const ClassicalFileTransferPathResolver root_;
  const std::string path_;
  const bool listRootOnFailure_;
};

}  // namespace oxdatatransceiver
