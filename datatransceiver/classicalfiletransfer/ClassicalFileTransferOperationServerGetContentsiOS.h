#pragma once
// The device's listing: the partner's path without its first character
// (the partner sends a leading "/" for the root) joined to the root, judged
// to lie in it, and its entries in the order the file system gives them
// (hidden ones too). The reply's base path is "/" for the root asked as "",
// else the path as the partner sent it.
//
// Threads: runs inside its start, on the queue's worker.

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerGetContents.h"

namespace oxdatatransceiver {

class ClassicalFileTransferOperationServerGetContentsiOS : public ClassicalFileTransferOperationServerGetContents {
 public:
  using ClassicalFileTransferOperationServerGetContents::ClassicalFileTransferOperationServerGetContents;

 protected:
  bool ListDirectory(const ClassicalFileTransferPathResolver& root, const std::string& path,
                     std::shared_ptr<FileGroup>& group, std::int32_t& errorType) override;
};

}  // namespace oxdatatransceiver
