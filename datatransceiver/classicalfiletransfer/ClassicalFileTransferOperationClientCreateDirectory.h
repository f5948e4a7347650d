#pragma once
// The client's request to create a directory on the partner (211): the
// reply, or any error, reports the path and its error code (0 when made)
// to the client status handler.
//
// Threads: the queue's (the commands service's worker).

#include <memory>
#include <string>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationClientBase.h"

namespace oxdatatransceiver {

class ClassicalFileTransferOperationClientCreateDirectory : public ClassicalFileTransferOperationClientBase {
 public:
  ClassicalFileTransferOperationClientCreateDirectory(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
                                                      std::string path);

  int StartOperation() override;
  CommandTypes GetHandledCommandTypes() const override;
  void HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void HandleErrorCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;

 private:
  const std::string path_;
};

}  // namespace oxdatatransceiver
