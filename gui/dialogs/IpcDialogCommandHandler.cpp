/*
 * Turns dialog commands from the channel into calls of registered show and close callbacks, and
 * carries the chosen action back. HandleIpcCommand decodes the command, builds a responder, copies
 * the kind's callback under the mutex and runs it with the mutex free. The thread list kept around
 * that call is what RegisterDialog and UnregisterDialog wait on before they change the map. The
 * process-wide instance has a mutex of its own.
 */
#include "gui/dialogs/IpcDialogCommandHandler.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "ipc/ControlCommandType.h"
#include "ipc/DefaultIpcCommandHandler.h"
#include "ipc/InterProcessBase.h"

namespace oxgui {
namespace {

constexpr std::uint8_t kDialogCommandIdParam = 255;
// The action of a dialog nobody answered (the network side's own reading of
// a cancelled or closed dialog).
constexpr oxhelper::DialogAction kGivenUp = 1;

std::mutex g_dialogHandlerMutex;
std::shared_ptr<IpcDialogCommandHandler> g_dialogHandler;

}  // namespace

std::shared_ptr<IpcDialogCommandHandler> IpcDialogCommandHandler::GetInstance() {
  // Held across the creation, so two first callers at the same time get one handler. After
  // ReleaseInstance the next call makes a new one.
  std::lock_guard lock(g_dialogHandlerMutex);
  if (!g_dialogHandler) g_dialogHandler = Create(oxinterprocessbase::InterProcessBase::GetSharedInstance());
  return g_dialogHandler;
}

std::shared_ptr<IpcDialogCommandHandler> IpcDialogCommandHandler::Create(
    const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint,
    std::shared_ptr<oxshared::INetworkSideChannel> channel) {
  auto handler = std::make_shared<IpcDialogCommandHandler>(std::move(channel));
  handler->RegisterForCommands(handler, endpoint);
  return handler;
}

void IpcDialogCommandHandler::ReleaseInstance() {
  // Outlives the lock, so if this was the last reference the handler's destructor runs with the
  // mutex free.
  std::shared_ptr<IpcDialogCommandHandler> released;
  std::lock_guard lock(g_dialogHandlerMutex);
  released.swap(g_dialogHandler);
}

IpcDialogCommandHandler::IpcDialogCommandHandler(std::shared_ptr<oxshared::INetworkSideChannel> channel)
    : m_channel(channel ? std::move(channel) : oxshared::GetProcessNetworkSideChannel()) {}

void IpcDialogCommandHandler::GetCommandRegistrations(
    oxinterprocessbase::IpcCommandRegistrations& registrations) const {
  registrations[oxhelper::kControlCommandClass][oxinterprocessbase::DefaultIpcCommandHandler::kPriority] = {
      oxhelper::Control_Dialog};
}

IpcDialogCommandHandler::Responder IpcDialogCommandHandler::MakeResponder(
    const std::shared_ptr<oxhelper::BCommand>& command, RequestId request) const {
  const auto [idSize, commandId] = command->GetParamInt(kDialogCommandIdParam);
  const auto [typeSize, answerTo] = command->GetParamInt(oxshared::IpcDialog::kParamSenderType);
  // As for message boxes, type 0 names no process: nothing could take the answer.
  if (idSize != 4 || typeSize != 4 || answerTo == 0) return [](oxhelper::DialogAction) {};
  // A question has one answer: a second call of the responder sends nothing.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The init-capture is needed because answerTo is a structured binding, which C++17 does not let
  // a lambda capture by name. The captured command keeps the original alive for a reply that may
  // come long after HandleIpcCommand has returned.
  return [channel = m_channel, command, answerTo = answerTo, answered, request](oxhelper::DialogAction action) {
    // exchange returns the old flag: false for the first caller, true for later ones, even when
    // two threads call at once. Copies of the responder share the flag.
    if (answered->exchange(true)) return;
    oxhelper::BCommand reply(oxhelper::Control_DialogAnswer, oxhelper::kControlCommandClass, *command);
    reply.AddParamInt(oxshared::IpcDialog::kAnswerParamAction, action);
    reply.AddParamUInt(oxshared::IpcDialog::kAnswerParamRequest, request);
    channel->SendCommand(reply, static_cast<std::uint32_t>(answerTo));
  };
}

bool IpcDialogCommandHandler::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command || command->GetCommandClass() != oxhelper::kControlCommandClass ||
      command->GetCommandType() != oxhelper::Control_Dialog) {
    return false;
  }
  const auto [requestSize, requestValue] = command->GetParamUInt(oxshared::IpcDialog::kParamRequest);
  // A missing or wrongly sized id becomes 0, the value refused below as naming no request.
  const RequestId request = requestSize == 4 ? requestValue : 0;
  const Responder responder = MakeResponder(command, request);
  const std::int32_t kind = command->GetParamInt(oxshared::IpcDialog::kParamKind).second;
  const std::vector<std::int32_t> keys = command->GetParamVectorOfInt(oxshared::IpcDialog::kParamKeys).second;
  const std::vector<std::wstring> texts = command->GetParamVectorOfString(oxshared::IpcDialog::kParamTexts).second;
  UserInfo userInfo;
  // Pairs up to the end of the shorter list, and emplace keeps the first text of a repeated key:
  // keys 1, 2, 1 with texts a, b, c give 1=a and 2=b.
  for (std::size_t i = 0; i < keys.size() && i < texts.size(); ++i) userInfo.emplace(keys[i], texts[i]);
  const std::int32_t show = command->GetParamInt(oxshared::IpcDialog::kParamShow).second;

  if (request == 0 && (show == 0 || show == 1)) {
    // A showing nothing could close by name, or a close that would take down
    // whatever is on screen: refused. The asker gets the answer of a dialog
    // given up on, at once.
    if (oxhelper::GetLogLevel() <= 300) {
      const std::wstring outcome = show == 1 ? L"answered " + std::to_wstring(kGivenUp) : std::wstring(L"ignored");
      oxhelper::LogText(L"IpcDialogCommandHandler: a dialog command of kind " + std::to_wstring(kind) +
                            L" names no request; " + outcome,
                        300);
    }
    if (show == 1) responder(kGivenUp);
    return true;
  }

  ShowCallback showCallback;
  CloseCallback closeCallback;
  {
    std::unique_lock lock(m_mutex);
    const auto it = m_dialogs.find(kind);
    if (it == m_dialogs.end()) {
      lock.unlock();
      // Nothing here can show the dialog: its asker would wait for ever.
      // It gets the answer of a dialog given up on, at once.
      if (show == 1) {
        if (oxhelper::GetLogLevel() <= 200) {
          oxhelper::LogText(L"IpcDialogCommandHandler: no dialog of kind " + std::to_wstring(kind) +
                                L" can be shown; answered " + std::to_wstring(kGivenUp),
                            200);
        }
        responder(kGivenUp);
      }
      return true;
    }
    if (show == 1) {
      // A copy, so the function being run survives a callback that replaces or removes its own
      // registration.
      showCallback = it->second.show;
    } else if (show == 0) {
      closeCallback = it->second.close;
    }
    if (!showCallback && !closeCallback) return true;
    // Noted under the same lock as the lookup: otherwise the registration could be removed between
    // the two, and the old callback would still run after UnregisterDialog had returned.
    m_callingThreads.push_back(std::this_thread::get_id());
  }
  try {
    if (showCallback) showCallback(request, userInfo, responder);
    if (closeCallback) closeCallback(request);
  } catch (...) {
    std::lock_guard lock(m_mutex);
    m_callingThreads.erase(std::find(m_callingThreads.begin(), m_callingThreads.end(), std::this_thread::get_id()));
    m_callsDone.notify_all();
    throw;
  }
  std::lock_guard lock(m_mutex);
  // Removes one entry only: a callback that leads to another dialog command on its own thread has
  // two, and the outer one must stay until the outer call ends.
  m_callingThreads.erase(std::find(m_callingThreads.begin(), m_callingThreads.end(), std::this_thread::get_id()));
  m_callsDone.notify_all();
  return true;
}

void IpcDialogCommandHandler::WaitForCallsOnOtherThreads(std::unique_lock<std::mutex>& lock) {
  const std::thread::id self = std::this_thread::get_id();
  // From inside a callback: at once (waiting would wait for ourselves).
  if (std::find(m_callingThreads.begin(), m_callingThreads.end(), self) != m_callingThreads.end()) return;
  // Waits for callbacks of every kind, not just the one being changed; the wait gives up the mutex
  // so that they can finish and remove their entries.
  m_callsDone.wait(lock, [&] { return m_callingThreads.empty(); });
}

void IpcDialogCommandHandler::RegisterDialog(std::int32_t kind, ShowCallback show, CloseCallback close) {
  // Takes the old callbacks out, to be destroyed after the unlock: what they captured may run code
  // of its own when it goes.
  Registration previous;
  std::unique_lock lock(m_mutex);
  WaitForCallsOnOtherThreads(lock);
  Registration& entry = m_dialogs[kind];
  previous = std::exchange(entry, Registration{std::move(show), std::move(close)});
  lock.unlock();
}

void IpcDialogCommandHandler::UnregisterDialog(std::int32_t kind) {
  Registration previous;
  std::unique_lock lock(m_mutex);
  WaitForCallsOnOtherThreads(lock);
  if (const auto it = m_dialogs.find(kind); it != m_dialogs.end()) {
    previous = std::move(it->second);
    m_dialogs.erase(it);
  }
  lock.unlock();
}

}  // namespace oxgui
