#pragma once
// The client's request to delete entries of a partner's directory (213,
// the names as the partner's path list): the partner's replies report the
// start, each entry, and the end to the client status handler. Aborting it
// sends Abort with its id and reports the end at once; the partner's later
// replies for it are consumed without effect (the queue keeps its id).
//
// Threads: the queue's (the commands service's worker).

#include <memory>
#include <string>
#include <vector>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationClientBase.h"

namespace oxdatatransceiver {

class ClassicalFileTransferOperationClientDelete : public ClassicalFileTransferOperationClientBase {
 public:
  ClassicalFileTransferOperationClientDelete(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
                                             std::string directory, std::vector<std::string> names);

  int StartOperation() override;
  // 1 when the Abort was sent.
  int AbortOperation() override;
  CommandTypes GetHandledCommandTypes() const override;
  void HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void HandleErrorCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;

 private:
  const std::string directory_;
  const std::vector<std::string> names_;
};

}  // namespace oxdatatransceiver
