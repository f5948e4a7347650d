/*
 * Message boxes are filled in field by field under one mutex, turned into a single command for the
 * GUI process and completed by the reply to that command. The show operations check that a GUI can
 * be reached, open a new showing with a fresh generation number, and send with the lock released.
 * An answer, a time-out and a refused send all end in Respond, which settles the result, runs the
 * callbacks and then wakes modal waiters. Button callbacks and the default answer are read when
 * the reply arrives, so changing them while the box shows affects the pending answer.
 */
#include "ipc/CIPCMessageBox.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <optional>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "ipc/ControlCommandType.h"
#include "platform/MainQueue.h"

namespace oxshared {
namespace {

// In seconds; applies only when there is no client settings instance to ask.
constexpr std::int32_t kDefaultMsgBoxTimeout = 30;

// Ids are taken by pre-increment, so the first box gets 1. Atomic, because Create takes no lock
// and may run on several threads.
std::atomic<std::int32_t> g_lastBoxId{0};

// A lower threshold logs more: a log level of 200 lets a text of level 400 through and holds back
// one of level 100.
void BoxLog(int level, const std::wstring& text) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogText(text, level);
}

// Show and close requests both start from this command; Param_Close marks the latter.
oxhelper::BCommand MakeBoxCommand() {
  return oxhelper::BCommand(oxhelper::Control_MessageBox, oxhelper::kControlCommandClass,
                            std::shared_ptr<const oxhelper::BCommand>());
}

}  // namespace

// The box comes back filled in but not shown; the caller picks one of the show operations. Its
// buttons have no callbacks, so the pressed index is learned from the show operation alone.
std::shared_ptr<IMessageBox> CIPCMessageBox::Create(const std::wstring& captionId, const std::wstring& textId,
                                                    MessageBoxButton button0, MessageBoxButton button1,
                                                    MessageBoxButton button2, MessageBoxButton button3,
                                                    std::uint32_t timeoutSeconds, std::int32_t defaultAnswer,
                                                    std::shared_ptr<INetworkSideChannel> channel) {
  auto box = std::make_shared<CIPCMessageBox>(std::move(channel));
  box->SetCaptionId(captionId);
  box->SetTextId(textId);
  box->SetOrigin(kOriginChannel);
  box->SetId(++g_lastBoxId);
  const MessageBoxButton types[] = {button0, button1, button2, button3};
  // The slot index is kept when a type is 0: types 1, 0, 2, 0 fill slots 0 and 2, so an answer of
  // 2 names the third argument, not the second visible button.
  for (std::int32_t index = 0; index < 4; ++index) {
    if (types[index] != 0) box->SetButton(index, ButtonCaption(types[index]), {});
  }
  box->SetTimeout(timeoutSeconds, defaultAnswer);
  return box;
}

// The channel is fixed for the life of the box and is later used without a null test, so the
// fallback has to yield one.
CIPCMessageBox::CIPCMessageBox(std::shared_ptr<INetworkSideChannel> channel)
    : m_channel(channel ? std::move(channel) : GetProcessNetworkSideChannel()) {}

// The literal caption and its id exclude each other. The id must be cleared here, because
// BuildShowCommand prefers a non-empty id and would go on sending the old one.
void CIPCMessageBox::SetCaption(const std::wstring& caption) {
  std::lock_guard lock(m_mutex);
  m_caption = caption;
  m_captionId.clear();
}

void CIPCMessageBox::SetCaptionId(const std::wstring& textId) {
  std::lock_guard lock(m_mutex);
  m_captionId = textId;
  m_caption.clear();
}

// Clears the id for the same reason as SetCaption: a leftover id would win over the new text.
void CIPCMessageBox::SetText(const std::wstring& text) {
  std::lock_guard lock(m_mutex);
  m_text = text;
  m_textId.clear();
}

void CIPCMessageBox::SetTextId(const std::wstring& textId) {
  std::lock_guard lock(m_mutex);
  m_textId = textId;
  m_text.clear();
}

// Replaces the whole list, including what AddItem appended before.
void CIPCMessageBox::SetItems(const std::vector<std::wstring>& items) {
  std::lock_guard lock(m_mutex);
  m_items = items;
}

void CIPCMessageBox::AddItem(const std::wstring& item) {
  std::lock_guard lock(m_mutex);
  m_items.push_back(item);
}

void CIPCMessageBox::SetOption(std::int32_t option) {
  std::lock_guard lock(m_mutex);
  m_option = option;
}

// The index is not checked; the callers pass 0 to 3. The callback is replaced even by an empty
// one, so a new caption never keeps the old action.
void CIPCMessageBox::SetButtonCaption(std::size_t index, const std::wstring& caption, ButtonCallback callback) {
  std::lock_guard lock(m_mutex);
  m_buttons[index].caption = caption;
  m_buttons[index].captionId.clear();
  m_buttons[index].callback = std::move(callback);
}

// For buttons the literal caption wins over the id, the opposite of the box's caption and text, so
// it has to be cleared for the id to be sent.
void CIPCMessageBox::SetButtonCaptionId(std::size_t index, const std::wstring& textId, ButtonCallback callback) {
  std::lock_guard lock(m_mutex);
  m_buttons[index].captionId = textId;
  m_buttons[index].caption.clear();
  m_buttons[index].callback = std::move(callback);
}

void CIPCMessageBox::SetButton0(const std::wstring& caption, ButtonCallback callback) {
  SetButtonCaption(0, caption, std::move(callback));
}
void CIPCMessageBox::SetButton0Id(const std::wstring& textId, ButtonCallback callback) {
  SetButtonCaptionId(0, textId, std::move(callback));
}
void CIPCMessageBox::SetButton1(const std::wstring& caption, ButtonCallback callback) {
  SetButtonCaption(1, caption, std::move(callback));
}
void CIPCMessageBox::SetButton1Id(const std::wstring& textId, ButtonCallback callback) {
  SetButtonCaptionId(1, textId, std::move(callback));
}
void CIPCMessageBox::SetButton2(const std::wstring& caption, ButtonCallback callback) {
  SetButtonCaption(2, caption, std::move(callback));
}
void CIPCMessageBox::SetButton2Id(const std::wstring& textId, ButtonCallback callback) {
  SetButtonCaptionId(2, textId, std::move(callback));
}
void CIPCMessageBox::SetButton3(const std::wstring& caption, ButtonCallback callback) {
  SetButtonCaption(3, caption, std::move(callback));
}
void CIPCMessageBox::SetButton3Id(const std::wstring& textId, ButtonCallback callback) {
  SetButtonCaptionId(3, textId, std::move(callback));
}

// -1 means not set and leaves the parameter out of the command.
void CIPCMessageBox::SetFirstButtonOption(std::int32_t index) {
  std::lock_guard lock(m_mutex);
  m_firstButtonOption = index;
}

void CIPCMessageBox::SetSecondButtonOption(std::int32_t index) {
  std::lock_guard lock(m_mutex);
  m_secondButtonOption = index;
}

void CIPCMessageBox::SetExtraText(const std::wstring& text) {
  std::lock_guard lock(m_mutex);
  m_extraText = text;
}

void CIPCMessageBox::SetFlaggedText(const std::wstring& text, bool flag) {
  std::lock_guard lock(m_mutex);
  m_flaggedText = text;
  m_textFlag = flag;
}

// A zero or negative setting means no time-out. Without the test, -5 would be cast to 4294967291
// seconds.
void CIPCMessageBox::SetTimeoutFromSettings(std::int32_t defaultAnswer) {
  std::int32_t seconds = kDefaultMsgBoxTimeout;
  if (const auto settings = oxclientbase::GetClientSettingsInstance()) {
    seconds = settings->GetInt(oxclientbase::ClientSettingsKeys::MsgBoxDefaultTimeout);
  }
  SetTimeout(seconds > 0 ? static_cast<std::uint32_t>(seconds) : 0, defaultAnswer);
}

// The default answer counts only with non-zero seconds; with 0 a box that gets no answer reports
// -1 whatever is passed here.
void CIPCMessageBox::SetTimeout(std::uint32_t seconds, std::int32_t defaultAnswer) {
  std::lock_guard lock(m_mutex);
  m_timeout = seconds;
  m_defaultAnswer = defaultAnswer;
}

void CIPCMessageBox::SetOptionFlag() {
  std::lock_guard lock(m_mutex);
  m_optionFlag = true;
}

void CIPCMessageBox::SetOption28(std::int32_t option) {
  std::lock_guard lock(m_mutex);
  m_option28 = option;
}

// The own type is compared as one value, while the connected types are a bit mask. No lock is
// needed, since only the constant channel pointer is read.
bool CIPCMessageBox::IsGuiReachable() const {
  return m_channel->GetOwnProcessType() == kGuiProcessType ||
         (m_channel->GetConnectedProcessTypes() & kGuiProcessType) != 0;
}

bool CIPCMessageBox::IsShowing() const {
  std::lock_guard lock(m_mutex);
  return m_showing;
}

// Reads the fields without locking, so the caller must hold m_mutex. Most optional values are left
// out while they hold their default, so absence stands for the default.
oxhelper::BCommand CIPCMessageBox::BuildShowCommand(bool answerExpected) const {
  oxhelper::BCommand command = MakeBoxCommand();
  command.AddParamInt(Param_Id, GetId());
  command.AddParamUInt(Param_SenderType, m_channel->GetOwnProcessType());
  command.AddParamBool(Param_AnswerExpected, answerExpected);
  if (!m_captionId.empty()) {
    command.AddParamString(Param_CaptionId, m_captionId);
  } else {
    command.AddParamString(Param_Caption, m_caption);
  }
  if (!m_textId.empty()) {
    command.AddParamString(Param_TextId, m_textId);
  } else {
    command.AddParamString(Param_Text, m_text);
  }
  command.AddParamInt(Param_Option28, m_option28);
  command.AddParamVectorOfString(Param_Items, m_items);
  command.AddParamInt(Param_Option, m_option);
  command.AddParamUInt(Param_OptionValue, GetOptionValue());
  if (const std::string optionText = GetOptionText(); !optionText.empty()) {
    command.AddParamStringA(Param_OptionText, optionText);
  }
  // Button parameters are consecutive, from 6 for captions and from 24 for ids: button 2 travels
  // as 8 or as 26. A button with neither is not mentioned.
  for (std::uint8_t index = 0; index < 4; ++index) {
    const Button& button = m_buttons[index];
    if (!button.caption.empty()) {
      command.AddParamString(static_cast<std::uint8_t>(Param_Button0Caption + index), button.caption);
    } else if (!button.captionId.empty()) {
      command.AddParamString(static_cast<std::uint8_t>(Param_Button0CaptionId + index), button.captionId);
    }
  }
  if (m_firstButtonOption != -1) command.AddParamInt(Param_FirstButtonOption, m_firstButtonOption);
  if (m_secondButtonOption != -1) command.AddParamInt(Param_SecondButtonOption, m_secondButtonOption);
  if (m_timeout != 0) {
    command.AddParamInt(Param_Timeout, static_cast<std::int32_t>(m_timeout));
    command.AddParamInt(Param_DefaultAnswer, m_defaultAnswer);
  }
  if (m_optionFlag) command.AddParamBool(Param_OptionFlag, true);
  if (!m_extraText.empty()) command.AddParamString(Param_ExtraText, m_extraText);
  if (!m_flaggedText.empty()) command.AddParamString(Param_FlaggedText, m_flaggedText);
  if (m_textFlag) command.AddParamBool(Param_TextFlag, true);
  return command;
}

bool CIPCMessageBox::Send(bool answerExpected) {
  // Called with the box marked showing and its event reset. The pending reply
  // holds the box; a time-out of the box is the reply's.
  oxhelper::BCommand command;
  std::uint32_t timeout = 0;
  std::uint64_t generation = 0;
  {
    // Command, time-out and generation are taken under one lock, so they describe the same showing
    // even if another thread changes the box meanwhile.
    std::lock_guard lock(m_mutex);
    command = BuildShowCommand(answerExpected);
    timeout = m_timeout;
    generation = m_generation;
  }
  // Needs the box to be owned by a shared_ptr, as Create makes it.
  auto self = std::static_pointer_cast<CIPCMessageBox>(shared_from_this());
  const bool sent = m_channel->SendCommand(
      command, kGuiProcessType,
      [self, generation](const oxhelper::BCommand& answer, oxclientbase::CBCommandCallback::ECallbackResult result) {
        self->Respond(answer, result, generation);
      },
      timeout);
  // No reply can be expected after a refusal; without this the box would stay showing and a modal
  // caller would wait for ever. Had the callback run already, this second call would find the box
  // not showing and return.
  if (!sent) Respond(oxhelper::BCommand(), oxclientbase::CBCommandCallback::Result_Aborted, generation);
  return sent;
}

// The caller holds m_mutex. Generation, event and result change together, so a late reply to an
// earlier showing no longer matches and cannot wake the new waiters.
bool CIPCMessageBox::BeginShowingLocked() {
  if (m_showing) return false;
  ++m_generation;
  m_event.Reset();
  m_result = -1;
  m_showing = true;
  SetIdle(false);
  return true;
}

// Without a reachable GUI nothing happens and no callback runs. Otherwise the reply still goes to
// Respond, so button callbacks work here too.
void CIPCMessageBox::Show() {
  if (!IsGuiReachable()) return;
  bool send = false;
  {
    std::lock_guard lock(m_mutex);
    send = BeginShowingLocked();
  }
  if (send) Send(false);
}

// Reachability is tested before the thread, so without a GUI even the main thread gets the default
// answer instead of the refusal.
std::int32_t CIPCMessageBox::ShowModal() {
  if (!IsGuiReachable()) {
    std::lock_guard lock(m_mutex);
    return m_timeout != 0 ? m_defaultAnswer : -1;
  }
  // The wait would block the main loop that shows the alert and takes the tap.
  if (oxplatform::IsMainThread()) {
    BoxLog(400, L"CIPCMessageBox::ShowModal: called on the main thread, refused");
    return -1;
  }
  bool send = false;
  {
    std::lock_guard lock(m_mutex);
    send = BeginShowingLocked();
    ++m_modalWaiters;
  }
  if (send) Send(true);
  // No limit is set on the wait itself; a timed box ends through its reply's time-out, which makes
  // Respond set the event.
  m_event.Wait(boost::posix_time::time_duration(boost::posix_time::not_a_date_time));
  std::lock_guard lock(m_mutex);
  --m_modalWaiters;
  return m_result;
}

std::size_t CIPCMessageBox::ModalWaiters() const {
  std::lock_guard lock(m_mutex);
  return m_modalWaiters;
}

// Without a GUI the callback runs before this call returns, on the calling thread. While the box
// is showing, the new callback replaces the stored one and alone gets the pending answer.
void CIPCMessageBox::ShowAsync(AnswerCallback callback) {
  if (!IsGuiReachable()) {
    std::int32_t result = -1;
    bool timedOut = false;
    {
      std::lock_guard lock(m_mutex);
      if (m_timeout != 0) {
        result = m_defaultAnswer;
        timedOut = true;
      }
    }
    if (callback) callback(result, timedOut);
    return;
  }
  bool send = false;
  {
    std::lock_guard lock(m_mutex);
    m_answerCallback = std::move(callback);
    send = BeginShowingLocked();
  }
  if (send) Send(true);
}

// Only asks the GUI to take the box away, by its id; the local state stays as it is until the
// reply ends the showing.
void CIPCMessageBox::Close() {
  oxhelper::BCommand command = MakeBoxCommand();
  command.AddParamInt(Param_Id, GetId());
  command.AddParamBool(Param_Close, true);
  m_channel->SendCommand(command, kGuiProcessType);
}

// Takes the answer as one to the current showing. Send passes its own generation to Respond
// instead, so that late replies can be told apart.
void CIPCMessageBox::MessageboxResponse(const oxhelper::BCommand& answer,
                                        oxclientbase::CBCommandCallback::ECallbackResult result) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(m_mutex);
    generation = m_generation;
  }
  Respond(answer, result, generation);
}

// Settles the state under the lock, then runs the button's callback, then the answer callback, and
// wakes modal waiters last, so both callbacks are done before ShowModal returns.
void CIPCMessageBox::Respond(const oxhelper::BCommand& answer, oxclientbase::CBCommandCallback::ECallbackResult result,
                             std::uint64_t generation) {
  std::int32_t value = -1;
  bool timedOut = false;
  bool closeOnGui = false;
  ButtonCallback button;
  AnswerCallback callback;
  {
    std::lock_guard lock(m_mutex);
    // The answer of a showing that a newer one replaced changes nothing, and
    // neither does a second answer to the same showing.
    if (generation != m_generation || !m_showing) return;
    switch (result) {
      case oxclientbase::CBCommandCallback::Result_Aborted:
        break;
      case oxclientbase::CBCommandCallback::Result_TimedOut:
        // Only a timed box's reply has a time-out: its default answer stands.
        timedOut = true;
        value = m_timeout != 0 ? m_defaultAnswer : -1;
        closeOnGui = m_timeout != 0;
        break;
      case oxclientbase::CBCommandCallback::Result_Answer: {
        // An answer without a readable index names no button.
        const auto [size, index] = answer.GetParamInt(kAnswerParamIndex);
        // Index 2 reports 2 and runs button 2's callback; index 7 is reported as 7 but runs none;
        // a missing index gives -1.
        value = size == 4 ? index : -1;
        if (value >= 0 && value <= 3) button = m_buttons[static_cast<std::size_t>(value)].callback;
        break;
      }
      default:
        break;
    }
    callback = std::move(m_answerCallback);
    // A moved-from std::function has an unspecified content, so it is emptied explicitly.
    m_answerCallback = nullptr;
    m_result = value;
    // Cleared before the callbacks run, so a callback may show the same box again.
    m_showing = false;
    SetIdle(true);
  }
  if (result == oxclientbase::CBCommandCallback::Result_Aborted) {
    BoxLog(100, L"CIPCMessageBox::MessageboxResponse() canceled");
  } else if (result == oxclientbase::CBCommandCallback::Result_TimedOut) {
    BoxLog(100, L"CIPCMessageBox::MessageboxResponse() timeout");
  }
  if (button) button();
  if (callback) callback(value, timedOut);
  {
    // A modal wait wakes only for the showing it waits for: a newer showing
    // has reset the event since.
    std::lock_guard lock(m_mutex);
    if (generation == m_generation) m_event.Set(1, 1);
  }
  // After a time-out the GUI may still display the box, so it is told to remove it.
  if (closeOnGui) Close();
}

}  // namespace oxshared
