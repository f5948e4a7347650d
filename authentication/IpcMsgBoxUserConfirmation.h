#pragma once
// A described access request (control type 26): the kind and the serialized
// description (AccessRequestDescription) go to the GUI, whose answer allows
// with parameter 3 = 1 (3) and denies otherwise (1). No GUI, no answer within
// 60 s, a channel that gives up or a cancel: denied (1).

#include <cstdint>
#include <memory>

#include "authentication/AccessRequestDescription.h"
#include "authentication/ConfirmationAnswer.h"
#include "ipc/INetworkSideChannel.h"

namespace oxshared {

class IpcMsgBoxUserConfirmation : public oxauthentication::IUserConfirmationHandler {
 public:
  static constexpr std::uint32_t kReplyTimeoutSeconds = 60;

  // The channel defaults to the process's.
  static std::shared_ptr<IpcMsgBoxUserConfirmation> Create(std::uint32_t kind,
                                                           const AccessRequestDescription& description,
                                                           std::shared_ptr<INetworkSideChannel> channel = nullptr);
  IpcMsgBoxUserConfirmation(std::uint32_t kind, oxhelper::ByteArrayTuple description,
                            std::shared_ptr<INetworkSideChannel> channel);

  void Run(Callback callback) override;
  void Cancel() override;

 private:
  const std::uint32_t m_kind;
  const oxhelper::ByteArrayTuple m_description;
  const std::shared_ptr<INetworkSideChannel> m_channel;
  // Shared with the pending reply, which holds neither the handler nor the channel.
  const std::shared_ptr<oxauthentication::ConfirmationAnswer> m_answer =
      std::make_shared<oxauthentication::ConfirmationAnswer>(Result::Denied);
};

}  // namespace oxshared
