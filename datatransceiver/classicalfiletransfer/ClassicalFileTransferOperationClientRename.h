#pragma once
// The client's request to rename an entry of a partner's directory (212):
// the reply reports old and new name to the client status handler; error 8
// reports the request invalid, error 11 the file system's failure (its
// code as text).
//
// Threads: the queue's (the commands service's worker).

#include <memory>
#include <string>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationClientBase.h"

namespace oxdatatransceiver {

class ClassicalFileTransferOperationClientRename : public ClassicalFileTransferOperationClientBase {
 public:
  // The names as the user interface gives them (wide), sent as UTF-8.
  ClassicalFileTransferOperationClientRename(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
                                             std::string directory, const std::wstring& oldName,
                                             const std::wstring& newName);

  int StartOperation() override;
  CommandTypes GetHandledCommandTypes() const override;
  void HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void HandleErrorCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;

 private:
  const std::string directory_;
  const std::string oldName_;
  const std::string newName_;
};

}  // namespace oxdatatransceiver
