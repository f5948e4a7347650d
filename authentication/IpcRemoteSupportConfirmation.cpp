#include "authentication/IpcRemoteSupportConfirmation.h"

#include "core/runtime/LocalizedTextFormat.h"
#include "core/runtime/PlatformNotifications.h"

namespace oxshared {
namespace {

// No sound: the notice only shows while the application is in the background.
constexpr std::int32_t kNoticeFlags = 1;
constexpr std::int32_t kCancelEarlierNotices = 1;

}  // namespace

std::shared_ptr<IpcRemoteSupportConfirmation> IpcRemoteSupportConfirmation::Create(
    const std::wstring& partnerText, std::shared_ptr<INetworkSideChannel> channel) {
  return std::make_shared<IpcRemoteSupportConfirmation>(partnerText, std::move(channel));
}

IpcRemoteSupportConfirmation::IpcRemoteSupportConfirmation(std::wstring partnerText,
                                                           std::shared_ptr<INetworkSideChannel> channel)
    : m_partnerText(std::move(partnerText)), m_channel(channel ? std::move(channel) : GetProcessNetworkSideChannel()) {}

void IpcRemoteSupportConfirmation::Run(Callback callback) {
  if (!m_answer.Arm(std::move(callback))) return;
  GetPlatformNotifications()->NotifyReplacing(
      oxhelper::FormatLocalizedText("IpcRemoteSupportConfirmation", "IDS_PARTNER_CONNECTED_TO_DEVICE",
                                    {m_partnerText}),
      kCancelEarlierNotices, kNoticeFlags);

  auto dialog = IpcDialog::Create(kDialogKind, m_channel);
  dialog->SetUserInfo(kPartnerKey, m_partnerText);
  dialog->SetCallback(kActionAllow, {});
  dialog->SetCallback(kActionCancel, {});
  {
    std::lock_guard lock(m_mutex);
    m_dialog = dialog;
  }
  if (m_answer.IsCancelled()) return;
  dialog->Show(true);
  // A cancel that came while the dialog was being sent found nothing showing
  // to close: close it now. One that comes later closes it itself, and the
  // wait below ends with 1 either way.
  if (m_answer.IsCancelled()) {
    dialog->Close();
    return;
  }
  const std::int32_t action = dialog->WaitForAnswer();
  m_answer.Answer(action == kActionAllow ? Result::Confirmed : Result::Denied);
  dialog->Close();
}

void IpcRemoteSupportConfirmation::Cancel() {
  // Marked first: a Run that stores its dialog after this read sees the mark.
  m_answer.Cancel();
  std::shared_ptr<IpcDialog> dialog;
  {
    std::lock_guard lock(m_mutex);
    dialog = m_dialog;
  }
  if (dialog) dialog->Close();
}

}  // namespace oxshared
