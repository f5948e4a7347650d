#pragma once
// The incoming remote-support prompt: a channel dialog of kind 0 with the
// partner's text under key 0, preceded by a notice (a local notification
// while the application is in the background). Run blocks the login's thread
// until the user answers (action 0 confirms, 3; anything else denies, 1), the
// channel gives up (1) or the login cancels: Cancel closes the dialog and
// answers 1 at once; an answer after that is dropped.

#include <memory>
#include <mutex>
#include <string>

#include "authentication/ConfirmationAnswer.h"
#include "ipc/INetworkSideChannel.h"
#include "ipc/IpcDialog.h"

namespace oxshared {

class IpcRemoteSupportConfirmation : public oxauthentication::IUserConfirmationHandler {
 public:
  static constexpr std::int32_t kDialogKind = 0;
  static constexpr oxhelper::DialogUserInfoKey kPartnerKey = 0;
  static constexpr oxhelper::DialogAction kActionAllow = 0;
  static constexpr oxhelper::DialogAction kActionCancel = 1;

  // The channel defaults to the process's.
  static std::shared_ptr<IpcRemoteSupportConfirmation> Create(const std::wstring& partnerText,
                                                              std::shared_ptr<INetworkSideChannel> channel = nullptr);
  IpcRemoteSupportConfirmation(std::wstring partnerText, std::shared_ptr<INetworkSideChannel> channel);

  void Run(Callback callback) override;
  void Cancel() override;

 private:
  const std::wstring m_partnerText;
  const std::shared_ptr<INetworkSideChannel> m_channel;
  oxauthentication::ConfirmationAnswer m_answer{Result::Denied};
  std::mutex m_mutex;
  std::shared_ptr<IpcDialog> m_dialog;  // guarded by m_mutex
};

}  // namespace oxshared
