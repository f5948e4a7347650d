/*
 * Turns the session and login commands seen on an IPC channel into reports for an observer, and
 * holds the sockets of sessions handed over to it. HandleIpcCommand lets Observe gather the
 * reports under the mutex, then closes an ended session's socket and calls the observer once the
 * mutex is free. m_pending queues sessions waiting for a verdict, m_partners remembers who asked
 * until the end, and m_held keeps what ChangeToServerMode took. The three tables are filled
 * independently, so an end may find its session in some of them and not in others.
 */
#include "app/IncomingSessions.h"

#include <algorithm>
#include <utility>

#include <boost/format.hpp>

#include "app/DeviceStatus.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "ipc/CPseudoSocket.h"
#include "ipc/ControlCommandType.h"
#include "ipc/IpcDialog.h"

namespace oxapplication {

namespace {

constexpr std::uint8_t kSessionClass = 2;
constexpr std::uint8_t kSessionStarted = 1;
constexpr std::uint8_t kSessionEnded = 4;
constexpr std::uint8_t kStatusText = 7;
// Parameter numbers, counted apart from the types above: 1 is the started type there, but here the
// partner's ID inside such a command. The last two constants are values, not parameter numbers.
constexpr std::uint8_t kStartedPartner = 1;
constexpr std::uint8_t kEndedRequested = 3;
constexpr std::uint8_t kStatusTextId = 1;
constexpr std::uint8_t kStatusKind = 2;
constexpr std::int32_t kStatusKindError = 2;
constexpr std::int32_t kPromptKind = 0;
const wchar_t kAuthenticated[] = L"IDS_STATUS_AUTHENTICATED";

void SessionsLog(const boost::wformat& text, int level) {
  // A lower configured level lets more through: a text of level 100 is written when the log level
  // is 100 or less.
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(text, level);
}

// The network side's word that a session ended names who asked for the end
// (3). Other commands of the type are requests on the way to an end: a
// remote-support session that ended disables its socket with one that names
// nothing but the session, and a GUI side or a login asks the network side
// to end a session with one; the session has not ended by them.
bool IsNetworkSidesSessionEnd(const oxhelper::BCommand& command) {
  // Only the presence of the parameter counts. Its value, true or false, merely chooses the reason
  // text in Observe.
  return command.GetCommandType() == kSessionEnded && command.HasParam(kEndedRequested);
}

}  // namespace

IncomingSessions::IncomingSessions(Observer observer, bool promptsAnswerable)
    : m_observer(std::move(observer)), m_promptsAnswerable(promptsAnswerable) {}

std::shared_ptr<IncomingSessions> IncomingSessions::Create(
    const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint, Observer observer,
    bool promptsAnswerable) {
  // The object must be owned by a shared_ptr before it registers, because registration takes that
  // pointer; the constructor could not do this.
  auto sessions = std::make_shared<IncomingSessions>(std::move(observer), promptsAnswerable);
  if (endpoint) sessions->RegisterForCommands(sessions, endpoint);
  return sessions;
}

void IncomingSessions::GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const {
  registrations[kSessionClass][kPriority] = {kSessionStarted, kSessionEnded};
  // Observe takes whatever is neither class 2 nor a dialog for a status text, so a further type
  // registered here needs its own branch there.
  registrations[oxhelper::kControlCommandClass][kPriority] = {kStatusText, oxhelper::Control_Dialog};
}

bool IncomingSessions::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return false;
  std::vector<Report> reports;
  std::unique_ptr<Held> released;
  {
    std::lock_guard lock(m_mutex);
    Observe(*command, reports);
    // This does not depend on a report: a session handed over whose start was never seen is still
    // released at its end.
    if (command->GetCommandClass() == kSessionClass && IsNetworkSidesSessionEnd(*command)) {
      const std::int32_t session = command->GetParamInt(oxhelper::BCommandParam::ChannelSessionId).second;
      if (const auto held = m_held.find(session); held != m_held.end()) {
        released = std::move(held->second);
        m_held.erase(held);
      }
    }
  }
  // The socket closes, and its handler goes, outside the mutex.
  if (released) {
    // The handler is disconnected first, so that it gets no new commands while the socket closes.
    released->discarding.disconnect();
    if (released->socket) released->socket->Close(false);
    released.reset();
  }
  // Called without the mutex, so an observer may call Live or Clear; the mutex is not recursive.
  // An empty observer would throw when called.
  if (m_observer) {
    for (const Report& report : reports) m_observer(report);
  }
  return false;
}

void IncomingSessions::Observe(const oxhelper::BCommand& command, std::vector<Report>& reports) {
  const std::uint8_t commandClass = command.GetCommandClass();
  const std::uint8_t type = command.GetCommandType();
  if (commandClass == kSessionClass) {
    const std::int32_t session = command.GetParamInt(oxhelper::BCommandParam::ChannelSessionId).second;
    if (type == kSessionStarted) {
      const std::uint32_t partner = command.GetParamUInt(kStartedPartner).second;
      // New entries go to the back, which keeps the queue oldest first. A repeated start of one
      // session queues a second entry, while m_partners keeps the later partner.
      m_pending.push_back({session, partner, false});
      m_partners[session] = partner;
      reports.push_back({Event::Asked, session, partner, {}});
    } else if (IsNetworkSidesSessionEnd(command)) {
      // A session that ends undecided must leave the queue, or a later status text naming no
      // session could be taken as its verdict.
      m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                     [&](const Pending& pending) { return pending.session == session; }),
                      m_pending.end());
      const auto partner = m_partners.find(session);
      // A session nobody asked for here (an outgoing one) is not reported.
      if (partner == m_partners.end()) return;
      reports.push_back({Event::Ended, session, partner->second,
                         command.GetParamBool(kEndedRequested).second ? "ended by this device"
                                                                     : "ended by the partner"});
      // With the partner forgotten, a second end of the same session reports nothing.
      m_partners.erase(partner);
    }
    return;
  }
  // Without a waiting session neither a prompt nor a verdict has anything to apply to, and front()
  // below needs an entry.
  if (m_pending.empty()) return;
  if (type == oxhelper::Control_Dialog) {
    if (command.GetParamInt(oxshared::IpcDialog::kParamKind).second == kPromptKind &&
        command.GetParamInt(oxshared::IpcDialog::kParamShow).second == 1) {
      m_pending.front().prompted = true;
    }
    return;
  }
  // A status text: the verdict of the session it names; one that names none,
  // of the oldest session waiting for one.
  const std::wstring text = command.GetParamString(kStatusTextId).second;
  // The authenticated text allows whatever its kind; another text denies only with kind 2. Any
  // other text leaves the session waiting.
  const bool allowed = text == kAuthenticated;
  if (!allowed && command.GetParamInt(kStatusKind).second != kStatusKindError) return;
  auto waiting = m_pending.begin();
  // A size of 0 means the command carries no session parameter, and the oldest entry stays chosen.
  if (const auto [size, session] = command.GetParamInt(oxhelper::BCommandParam::ChannelSessionId); size != 0) {
    // The capture is written as an initializer because a structured binding cannot be captured by
    // plain name before C++20.
    waiting = std::find_if(m_pending.begin(), m_pending.end(),
                           [session = session](const Pending& pending) { return pending.session == session; });
    // A session decided already, or not asked for here, changes nothing.
    if (waiting == m_pending.end()) return;
  }
  // Copied out first, since erasing invalidates the iterator.
  const Pending decided = *waiting;
  m_pending.erase(waiting);
  Report report{allowed ? Event::Allowed : Event::Denied, decided.session, decided.partner, {}};
  if (!allowed && decided.prompted && !m_promptsAnswerable) {
    report.reason = "nobody can answer the prompt without the screens page";
  }
  reports.push_back(std::move(report));
}

bool IncomingSessions::ChangeToServerMode(const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                                          const std::shared_ptr<oxshared::CConnectParam>& /*connectParam*/) {
  if (!socket) return false;
  const std::int32_t session = socket->GetSessionID();
  auto held = std::make_unique<Held>();
  held->socket = socket;
  // The int's value is never read; the pointer only goes along with the handler and is released
  // with Held.
  held->tracked = std::make_shared<int>(0);
  held->discarding = socket->ConnectCommandHandler(
      [session](const std::shared_ptr<oxhelper::BCommand>& command) {
        SessionsLog(boost::wformat(L"IncomingSessions: session %1%: command %2% of class %3% not served") % session %
                        static_cast<int>(command ? command->GetCommandType() : 0) %
                        static_cast<int>(command ? command->GetCommandClass() : 0),
                    100);
        return true;
      },
      held->tracked);
  std::unique_ptr<Held> replaced;
  {
    std::lock_guard lock(m_mutex);
    // If the session was already held, its older entry moves to replaced and is destroyed after
    // the mutex is released; its scoped connection then disconnects the old handler.
    replaced = std::exchange(m_held[session], std::move(held));
  }
  return true;
}

std::shared_ptr<oxshared::IRemoteSupportAccessFunctions> IncomingSessions::CreateRemoteSupportAccessFunctions() {
  return nullptr;
}

std::size_t IncomingSessions::Live() const {
  std::lock_guard lock(m_mutex);
  return m_held.size();
}

void IncomingSessions::Clear() {
  std::map<std::int32_t, std::unique_ptr<Held>> released;
  {
    std::lock_guard lock(m_mutex);
    // Swapping empties the table at once and leaves the closing for after the mutex. No Ended
    // reports are made, and a late end command finds no partner and stays silent.
    released.swap(m_held);
    m_pending.clear();
    m_partners.clear();
  }
  for (auto& [session, held] : released) {
    held->discarding.disconnect();
    if (held->socket) held->socket->Close(false);
  }
}

std::string IncomingSessions::Line(const Report& report) {
  switch (report.event) {
    case Event::Asked: return "partner " + FormatDeviceId(report.partner) + " asks for a session";
    case Event::Allowed: return "session allowed";
    case Event::Denied: return report.reason.empty() ? "session denied" : "session denied: " + report.reason;
    case Event::Ended: return "session ended (" + report.reason + ")";
  }
  return {};
}

}  // namespace oxapplication
