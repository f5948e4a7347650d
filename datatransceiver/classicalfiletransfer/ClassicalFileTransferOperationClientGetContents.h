#pragma once
// The client's listing of a partner's directory (201): the path is sent
// with "/" appended unless it is empty, "/" or "\" alone, or ends in either;
// the reply's group (read by the partner's serialization) goes to the
// client status handler, an empty root listing reported first. Errors 3
// and 7 end it as failed.
//
// Threads: the queue's (the commands service's worker).

#include <cstdint>
#include <memory>
#include <string>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationClientBase.h"

namespace oxdatatransceiver {

class ClassicalFileTransferOperationClientGetContents : public ClassicalFileTransferOperationClientBase {
 public:
  ClassicalFileTransferOperationClientGetContents(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
                                                  std::string path, std::uint8_t flag);

  int StartOperation() override;
  CommandTypes GetHandledCommandTypes() const override;
  void HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void HandleErrorCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;

  // The path as the request carries it.
  static std::string RequestPath(const std::string& path);

 private:
  const std::string path_;
  const std::uint8_t flag_;
};

}  // namespace oxdatatransceiver
