/*
 * Puts a question to the GUI process and turns the reply into an action number, a callback and the
 * end of a modal wait. Show draws a new request id, resets the event and sends the command; the
 * reply reaches Respond, which checks the id, ends the showing, runs the callback and only then
 * stores the result and sets the event. Close ends a modal showing from this side by clearing the
 * id. ShowModal and WaitForAnswer block on the event and read the result afterwards.
 */
#include "ipc/IpcDialog.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "ipc/ControlCommandType.h"
#include "platform/MainQueue.h"

namespace oxshared {
namespace {

constexpr std::uint32_t kDialogGuiProcessType = 2;
// The result when no answer was taken. A GUI answer with action 1 gives the same number, so a
// caller cannot tell the two apart.
constexpr std::int32_t kDialogGaveUp = 1;

void DialogLog(int level, const std::wstring& text) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogText(text, level);
}

// Request ids are unique in the process, so that the GUI side, which sees the
// showings of every dialog, tells them apart; 0 is none.
IpcDialog::RequestId NextRequestId() {
  static std::atomic<IpcDialog::RequestId> last{0};
  // The unsigned counter wraps from 4294967295 to 0, which the loop skips.
  IpcDialog::RequestId id = ++last;
  while (id == 0) id = ++last;
  return id;
}

}  // namespace

// The dialog must be owned by a shared_ptr, because Show calls shared_from_this.
std::shared_ptr<IpcDialog> IpcDialog::Create(std::int32_t kind, std::shared_ptr<INetworkSideChannel> channel) {
  return std::make_shared<IpcDialog>(kind, std::move(channel));
}

IpcDialog::IpcDialog(std::int32_t kind, std::shared_ptr<INetworkSideChannel> channel)
    : m_kind(kind), m_channel(channel ? std::move(channel) : GetProcessNetworkSideChannel()) {}

// Replaces an earlier callback for the same action. Show sends the action numbers known at that
// moment, while Respond looks the callback up when the answer arrives.
void IpcDialog::SetCallback(oxhelper::DialogAction action, Callback callback) {
  std::lock_guard lock(m_mutex);
  m_callbacks[action] = std::move(callback);
}

void IpcDialog::SetUserInfo(oxhelper::DialogUserInfoKey key, const std::wstring& text) {
  std::lock_guard lock(m_mutex);
  m_userInfo[key] = text;
}

bool IpcDialog::IsShowing() const {
  std::lock_guard lock(m_mutex);
  return m_showing;
}

// The caller holds m_mutex, since the maps and m_request are read here.
oxhelper::BCommand IpcDialog::BuildCommand(bool show) const {
  oxhelper::BCommand command(oxhelper::Control_Dialog, oxhelper::kControlCommandClass,
                             std::shared_ptr<const oxhelper::BCommand>());
  command.AddParamInt(kParamKind, m_kind);
  if (show) {
    std::vector<std::int32_t> actions;
    for (const auto& entry : m_callbacks) actions.push_back(entry.first);
    std::vector<std::int32_t> keys;
    std::vector<std::wstring> texts;
    // The two lists run in parallel: the text at an index belongs to the key at the same index.
    for (const auto& [key, text] : m_userInfo) {
      keys.push_back(key);
      texts.push_back(text);
    }
    command.AddParamVectorOfInt(kParamActions, actions);
    command.AddParamVectorOfInt(kParamKeys, keys);
    command.AddParamVectorOfString(kParamTexts, texts);
    command.AddParamInt(kParamSenderType, static_cast<std::int32_t>(m_channel->GetOwnProcessType()));
  }
  command.AddParamInt(kParamShow, show ? 1 : 0);
  command.AddParamUInt(kParamRequest, m_request);
  return command;
}

void IpcDialog::Show(bool modal) {
  oxhelper::BCommand command;
  RequestId request = 0;
  {
    std::lock_guard lock(m_mutex);
    // Drawn before BuildCommand, which takes the id from m_request.
    m_request = NextRequestId();
    request = m_request;
    // Clears the signal of an earlier showing, which would otherwise end the next wait at once
    // with the old result.
    m_event.Reset();
    m_showing = true;
    m_modal = modal;
    command = BuildCommand(true);
  }
  // The reply callback keeps the dialog alive and carries the id by value, so a late reply is
  // matched with its own showing and not with the current one.
  auto self = shared_from_this();
  const bool sent = m_channel->SendCommand(
      command, kDialogGuiProcessType,
      [self, request](const oxhelper::BCommand& answer, oxclientbase::CBCommandCallback::ECallbackResult result) {
        self->Respond(answer, result, request);
      });
  // Nothing would ever answer a refused command.
  if (!sent) Respond(oxhelper::BCommand(), oxclientbase::CBCommandCallback::Result_Aborted, request);
}

std::int32_t IpcDialog::ShowModal() {
  if (oxplatform::IsMainThread()) {
    DialogLog(400, L"IpcDialog::ShowModal: called on the main thread, refused");
    return kDialogGaveUp;
  }
  bool showing = false;
  {
    std::lock_guard lock(m_mutex);
    showing = m_showing;
    // Makes a showing started with Show(false) modal; otherwise Respond would not set the event
    // and this wait would miss the answer.
    if (showing) m_modal = true;
  }
  if (!showing) Show(true);
  m_event.Wait(boost::posix_time::time_duration(boost::posix_time::not_a_date_time));
  std::lock_guard lock(m_mutex);
  return m_result;
}

// Needs a modal showing: after Show(false) neither Respond nor Close sets the event.
std::int32_t IpcDialog::WaitForAnswer() {
  if (oxplatform::IsMainThread()) {
    DialogLog(400, L"IpcDialog::WaitForAnswer: called on the main thread, refused");
    return kDialogGaveUp;
  }
  m_event.Wait(boost::posix_time::time_duration(boost::posix_time::not_a_date_time));
  std::lock_guard lock(m_mutex);
  return m_result;
}

void IpcDialog::Close() {
  oxhelper::BCommand command;
  {
    std::lock_guard lock(m_mutex);
    // While Respond runs a callback m_showing is already false, so a Close from inside that
    // callback does nothing and the chosen action still becomes the result.
    if (!m_showing || !m_modal) return;
    // The close names the showing it closes.
    command = BuildCommand(false);
    // The closed showing's answer, should it still come, changes nothing.
    m_request = 0;
    m_showing = false;
    m_result = kDialogGaveUp;
    m_event.Set(1, 1);
  }
  m_channel->SendCommand(command, kDialogGuiProcessType);
}

// Applies the answer to the current showing. After Close the id is 0 and Respond drops it.
void IpcDialog::DialogResponseCallback(const oxhelper::BCommand& answer,
                                       oxclientbase::CBCommandCallback::ECallbackResult result) {
  RequestId request = 0;
  {
    std::lock_guard lock(m_mutex);
    request = m_request;
  }
  Respond(answer, result, request);
}

void IpcDialog::Respond(const oxhelper::BCommand& answer, oxclientbase::CBCommandCallback::ECallbackResult result,
                        RequestId request) {
  Callback callback;
  bool wake = false;
  std::int32_t value = kDialogGaveUp;
  bool foreign = false;
  RequestId named = 0;
  {
    std::lock_guard lock(m_mutex);
    // The answer of a showing that a newer one replaced, or that was closed,
    // changes nothing.
    if (request == 0 || request != m_request || !m_showing) return;
    switch (result) {
      case oxclientbase::CBCommandCallback::Result_Answer: {
        const auto [size, answered] = answer.GetParamUInt(kAnswerParamRequest);
        // An id that is not four bytes long counts as 0, which no showing has, so the answer is
        // treated as foreign.
        named = size == 4 ? answered : 0;
        if (named != request) {
          // Not the answer to this showing's question: taken as given up.
          foreign = true;
          wake = m_modal;
          break;
        }
        // Kept as the result even if no callback is set for this action.
        value = answer.GetParamInt(kAnswerParamAction).second;
        const auto it = m_callbacks.find(value);
        if (it != m_callbacks.end()) callback = it->second;
        wake = m_modal;
        break;
      }
      case oxclientbase::CBCommandCallback::Result_TimedOut:
      case oxclientbase::CBCommandCallback::Result_Aborted:
        wake = m_modal;
        break;
      default:
        // Not a result the channel gives; a modal wait still ends.
        wake = m_modal;
        break;
    }
    // Cleared before the callback runs, so a second answer is dropped and the callback may show
    // the dialog again.
    m_showing = false;
  }
  if (result != oxclientbase::CBCommandCallback::Result_Answer &&
      result != oxclientbase::CBCommandCallback::Result_TimedOut &&
      result != oxclientbase::CBCommandCallback::Result_Aborted) {
    DialogLog(300, L"IpcDialog::DialogResponseCallback: Unknown callback result");
  }
  if (foreign) {
    DialogLog(300, L"IpcDialog::DialogResponseCallback: the answer names request " + std::to_wstring(named) +
                       L", not " + std::to_wstring(request) + L"; taken as given up");
  }
  // Runs before the event is set, so a modal caller resumes only after the callback has finished.
  if (callback) callback();
  if (!wake) return;
  std::lock_guard lock(m_mutex);
  // The callback may have started a new showing. If request 7 is answered and its callback shows
  // request 8, the answer to 7 must neither fill the result nor end the wait for 8.
  if (request == m_request) {
    m_result = value;
    m_event.Set(1, 1);
  }
}

}  // namespace oxshared
