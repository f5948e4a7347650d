#pragma once
// The client's session request (200 {21: 65537}); the partner's reply gives
// its session value (parameter 21, 0 when missing) to the result callback.
//
// Threads: the queue's (the commands service's worker).

#include <cstdint>
#include <functional>
#include <memory>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationClientBase.h"

namespace oxdatatransceiver {

class ClassicalFileTransferOperationClientBeginSession : public ClassicalFileTransferOperationClientBase {
 public:
  using ResultCallback = std::function<void(std::uint32_t sessionValue)>;

  ClassicalFileTransferOperationClientBeginSession(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
                                                   ResultCallback result);

  int StartOperation() override;
  CommandTypes GetHandledCommandTypes() const override;
  void HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;

 private:
  const ResultCallback result_;
};

}  // namespace oxdatatransceiver
