/*
 * Asks the network side to join one meeting and prints what becomes of it. Start opens the
 * session's socket and sends the request; HandleIpcCommand then follows the answers, from the
 * status through the authentication request and any password requests to a single verdict line.
 * The session ID drawn at construction ties these commands together. The mutex guards the started,
 * decided and retry flags, while printing and sending wait until it is released. Start calls
 * shared_from_this, so the object must already be owned by a shared_ptr.
 */
#include "app/MeetingJoin.h"

#include <random>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/StringConversion.h"
#include "ipc/CPseudoSocket.h"
#include "ipc/InterProcessBase.h"

namespace oxapplication {
namespace {

// The session commands between the GUI side and the network side.
constexpr std::uint8_t kJoinSessionClass = 2;
constexpr std::uint8_t kJoinConnect = 2;  // the request, and the network side's status answer
constexpr std::uint8_t kJoinEnded = 4;
constexpr std::uint8_t kJoinMeetingState = 18;
constexpr std::uint8_t kJoinPasswordRequest = 19;
constexpr std::uint8_t kJoinEndedRequested = 3;
constexpr std::uint8_t kJoinSessionParam = 252;
// The request carries its number, 1, in parameter 255; the status answer gives it back in 250.
constexpr std::uint8_t kJoinRequestNumberParam = 255;
constexpr std::uint8_t kJoinAnsweredNumberParam = 250;
constexpr std::int32_t kJoinRequestNumber = 1;
constexpr std::int32_t kJoinMeetingKind = 9;
constexpr std::uint32_t kJoinNetworkProcess = 1;
// The meeting-authentication request: a participant asks to join.
constexpr std::uint8_t kJoinAuthenticationClass = 8;
constexpr std::uint8_t kJoinAuthenticationRequest = 1;
constexpr std::int32_t kJoinStateJoin = 2;
// The capability flags of the request: this device takes session keys of the
// third form (made for its machine certificate).
constexpr std::uint32_t kJoinTakesThirdFormKeys = 0x10000;
constexpr std::int32_t kJoinStateAuthenticated = 5;
// A message of the partner (an OX command: class 4, type 1, the text in 1).
constexpr std::uint8_t kJoinMessageClass = 4;
constexpr std::uint8_t kJoinMessageType = 1;

std::int32_t MeetingJoinSessionId() {
  std::random_device device;
  // The range leaves out 0 and ends at 2147483647, the largest int32, so the cast never yields a
  // negative ID.
  return static_cast<std::int32_t>(std::uniform_int_distribution<std::uint32_t>(1u, 0x7FFFFFFFu)(device));
}

// The text as one line of printable characters (others as '?').
std::string MeetingJoinPrintable(std::string text) {
  for (char& c : text) {
    // Without the unsigned cast a byte such as 0xC3 could be negative where char is signed and
    // would count as a control character. As it is, bytes from 0x80 up pass, which keeps UTF-8
    // letters whole, while a line feed (0x0A) becomes '?'.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return text;
}

}  // namespace

std::shared_ptr<MeetingJoin> MeetingJoin::Create(const std::shared_ptr<oxinterprocessbase::InterProcessBase>& endpoint,
                                                 MeetingJoinOptions options, std::function<std::uint32_t()> ownId,
                                                 Printer print) {
  auto join = std::make_shared<MeetingJoin>(endpoint, std::move(options), std::move(ownId), std::move(print));
  if (endpoint) join->RegisterForCommands(join, endpoint);
  return join;
}

MeetingJoin::MeetingJoin(std::weak_ptr<oxinterprocessbase::InterProcessBase> endpoint, MeetingJoinOptions options,
                         std::function<std::uint32_t()> ownId, Printer print)
    : m_endpoint(std::move(endpoint)),
      m_options(std::move(options)),
      m_ownId(std::move(ownId)),
      m_print(std::move(print)),
      m_sessionId(MeetingJoinSessionId()) {}

void MeetingJoin::Send(oxhelper::BCommand command, std::uint32_t processMask) {
  // Once the endpoint is gone the command is silently dropped.
  if (const std::shared_ptr<oxinterprocessbase::InterProcessBase> endpoint = m_endpoint.lock()) {
    endpoint->SendCommand(command, processMask);
  }
}

MeetingJoin::~MeetingJoin() {
  m_message.disconnect();
  // The socket is null when Start never ran.
  if (m_socket) m_socket->Close(false);
}

void MeetingJoin::Start() {
  {
    std::lock_guard lock(m_mutex);
    if (m_started) return;
    // Set before the request goes out, because HandleIpcCommand ignores a status answer while this
    // is false. It also keeps a second Start from sending another request.
    m_started = true;
  }
  // The partner's commands of the session come to the session's socket.
  m_socket = oxshared::CPseudoSocket::GetOrCreate(m_sessionId);
  // The handler gets its own copy of the printer and so does not need this object's pointer.
  const Printer print = m_print;
  m_message = m_socket->ConnectCommandHandler(
      [print](const std::shared_ptr<oxhelper::BCommand>& command) {
        if (!command || command->GetCommandClass() != kJoinMessageClass || command->GetCommandType() != kJoinMessageType) {
          // False leaves the partner's other commands to other handlers.
          return false;
        }
        print("meeting: message from the partner: " +
              MeetingJoinPrintable(oxhelper::WStringToString(command->GetParamString(1).second)));
        return true;
      },
      shared_from_this());
  oxhelper::BCommand request(kJoinConnect);
  request.SetCommandClass(kJoinSessionClass);
  request.AddParamString(1, oxhelper::StringToWString(m_options.id));
  request.AddParamInt(13, kJoinMeetingKind);
  // Parameter 16 says whether a password comes along; 19 carries it and is left out when there is
  // none.
  request.AddParamInt(16, m_options.password ? 1 : 0);
  if (m_options.password) request.AddParamString(19, oxhelper::StringToWString(*m_options.password));
  request.AddParamInt(kJoinSessionParam, m_sessionId);
  request.AddParamInt(kJoinRequestNumberParam, kJoinRequestNumber);
  Send(std::move(request), kJoinNetworkProcess);
}

void MeetingJoin::GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const {
  registrations[kJoinSessionClass][kPriority] = {kJoinConnect, kJoinEnded, kJoinMeetingState, kJoinPasswordRequest};
}

// The first verdict stands: after "joined (state 5)", a later end command prints no refusal. Both
// flag and lines are changed under the caller's mutex.
void MeetingJoin::Verdict(const std::string& line, std::vector<std::string>& lines) {
  if (m_decided) return;
  m_decided = true;
  lines.push_back(line);
}

// Returns false on every path, so handlers behind this one still see the commands. Lines and
// answer are collected under the mutex and used after it.
bool MeetingJoin::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command || command->GetCommandClass() != kJoinSessionClass) return false;
  const std::uint8_t type = command->GetCommandType();
  std::vector<std::string> lines;
  std::optional<oxhelper::BCommand> answer;
  std::uint32_t answerTo = kJoinNetworkProcess;
  {
    std::lock_guard lock(m_mutex);
    if (type == kJoinConnect) {
      // The status answers the request by its number.
      if (!m_started || command->GetParamInt(kJoinAnsweredNumberParam).second != kJoinRequestNumber ||
          !command->HasParam(8)) {
        return false;
      }
      const std::string status = oxhelper::WStringToString(command->GetParamString(8).second);
      if (status != "Success") {
        Verdict("meeting: not joined (" + status + ")", lines);
      } else {
        // The issuer is asked to let this participant in.
        oxhelper::BCommand join(kJoinAuthenticationRequest);
        join.SetCommandClass(kJoinAuthenticationClass);
        join.AddParamInt(100, kJoinStateJoin);
        // The ID is positive, so widening it to 64 bits keeps its value; parameter 252 carries the
        // same ID as an int.
        join.AddParamUInt64(101, static_cast<std::uint64_t>(m_sessionId));
        // Called with the mutex held, so the function must not call back into Start or
        // HandleIpcCommand. Without a function the ID sent is 0.
        join.AddParamUInt(102, m_ownId ? m_ownId() : 0);
        join.AddParamUInt(105, kJoinTakesThirdFormKeys);
        join.AddParamInt(kJoinSessionParam, m_sessionId);
        answer = std::move(join);
      }
    } else if (command->GetParamInt(kJoinSessionParam).second != m_sessionId) {
      return false;
    } else if (type == kJoinMeetingState) {
      const std::int32_t state = command->GetParamInt(1).second;
      if (state == kJoinStateAuthenticated) Verdict("meeting: joined (state 5)", lines);
      // States other than 0, 5 and 7 print nothing and leave the verdict open.
      if (state == 0 || state == 7) Verdict("meeting: refused (state " + std::to_string(state) + ")", lines);
    } else if (type == kJoinPasswordRequest) {
      // The parameter counts from 0 and the line from 1: 0 prints 1, and 2 prints 3. A missing
      // parameter prints 1 too.
      const std::int32_t number = command->HasParam(1) ? command->GetParamInt(1).second + 1 : 1;
      lines.push_back("meeting: password requested (" + std::to_string(number) + ")");
      oxhelper::BCommand reply(kJoinPasswordRequest);
      reply.SetCommandClass(kJoinSessionClass);
      reply.AddParamInt(kJoinSessionParam, m_sessionId);
      // Without a password the user gives up.
      if (m_options.retryPassword && !m_retryUsed) {
        m_retryUsed = true;
        reply.AddParamString(2, oxhelper::StringToWString(*m_options.retryPassword));
      }
      answer = std::move(reply);
    } else if (type == kJoinEnded && command->HasParam(kJoinEndedRequested)) {
      // An end without parameter 3 is no verdict.
      Verdict("meeting: refused (state 0)", lines);
    }
  }
  // Lines are printed before the answer is sent, so "password requested" appears ahead of whatever
  // the reply brings about.
  for (const std::string& line : lines) m_print(line);
  if (answer) Send(std::move(*answer), answerTo);
  return false;
}

}  // namespace oxapplication
