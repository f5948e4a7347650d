/*
 * Runs one incoming login on a thread of its own and gives its steps their tools: version
 * negotiation, authentication, messages to the partner over the socket and to other processes over
 * the channel. The login thread spends its time waiting for a method's answer or for the partner,
 * and Cancel, callable from other threads, ends both waits before it joins. m_stepMutex guards the
 * cancel flag, the current step and the open questions; m_threadMutex guards the thread object and
 * its joining. m_self must be set before StartThread, because the thread and the timers reach the
 * login through it.
 */
#include "authentication/CLogin.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "authentication/IAuthenticationMethodNew.h"
#include "authentication/IUserConfirmationHandler.h"
#include "authentication/LoginManager.h"
#include "core/runtime/Logging.h"
#include "ipc/CGeneralSocket.h"
#include "ipc/CIPCMessageBox.h"
#include "ipc/INetworkSideChannel.h"
#include "network/session/CConnectParam.h"

namespace oxshared {
namespace {

constexpr std::uint8_t kStatusClass = 1;
constexpr std::uint8_t kStatusType = 7;
constexpr std::uint8_t kNoticeType = 44;
constexpr std::uint8_t kSessionClass = 2;
constexpr std::uint8_t kEndSessionType = 4;
constexpr std::uint8_t kBannerParam = 1;
constexpr std::uint8_t kResultReasonParam = 4;
constexpr std::size_t kBannerLength = 12;

void LoginLog(const std::wstring& text, int level) {
  // The log level is a lower bound: at 200 a line of level 300 is written and one of level 100 is
  // dropped.
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogText(text, level);
}

// "OX %3d.%3d" over the twelve bytes: two numbers, each optionally signed
// and preceded by blanks, at most three characters wide.
bool ParseBanner(const std::string& text, int& major, int& minor) {
  // sscanf needs a terminated string and the banner may fill its twelve bytes, so it is copied
  // into a zeroed buffer one byte longer. The text must hold at least twelve bytes, which the
  // caller checks. "OX 012.003" gives 12 and 3.
  char terminated[kBannerLength + 1] = {};
  std::memcpy(terminated, text.data(), kBannerLength);
  return std::sscanf(terminated, "OX %3d.%3d", &major, &minor) == 2;
}

std::wstring Widen(const std::string& text) {
  std::wstring wide;
  for (char c : text) {
    if (c == '\0') break;
    // Going through unsigned char keeps bytes above 127 positive: 0xE9 becomes character 233 and
    // is not sign-extended.
    wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  }
  return wide;
}

}  // namespace

// One authentication step's answer. The method's callback holds it weakly: it
// may answer before NextStep returns, on another thread, or never; Cancel
// resolves it empty, and an answer after that is dropped.
struct CLogin::StepSlot {
  std::mutex mutex;
  std::condition_variable resolved;
  bool done = false;
  oxauthentication::AuthenticateRetStructPtr result;  // empty: cancelled

  void Resolve(oxauthentication::AuthenticateRetStructPtr answer) {
    {
      std::lock_guard lock(mutex);
      // The first answer wins, so a cancel and a method's late answer can race without one
      // overwriting the other.
      if (done) return;
      done = true;
      result = std::move(answer);
    }
    resolved.notify_all();
  }
  oxauthentication::AuthenticateRetStructPtr Wait() {
    std::unique_lock lock(mutex);
    // The predicate covers an answer that came before the wait began, whose notification nobody
    // heard.
    resolved.wait(lock, [this] { return done; });
    // Moves the answer out, so a slot serves a single Wait.
    return std::move(result);
  }
};

CLogin::CLogin(std::weak_ptr<IIncomingLoginOwner> owner, const LoginCollaborators& collaborators)
    : m_collaborators(collaborators.WithProductDefaults()), m_owner(std::move(owner)) {}

CLogin::~CLogin() {
  std::unique_ptr<oxhelper::CThread> thread;
  {
    // Only the pointer is taken under the mutex; the join follows outside it, because run() locks
    // the same mutex at its start and would otherwise block the join for good.
    std::lock_guard lock(m_threadMutex);
    thread = std::move(m_thread);
  }
  // CThread joins, or detaches when this runs on the login thread itself.
  thread.reset();
}

std::shared_ptr<CConnectParam> CLogin::GetConnectParam() const { return m_connectParam; }

std::shared_ptr<CGeneralSocket> CLogin::GetSocket() const { return m_socket; }

bool CLogin::PartnerVersionAtLeast(std::int32_t major, std::int32_t minor) const {
  // An unknown version counts as older than any asked for. With partner 11.5, asking for 10.9 or
  // 11.4 gives true and for 11.6 false.
  if (!m_versionKnown.load()) return false;
  const std::int32_t partnerMajor = m_partnerMajor.load();
  return partnerMajor > major || (partnerMajor == major && m_partnerMinor.load() >= minor);
}

std::string CLogin::BuildVersionBanner(std::int32_t major, std::int32_t minor) {
  char text[32] = {};
  std::snprintf(text, sizeof(text), "OX %03d.%03d", major, minor);
  std::string banner(text);
  // Numbers of up to three digits make ten characters, "OX 012.003"; two zero bytes fill up to the
  // twelve that the negotiation expects.
  banner.resize(kBannerLength, '\0');
  return banner;
}

void CLogin::StartThread() {
  // The weak pointer lets a login that is dropped before its thread gets going be destroyed; the
  // thread then does nothing. Once running, the lambda's strong pointer keeps the login alive
  // until run() returns.
  std::weak_ptr<CLogin> weak = m_self;
  auto thread = std::make_unique<oxhelper::CThread>([weak]() {
    if (std::shared_ptr<CLogin> self = weak.lock()) self->run();
  });
  // Started under the mutex: a login that ends at once closes itself on its
  // own thread, and must find the thread object complete when it asks
  // whether it runs on it.
  std::lock_guard lock(m_threadMutex);
  m_thread = std::move(thread);
  m_thread->Start();
}

void CLogin::run() {
  {
    std::lock_guard lock(m_threadMutex);
    // Recorded first, so that Close, when called from within this login, knows it must not join
    // its own thread.
    m_loginThreadId = std::this_thread::get_id();
  }
  LoginLog(L"CLogin::run()", 100);
  oxhelper::LogThreadName(L"RunLogin");
  RunServerSteps();
  LoginLog(L"CLogin::run() leave", 100);
  // A login that was not handed over is torn down here, socket included. The Close inside Cancel
  // returns at once on this thread.
  if (!m_handedOver.load()) Cancel();
  if (m_registry) {
    std::shared_ptr<ILoginRegistryEntry> self = m_self.lock();
    // Comes last, so the registry still lists the login while it is being torn down.
    if (self) m_registry->RemoveLogin(self);
  }
}

void CLogin::CancelAuthentication() {
  std::shared_ptr<StepSlot> step;
  std::vector<std::weak_ptr<oxauthentication::IUserConfirmationHandler>> questions;
  {
    std::lock_guard lock(m_stepMutex);
    // The flag is set under the same lock under which RunAuthenticationMethod tests it and
    // publishes its slot. So either the loop sees the flag or this call sees the slot, and no step
    // is left waiting.
    m_cancelled = true;
    step = m_step;
    // Emptying the list means a second cancel does not reach the same questions again.
    questions.swap(m_questions);
  }
  // Step and questions are resolved after the lock is released, so a handler that calls back into
  // the login does not meet a held m_stepMutex.
  if (step) step->Resolve(nullptr);
  for (const auto& weak : questions) {
    if (std::shared_ptr<oxauthentication::IUserConfirmationHandler> question = weak.lock()) question->Cancel();
  }
}

bool CLogin::IsCancelled() const {
  std::lock_guard lock(m_stepMutex);
  return m_cancelled;
}

std::shared_ptr<oxauthentication::IUserConfirmationHandler> CLogin::TrackConfirmation(
    std::shared_ptr<oxauthentication::IUserConfirmationHandler> confirmation) {
  if (!confirmation) return confirmation;
  bool cancelled = false;
  {
    std::lock_guard lock(m_stepMutex);
    // A question raised after the cancel would miss CancelAuthentication's sweep, so it is
    // cancelled below instead of being stored. The list holds weak pointers and does not prolong a
    // question's life.
    cancelled = m_cancelled;
    if (!cancelled) m_questions.push_back(confirmation);
  }
  if (cancelled) confirmation->Cancel();
  return confirmation;
}

// Drives a method to its verdict: call NextStep, wait for the answer, send its commands, then read
// the partner's next command as input for the next step. With the SRP check this means an empty
// first step, then parameter 19 in, 20 and 21 out, 22 in, and the verdict. Cancellation, a failed
// send or read and an unexpected command all end in Error. firstCommand is one the caller has
// already read; it takes the place of the first read.
oxauthentication::AuthenticateRetStructPtr CLogin::RunAuthenticationMethod(
    const std::shared_ptr<oxauthentication::IAuthenticationMethodNew>& method, const CommandFilter& filter,
    std::shared_ptr<const oxhelper::BCommand> firstCommand) {
  using oxauthentication::AuthenticateRetVal;
  if (!method) return oxauthentication::MakeResult(AuthenticateRetVal::Error);
  oxauthentication::IAuthenticationMethodNew::Command command;
  while (true) {
    // A new slot for each step: a late answer to an earlier one finds its weak pointer expired and
    // cannot pass as the answer to this one.
    auto slot = std::make_shared<StepSlot>();
    {
      std::lock_guard lock(m_stepMutex);
      if (m_cancelled) return oxauthentication::MakeResult(AuthenticateRetVal::Error);
      m_step = slot;
    }
    std::weak_ptr<StepSlot> weakSlot = slot;
    method->NextStep(command, [weakSlot](oxauthentication::AuthenticateRetStructPtr answer) {
      if (std::shared_ptr<StepSlot> target = weakSlot.lock()) target->Resolve(std::move(answer));
    });
    oxauthentication::AuthenticateRetStructPtr result = slot->Wait();
    {
      std::lock_guard lock(m_stepMutex);
      if (m_step == slot) m_step.reset();
    }
    if (!result) return oxauthentication::MakeResult(AuthenticateRetVal::Error);
    // Commands go out before the value is examined, so those that come with a final verdict reach
    // the partner too.
    for (const auto& out : result->outCommands) {
      if (!out || !SendToPartner(*out)) {
        LoginLog(L"CLogin::RunAuthenticationMethod(): sending outCmd failed, cancelling authentication", 300);
        return oxauthentication::MakeResult(AuthenticateRetVal::Error);
      }
    }
    if (result->value != AuthenticateRetVal::Continue) return result;
    while (true) {
      std::shared_ptr<const oxhelper::BCommand> next;
      if (firstCommand) {
        // Used up by the first Continue; later rounds read from the socket.
        next = std::move(firstCommand);
        firstCommand.reset();
      } else {
        std::shared_ptr<oxhelper::BCommand> read;
        if (ReadFromPartner(read) != CGeneralSocket::kReceivedCommand || !read) {
          LoginLog(L"CLogin::RunAuthenticationMethod(): reading inCmd failed, cancelling authentication", 300);
          return oxauthentication::MakeResult(AuthenticateRetVal::Error);
        }
        next = std::move(read);
      }
      if (next->GetCommandClass() == oxauthentication::kAuthenticationCommandClass &&
          next->GetCommandType() == oxauthentication::kAuthenticationCommandType) {
        // A true parameter 28 ends the exchange before the method sees the command.
        if (next->GetParamBool(28).second) return oxauthentication::MakeResult(AuthenticateRetVal::Error);
        command = std::move(next);
        break;
      }
      // A filter answering true has dealt with the command, and reading goes on without a new
      // step. Without a filter, a command foreign to authentication ends the login attempt.
      if (filter && filter(*next)) continue;
      if (oxhelper::GetLogLevel() <= 300) {
        oxhelper::LogFormatted(boost::wformat(L"CLogin::RunAuthenticationMethod(): unexpected command CC=%1% CT=%2%") %
                                   static_cast<int>(next->GetCommandClass()) % static_cast<int>(next->GetCommandType()),
                               300);
      }
      return oxauthentication::MakeResult(AuthenticateRetVal::Error);
    }
  }
}

void CLogin::Cancel() {
  // The order matters: first the wait for a step is released, then the socket is closed to end a
  // pending read, and only then does Close join. Joining first could wait for a thread that
  // nothing wakes.
  CancelAuthentication();
  if (m_socket) {
    // Read while the socket is still open. Without a session ID there is no session to end, so the
    // network side is told nothing.
    const std::int32_t sessionId = m_socket->GetSessionID();
    if (sessionId != 0 && IsClassicLogin()) {
      oxhelper::BCommand end(kEndSessionType);
      end.SetCommandClass(kSessionClass);
      end.AddParamInt(252, sessionId);
      end.AddParamBool(2, true);
      end.AddParamInt(6, 1);
      SendToNetworkSide(end);
    }
    m_socket->Close(false);
  }
  Close();
}

void CLogin::Close() {
  std::unique_ptr<oxhelper::CThread> thread;
  {
    std::unique_lock lock(m_threadMutex);
    // The login thread cannot join itself. The stored ID still recognises it when another caller
    // has already taken m_thread away.
    if (m_loginThreadId == std::this_thread::get_id() || (m_thread && m_thread->IsCurrentThread())) return;
    if (!m_thread) {
      // Another caller joins the thread (or has joined it): this one returns
      // only once the thread has ended too.
      m_threadJoined.wait(lock, [this] { return !m_joining; });
      return;
    }
    thread = std::move(m_thread);
    // Tells later callers that a join is under way while the mutex is free; it has to be free,
    // since a thread just starting locks it in run().
    m_joining = true;
  }
  thread.reset();  // joins
  {
    std::lock_guard lock(m_threadMutex);
    m_joining = false;
  }
  m_threadJoined.notify_all();
}

int CLogin::ReadFromPartner(std::shared_ptr<oxhelper::BCommand>& command) {
  if (!m_socket) return CGeneralSocket::State_Closed;
  std::unique_ptr<oxhelper::IDeadlineTimer> timer;
  // The silence limit holds until the login is handed over; after that a read may wait without
  // end. Each read gets its own timer, so the limit counts anew for every command.
  if (!m_handedOver.load()) {
    timer = oxhelper::MakeDeadlineTimer(*m_collaborators.timerService, m_collaborators.timers);
    std::weak_ptr<CLogin> weak = m_self;
    timer->AsyncWait(boost::posix_time::seconds(login::kPartnerSilenceSeconds),
                     [weak](const boost::system::error_code& ec) {
                       // Cancelling the timer also calls this handler, with an error code; without
                       // the test a finished read would close the socket.
                       if (ec) return;
                       if (std::shared_ptr<CLogin> self = weak.lock()) self->OnPartnerSilent();
                     });
  }
  // The read itself has no time limit: a silent partner is dealt with by the timer, which closes
  // the socket under it.
  const int result = m_socket->Receive(command, true, boost::posix_time::time_duration(boost::posix_time::pos_infin));
  if (timer) timer->Cancel();
  return result;
}

void CLogin::OnPartnerSilent() {
  if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"CLogin: partner silent for %1% s, closing") % login::kPartnerSilenceSeconds,
                           300);
  }
  // Closing makes the blocked read return, so the login thread sees an ordinary failed read and
  // takes its usual way out.
  if (m_socket) m_socket->Close(false);
}

bool CLogin::SendToPartner(oxhelper::BCommand& command) {
  if (!m_socket) return false;
  // Overwrites the class in the caller's own object, which is why the command is not taken as
  // const.
  command.SetCommandClass(login::kLoginClass);
  return m_socket->Send(command, CGeneralSocket::kDefaultPriorityClass, login::kNetworkSide);
}

bool CLogin::SendLoginResult(std::int32_t resultCode) {
  oxhelper::BCommand result(login::kTypeLoginResult);
  // The reason travels as four raw little-endian bytes.
  const std::uint32_t value = static_cast<std::uint32_t>(resultCode);
  // 258 travels as 02 01 00 00 and -1 as four FF bytes; the unsigned value keeps the shifts free
  // of the sign.
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  result.AddParam(kResultReasonParam, bytes, sizeof(bytes));
  return SendToPartner(result);
}

bool CLogin::SendToNetworkSide(const oxhelper::BCommand& command) {
  return m_collaborators.channel && m_collaborators.channel->SendCommand(command, login::kNetworkSide);
}

bool CLogin::IsGuiRunning() const {
  // The channel reports the running processes as bits, so other processes running besides the GUI
  // do not disturb the test. Without a channel the GUI counts as not running.
  return m_collaborators.channel && (m_collaborators.channel->GetRunningProcessTypes() & login::kGuiProcess) != 0;
}

void CLogin::SendMainWindowNotice(std::int32_t notice, bool withOwnType) {
  if (!m_collaborators.channel) return;
  oxhelper::BCommand command(kNoticeType);
  command.SetCommandClass(kStatusClass);
  command.AddParamInt(1, notice);
  if (withOwnType) command.AddParamInt(2, static_cast<std::int32_t>(m_collaborators.channel->GetOwnProcessType()));
  m_collaborators.channel->SendCommand(command, login::kGuiProcess);
}

void CLogin::SendStatusTextToGUI(std::int32_t kind, const std::wstring& textId, const std::wstring& argument1,
                                 const std::wstring& argument2) {
  if (!m_collaborators.channel) return;
  oxhelper::BCommand command(kStatusType);
  command.SetCommandClass(kStatusClass);
  command.AddParamString(1, textId);
  command.AddParamInt(2, kind);
  command.AddParamString(3, argument1);
  command.AddParamString(4, argument2);
  // The session the text is of: the GUI side tells its sessions' verdicts apart by it.
  if (const std::int32_t sessionId = m_socket ? m_socket->GetSessionID() : 0; sessionId != 0) {
    command.AddParamInt(252, sessionId);
  }
  m_collaborators.channel->SendCommand(command, login::kGuiProcess);
}

// Sends this device's banner first and then reads the partner's. The result separates a usable
// version, a partner of the foreign kind, for which a message box is shown, and everything else as
// failed.
int CLogin::NegotiateVersionServer() {
  LoginLog(L"CLogin::NegotiateVersionServer()", 100);
  oxhelper::BCommand banner(login::kTypeVersionBanner);
  const std::string own = BuildVersionBanner(login::kOwnMajorVersion, login::kOwnMinorVersion);
  banner.AddParam(kBannerParam, own.data(), own.size());
  if (!SendToPartner(banner)) {
    LoginLog(L"CLogin::NegotiateVersionServer socket was closed while sending", 300);
    return login::kNegotiationFailed;
  }
  std::shared_ptr<oxhelper::BCommand> answer;
  if (ReadFromPartner(answer) != CGeneralSocket::kReceivedCommand || !answer) {
    LoginLog(L"CLogin::NegotiateVersionServer socket was closed while reading", 300);
    return login::kNegotiationFailed;
  }
  const oxhelper::ByteArrayTuple value = answer->GetParam(kBannerParam);
  // The exact length is checked before the bytes are used, as both the string below and
  // ParseBanner take twelve bytes without looking.
  if (value.first != kBannerLength || !value.second) {
    LoginLog(L"CLogin::NegotiateVersionServer wrong version length", 300);
    return login::kNegotiationFailed;
  }
  const std::string text(reinterpret_cast<const char*>(value.second.get()), kBannerLength);
  int major = 0;
  int minor = 0;
  // "OX -01.003" parses as -1 and 3, fails the sign test and ends in the unknown-version line at
  // the bottom.
  if (ParseBanner(text, major, minor)) {
    // A signed number is no version this device knows.
    if (major >= 0 && minor >= 0) {
      m_partnerMajor.store(major);
      m_partnerMinor.store(minor);
      // Set after both numbers, so another thread that finds the version known in
      // PartnerVersionAtLeast does not read numbers not yet stored.
      m_versionKnown.store(true);
      if (m_connectParam) m_connectParam->SetPartnerMajorVersion(major);
      return login::kNegotiationDone;
    }
  } else if (text.compare(0, 3, "RFB") == 0) {
    LoginLog(L"Incoming connect by Oxbrindle 2", 300);
    std::shared_ptr<IMessageBox> box =
        CIPCMessageBox::Create(L"IDS_CONNECT_TO_OLD_OXBRINDLE_CAPTION", L"IDS_CONNECT_TO_OLDER_OXBRINDLE",
                               0, 0, 0, 0, 0, 0, m_collaborators.channel);
    if (box) box->Show();
    return login::kNegotiationForeign;
  }
  if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"CLogin::NegotiateVersionServer version unknown %1%") % Widen(text), 300);
  }
  return login::kNegotiationFailed;
}

}  // namespace oxshared
