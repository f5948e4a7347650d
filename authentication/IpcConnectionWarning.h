#pragma once
// The warning the GUI shows before a connection (control type 67, asked with
// 34). The GUI's answer: parameter 2 true refuses with the second kind of
// denial (2), parameter 1 = 1 goes on (3), anything else denies (1). No GUI,
// no answer within 300 s or a channel that gives up: the connection goes on
// (3). A cancelled warning answers 0, so that the login treats it as an error.

#include <cstdint>
#include <memory>

#include "authentication/ConfirmationAnswer.h"
#include "ipc/INetworkSideChannel.h"

namespace oxshared {

class IpcConnectionWarning : public oxauthentication::IUserConfirmationHandler {
 public:
  static constexpr std::int32_t kWarningKind = 34;
  static constexpr std::uint32_t kReplyTimeoutSeconds = 300;

  // The channel defaults to the process's.
  static std::shared_ptr<IpcConnectionWarning> Create(std::shared_ptr<INetworkSideChannel> channel = nullptr);
  explicit IpcConnectionWarning(std::shared_ptr<INetworkSideChannel> channel);

  void Run(Callback callback) override;
  void Cancel() override;

 private:
  const std::shared_ptr<INetworkSideChannel> m_channel;
  // Shared with the pending reply, which holds neither the handler nor the channel.
  const std::shared_ptr<oxauthentication::ConfirmationAnswer> m_answer =
      std::make_shared<oxauthentication::ConfirmationAnswer>(Result::Error);
};

}  // namespace oxshared
