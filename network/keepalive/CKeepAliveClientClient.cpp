/*
 * Runs the keep-alive client's life cycle on one strand: start, connectivity check, login or
 * registration, channel, reconnect and stop. Connect either picks an alternative server left from
 * the last login answer or runs a check, whose result comes back through HandlePing and leads to
 * the master. The answer and channel handlers add to the base class: they record why a retry is
 * needed, fall back from fast to plain HTTP and finish a pending stop through CompleteStop. Two
 * tags keep late results out: the run number for the check, m_start for the callbacks of a
 * channel.
 */
#include "network/keepalive/CKeepAliveClientClient.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "encryption/crypto/RandomSource.h"
#include "network/keepalive/CProcessCommandHandlerKeepAliveClient.h"
#include "core/settings/ClientSettingsInstance.h"
#include "network/startup/OXRouterClock.h"
#include "transport/carrier/Carrier.h"
#include "transport/connection/IConnection.h"
#include "transport/session/IRemoteSession.h"
#include "transport/keepalive/ProcessWideSlot.h"

#include <cryptopp/cryptlib.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <mutex>
#include <utility>

namespace oxnetwork {

namespace {


// Returns an index from 0 to count - 1, both ends included: a count of 3 gives 0, 1 or 2. The
// count must be at least 1, because 0 - 1 wraps to the largest 32-bit value; the callers of
// ConnectToNextKeepAliveServer check for an empty list first.
std::size_t PickKeepAliveServerUniformly(std::size_t count) {
  std::unique_ptr<CryptoPP::RandomNumberGenerator> generator = oxencrypt::CreateRandomSource()->CreateGenerator();
  return static_cast<std::size_t>(generator->GenerateWord32(0, static_cast<CryptoPP::word32>(count - 1)));
}

// A clock handed in by the collaborators wins; otherwise one is built on the same I/O context and
// timers as the client, so that both can be driven together.
std::shared_ptr<IOXClock> MakeKeepAliveClientRouterClock(const KeepAliveClientClientCollaborators& collaborators) {
  if (collaborators.routerClock) return collaborators.routerClock;
  OXRouterClock::Collaborators clock;
  clock.io = collaborators.io;
  clock.timers = collaborators.timers;
  // The same settings as the client's own: the login flag starts the clock.
  clock.settings = collaborators.clientSettings ? collaborators.clientSettings
                                                : std::shared_ptr<oxhelper::ISettings>(oxclientbase::GetClientSettingsInstance());
  return OXRouterClock::Create(std::move(clock));
}

}  // namespace

// The collaborators go to the base as a copy and are not moved, because the initializers after it
// still read them. The base has to come first for another reason too: both timers are built on its
// GetIOContext().
CKeepAliveClientClient::CKeepAliveClientClient(KeepAliveClientClientCollaborators collaborators)
    : CKeepAliveClient(collaborators),
      m_routerClock(MakeKeepAliveClientRouterClock(collaborators)),
      m_reconnectTimer(oxhelper::MakeDeadlineTimer(GetIOContext(), collaborators.timers)),
      m_stopGraceTimer(oxhelper::MakeDeadlineTimer(GetIOContext(), collaborators.timers)),
      m_stopped(true, collaborators.eventClock),
      m_stopWaitLimit(collaborators.stopWaitLimit),
      m_reportRetry(collaborators.reportRetry ? collaborators.reportRetry : ReportKeepAliveRetry) {
  // The default goes into the base's stored collaborators, not into the parameter:
  // ConnectToNextKeepAliveServer calls pick from there without testing it for empty.
  if (!Collaborators().pick) Collaborators().pick = PickKeepAliveServerUniformly;
}

CKeepAliveClientClient::~CKeepAliveClientClient() = default;

// Needs the client to be owned by a shared_ptr already, so it can't be used in the constructor.
// Posted handlers capture the result, which keeps the client alive until they have run.
std::shared_ptr<CKeepAliveClientClient> CKeepAliveClientClient::Self() {
  return std::static_pointer_cast<CKeepAliveClientClient>(shared_from_this());
}

// Waits for a stop that someone else has ordered; it does not order one. CompleteStop sets the
// event on the strand, so a call from the strand would block the very code it waits for until the
// limit runs out.
bool CKeepAliveClientClient::WaitUntilStopped() {
  const std::int32_t state = m_stopped.Wait(m_stopWaitLimit);
  // Set on a timeout as well as on success, so that the next connect asks the master and ignores
  // leftover alternative servers. The flag is atomic because this runs on the caller's thread
  // while the strand reads it.
  m_forceNewMasterLogin = true;
  if (state == oxhelper::CEvent::kTimedOut) {
    oxhelper::LogFormatted(boost::wformat(L"CKeepAliveClientClient::WaitUntilStopped: not stopped after %1% s, "
                                          L"going on") %
                               m_stopWaitLimit.total_seconds(),
                           400);
    return false;
  }
  return true;
}

// Posted, so the reconnect does not run inside the caller, even when the caller is on the strand.
void CKeepAliveClientClient::DoReconnect(bool forceNewLogin) {
  boost::asio::post(GetStrand(), [self = Self(), forceNewLogin]() { self->DoReconnectInternal(forceNewLogin); });
}

void CKeepAliveClientClient::WaitAndReconnect(std::int32_t milliseconds, bool forceNewLogin) {
  boost::asio::post(GetStrand(), [self = Self(), milliseconds, forceNewLogin]() {
    self->WaitAndReconnectInternal(milliseconds, forceNewLogin);
  });
}

void CKeepAliveClientClient::SetProxy(const std::optional<oxhelper::ProxyOptions>& proxy) {
  // The proxy is strand state: written there, never from the caller's thread.
  boost::asio::post(GetStrand(), [self = Self(), proxy]() { self->StoreProxy(proxy); });
}

// Writes the flag only when it is set, so a repeated stop or connection end causes no further
// property change. CmdPingRouter of the command handler is the counterpart that sets it.
void CKeepAliveClientClient::SetLoggedOut() {
  if (ClientSettings().GetBool(oxclientbase::ClientSettingsKeys::Is_Logged_In)) {
    ClientSettings().SetProperty(oxclientbase::ClientSettingsKeys::Is_Logged_In, SettingsValue(false), false,
                                 oxhelper::ChangedByLogic);
  }
}

// The common end of every stop, reached from the stop itself, the grace timer, the end of the
// channel or a late answer. It returns the state to State_Created, from which HandleStartKeepAlive
// accepts a start, and releases the callers of WaitUntilStopped.
void CKeepAliveClientClient::CompleteStop() {
  m_stopGraceTimer->Cancel();
  // Cleared before the deferred start is posted: while it is set, HandleStartKeepAlive would only
  // put the start off again.
  m_stopWaitsForChannel = false;
  SetState(State_Created);
  m_routerClock->Stop();
  m_stopped.Set(1, 1);
  if (m_startAfterStop) {
    // Posted: the end that completed the stop is still being handled. A stop
    // before it runs drops it.
    boost::asio::post(GetStrand(), [self = Self()]() {
      // The exchange uses up the request, so two completions that each posted this handler still
      // lead to one start.
      if (std::exchange(self->m_startAfterStop, false)) self->HandleStartKeepAlive();
    });
  }
}

// Starts the client unless it is in LAN-only mode, not online, still stopping or already active. A
// start put off behind a stop comes through here again, so the mode and the online state are
// judged anew at that time.
void CKeepAliveClientClient::HandleStartKeepAlive() {
  if (ClientSettings().GetBool(oxclientbase::ClientSettingsKeys::LanOnly)) {
    oxhelper::LogText(L"CKeepAliveClientClient::HandleStartKeepAlive: doing nothing, LAN-only mode", 100);
    return;
  }
  // Without an onlineState collaborator the client counts as online.
  const std::int32_t online = Collaborators().onlineState ? Collaborators().onlineState() : 1;
  if (online != 1) {
    oxhelper::LogFormatted(
        boost::wformat(L"CKeepAliveClientClient::HandleStartKeepAlive: doing nothing, online state = %1%") % online,
        100);
    return;
  }
  if (m_stopWaitsForChannel) {
    // The stop completes when its channel has ended: a start now would be
    // undone by that completion, so it follows it.
    oxhelper::LogText(L"CKeepAliveClientClient::HandleStartKeepAlive: starting once the stop has completed", 100);
    m_startAfterStop = true;
    return;
  }
  if (GetState() == State_Created || GetState() == State_Stopped) {
    // Raised before the base starts connecting, so that channels made from now on carry the new
    // number and callbacks of older channels no longer match it.
    ++m_start;
    m_routerClock->Resume();
    CKeepAliveClient::HandleStartKeepAlive();
    return;
  }
  oxhelper::LogFormatted(
      boost::wformat(L"CKeepAliveClientClient::HandleStartKeepAlive: doing nothing, state = %1%") % GetState(), 100);
}

// Stops in one of two ways. Without a live session the stop completes before this returns; with
// one in an active or stopped state, it leaves the completion to HandleKeepAliveEnded and arms the
// grace timer. A second stop during that wait takes the same path and arms the timer again.
void CKeepAliveClientClient::HandleStopKeepAlive() {
  SetLoggedOut();
  // A reconnect ordered by the master does not outlive the stop.
  m_reconnectTimer->Cancel();
  // Answers to the check, login or registration in flight no longer count,
  // and a start still waiting for an earlier stop is overtaken by this one.
  EndRun();
  m_startAfterStop = false;
  // State and session are read before the base handles the stop, since the choice below depends on
  // how things stood when the stop arrived.
  const std::int32_t state = GetState();
  const bool sessionAlive = static_cast<bool>(GetRemoteSession());
  // The comparison relies on the numeric order of the states: everything from State_Connecting up
  // to State_Running counts as active.
  if ((state >= State_Connecting && state <= State_Running) || state == State_Stopped) {
    // While connecting, a missing session is normal, because the check, login or registration
    // comes before the channel. In the other states it is worth a log line.
    if (!sessionAlive && state != State_Connecting) {
      oxhelper::LogFormatted(
          boost::wformat(L"CKeepAliveClientClient::HandleStopKeepAlive: remote session expired, state = %1%") % state,
          200);
    }
    CKeepAliveClient::HandleStopKeepAlive();
    if (!sessionAlive) {
      // No channel to end: nothing is left to wait for.
      CompleteStop();
      return;
    }
    // From here until CompleteStop, WaitUntilStopped blocks.
    m_stopped.Reset();
    m_stopWaitsForChannel = true;
    // Held weakly: the timer belongs to the client.
    std::weak_ptr<CKeepAliveClientClient> weak = Self();
    oxhelper::AsyncWaitOn(*m_stopGraceTimer, boost::posix_time::seconds(kStopGraceSeconds), GetStrand(),
                          [weak](const boost::system::error_code& error) {
                            if (std::shared_ptr<CKeepAliveClientClient> self = weak.lock()) self->HandleStopGrace(error);
                          });
    return;
  }
  if (sessionAlive) {
    oxhelper::LogFormatted(
        boost::wformat(L"CKeepAliveClientClient::HandleStopKeepAlive: remote session still valid, state = %1%") % state,
        200);
  }
  CKeepAliveClient::HandleStopKeepAlive();
  CompleteStop();
}

// An error means the wait was cancelled, as CompleteStop does, and a state other than
// State_Stopped means the stop is already over. If the channel is still there it is only told to
// end; the stop then completes when that end is reported to HandleKeepAliveEnded.
void CKeepAliveClientClient::HandleStopGrace(const boost::system::error_code& error) {
  if (error || GetState() != State_Stopped) return;
  std::shared_ptr<oxasiolib::IRemoteSession> session = GetRemoteSession();
  if (!session) {
    CompleteStop();
    return;
  }
  oxhelper::LogFormatted(boost::wformat(L"CKeepAliveClientClient::HandleStopGrace: the channel did not end within %1% s "
                                        L"of the stop, ending it at once") %
                             kStopGraceSeconds,
                         200);
  session->EndLiveCarriers(true);
}

// Begins one connection attempt. The short way to an alternative server needs three things: no
// forced master login, a server left in the list and a client ID other than 0. If one is missing,
// the connectivity check runs first and HandlePing goes on from there.
void CKeepAliveClientClient::Connect() {
  if (GetState() != State_Connecting) {
    oxhelper::LogFormatted(boost::wformat(L"CKeepAliveClientClient::Connect: unexpected state %1%") % GetState(), 400);
  }
  // This attempt takes the place of a reconnect that is still waiting; left armed, the timer could
  // end the new session soon after it came up.
  m_reconnectTimer->Cancel();
  if (!m_forceNewMasterLogin && !m_alternativeServers.empty() && GetClientID() != 0) {
    ConnectToNextKeepAliveServer();
    return;
  }
  std::shared_ptr<CKeepAliveClientClient> self = Self();
  // The run number is taken now and compared on the strand later. A stop ends the run, so a check
  // that answers after it is dropped and can't start a login for a stopped client.
  auto done = [self, run = GetRun()](std::int32_t result, const std::optional<oxhelper::ProxyOptions>& proxy) {
    boost::asio::post(self->GetStrand(), [self, run, result, proxy]() {
      if (!self->IsAnswerOfThisRun(run, L"connectivity check")) return;
      self->HandlePing(result, proxy);
    });
  };
  if (Collaborators().checkConnectivity) {
    Collaborators().checkConnectivity(std::move(done));
  } else {
    // With no check configured the result is 0 and there is no proxy. HandlePing then leaves the
    // stored proxy as it is and still goes on to the login or registration.
    done(0, std::nullopt);
  }
}

// A failed check does not end the attempt: only the proxy is left unstored, and the state alone
// decides what follows. A client ID of 0 means the device has none yet, so it registers first;
// otherwise it logs in.
void CKeepAliveClientClient::HandlePing(std::int32_t result, const std::optional<oxhelper::ProxyOptions>& proxy) {
  if (result == 1) {
    oxhelper::LogText(L"CKeepAliveClientClient::HandlePing(): success", 100);
    StoreProxy(proxy);
  } else {
    oxhelper::LogText(L"CKeepAliveClientClient::HandlePing(): ping failed", 200);
  }
  switch (GetState()) {
    case State_Connecting:
      if (GetClientID() != 0) {
        if (!m_forceNewMasterLogin && !m_alternativeServers.empty()) {
          ConnectToNextKeepAliveServer();
        } else {
          StartLogin();
        }
      } else {
        StartRegister(TakeRegisterValue());
      }
      return;
    case State_Stopped:
      oxhelper::LogText(L"CKeepAliveClientClient::HandlePing: KeepAliveClient already stopping", 100);
      CompleteStop();
      return;
    default:
      oxhelper::LogFormatted(boost::wformat(L"CKeepAliveClientClient::HandlePing: State=%1%") % GetState(), 200);
      return;
  }
}

// Takes one server out of the list and connects to it. Since the entry is erased, each is tried
// once per login answer, and when the list is empty Connect returns to the master. The list must
// not be empty here, as its size is the divisor below.
void CKeepAliveClientClient::ConnectToNextKeepAliveServer() {
  // The remainder keeps a supplied pick within the list: with 3 servers, a pick of 4 gives index
  // 1, and 2 servers stay for later attempts.
  const std::size_t index = Collaborators().pick(m_alternativeServers.size()) % m_alternativeServers.size();
  const std::string host = oxhelper::WString2Utf8(m_alternativeServers[index], true);
  m_alternativeServers.erase(m_alternativeServers.begin() + static_cast<std::ptrdiff_t>(index));
  // The port follows the protocol setting as it is now, so a fallback made by FallBackToHttp takes
  // effect with the next alternative server.
  const std::uint16_t port = static_cast<std::uint16_t>(oxasiolib::IConnection::GetPortFromPortIndex(
      Oxbrindle_ClientFunctions::NetworkToConnectionProtocol(
          MachineSettings().GetInt(MachineSettingsKeys::ConnectionProtocol))));
  oxhelper::LogFormatted(
      boost::wformat(L"CKeepAliveClientClient::ConnectToNextKeepAliveServer: Connect to alternative KA-Server %1%:%2%") %
          oxhelper::StringToWString(host) % port,
      100);
  ConnectToKeepAliveServer(host, port);
}

void CKeepAliveClientClient::HandleLoginUserAnswer(const LoginUserResponse& answer) {
  // Any login answer, whatever its status, satisfies a forced master login. Its server list
  // replaces the old one entirely, even when the new one is empty.
  m_forceNewMasterLogin = false;
  m_alternativeServers = answer.alternativeKeepAliveServers;
  if (GetState() == State_Stopped) {
    oxhelper::LogText(L"CKeepAliveClientClient::HandleLoginUserAnswer: KeepAliveClient already stopping", 100);
    CompleteStop();
    return;
  }
  // The cause is noted before the base sees the answer, because the base may schedule a retry
  // while handling it, and OnReconnectScheduled reports whatever cause is stored then.
  NoteRetryCause(KeepAliveRetry::Cause::LoginAnswer, answer.status);
  CKeepAliveClient::HandleLoginUserAnswer(answer);
}

void CKeepAliveClientClient::HandleRegisterUserAnswer(const RegisterUserResponse& answer) {
  if (GetState() == State_Stopped) {
    oxhelper::LogText(L"CKeepAliveClientClient::HandleRegisterUserAnswer: KeepAliveClient already stopping", 100);
    CompleteStop();
    return;
  }
  // As with the login answer, the cause has to be in place before the base can schedule a retry.
  NoteRetryCause(KeepAliveRetry::Cause::RegisterAnswer, answer.status);
  CKeepAliveClient::HandleRegisterUserAnswer(answer);
}

namespace {

// The transport of the channel's first carrier (1 plain HTTP tunnel, 2 fast
// HTTP tunnel); -1 without one.
int KeepAliveChannelTunnelKind(const std::shared_ptr<oxasiolib::IRemoteSession>& session) {
  if (!session) return -1;
  auto carrier = std::dynamic_pointer_cast<oxasiolib::Carrier>(
      session->GetCarrierByRole(static_cast<int>(oxhelper::CarrierType::Router)));
  return carrier ? carrier->GetTransportKind() : -1;
}

// The same numbers serve as values of the ConnectionProtocol setting and as bits of
// AllowedConnectionProtocols: a mask of 3 allows both, while 2 allows only the fast tunnel and so
// rules out the fallback.
constexpr std::int32_t kKeepAliveProtocolHttp = 1;
constexpr std::int32_t kKeepAliveProtocolHttpFast = 2;

}  // namespace

// Changes the machine's protocol setting, not the channel in use, so it shows from a later connect
// on.
void CKeepAliveClientClient::FallBackToHttp(const wchar_t* line) {
  oxhelper::LogText(line, 200);
  MachineSettings().SetProperty(MachineSettingsKeys::ConnectionProtocol, SettingsValue(kKeepAliveProtocolHttp), false,
                                oxhelper::ChangedByLogic);
}

bool CKeepAliveClientClient::IsHttpAllowed() {
  return (MachineSettings().GetInt(MachineSettingsKeys::AllowedConnectionProtocols) & kKeepAliveProtocolHttp) != 0;
}

// The fast tunnel was configured, yet the channel came up over the plain one. Storing plain HTTP
// spares later connects the failing attempt.
void CKeepAliveClientClient::HandleKeepAliveInitialized() {
  if (MachineSettings().GetInt(MachineSettingsKeys::ConnectionProtocol) == kKeepAliveProtocolHttpFast &&
      KeepAliveChannelTunnelKind(GetRemoteSession()) == 1 && IsHttpAllowed()) {
    FallBackToHttp(L"CKeepAliveClientClient::HandleKeepAliveInitialized: HTTPFast connection failed, fallback to HTTP");
  }
}

void CKeepAliveClientClient::HandleKeepAliveEnded() {
  // Noted first, while GetHost and GetPort still name the server whose channel ended.
  NoteRetryCause(KeepAliveRetry::Cause::ConnectionEnded, 0);
  SetLoggedOut();
  m_routerClock->Reset();
  // In these two states the channel had connected but had not reached State_Running. If it used
  // the fast tunnel, that tunnel opens but carries no working session, so plain HTTP is chosen for
  // the next attempt.
  if (GetState() == State_Connected || GetState() == State_ChannelInitialized) {
    if (KeepAliveChannelTunnelKind(GetRemoteSession()) == 2 && IsHttpAllowed()) {
      FallBackToHttp(L"CKeepAliveClientClient::HandleKeepAliveEnded: HTTPFast connect succeeded but connection not "
                     L"working, fallback to HTTP");
    }
    return;
  }
  if (GetState() == State_Stopped) {
    CompleteStop();
    return;
  }
  oxhelper::LogFormatted(
      boost::wformat(L"CKeepAliveClientClient::HandleKeepAliveEnded: doing nothing, state = %1%") % GetState(), 100);
}

// A failure in State_Connecting is the expected case and leaves only the cause behind. In
// State_Stopped the failed connect was what the stop was waiting for, so it completes now.
void CKeepAliveClientClient::HandleConnectFailure() {
  NoteRetryCause(KeepAliveRetry::Cause::ConnectFailed, 0);
  if (GetState() == State_Connecting) return;
  if (GetState() == State_Stopped) {
    oxhelper::LogText(L"CKeepAliveClientClient::HandleConnectFailure: KeepAliveClient already stopping", 100);
    CompleteStop();
    return;
  }
  oxhelper::LogFormatted(
      boost::wformat(L"CKeepAliveClientClient::HandleConnectFailure: unexpected state %1%") % GetState(), 400);
}

// Starts from an empty record, so a host and port from an earlier failure can't appear beside a
// login or registration status. Only the two connection causes carry an address.
void CKeepAliveClientClient::NoteRetryCause(KeepAliveRetry::Cause cause, std::int32_t status) {
  m_retryCause = KeepAliveRetry{};
  m_retryCause.cause = cause;
  m_retryCause.status = status;
  if (cause == KeepAliveRetry::Cause::ConnectFailed || cause == KeepAliveRetry::Cause::ConnectionEnded) {
    m_retryCause.host = GetHost();
    m_retryCause.port = GetPort();
  }
}

void CKeepAliveClientClient::OnReconnectScheduled(int seconds) {
  // The exchange uses the cause up: a later retry with no newly noted cause is reported with the
  // default record, not with this one.
  KeepAliveRetry retry = std::exchange(m_retryCause, KeepAliveRetry{});
  retry.seconds = seconds;
  m_reportRetry(retry);
}

void CKeepAliveClientClient::ClientIDChanged() {
  if (Collaborators().clientIdChanged) Collaborators().clientIdChanged();
}

void CKeepAliveClientClient::RegisteredWithoutIC() {
  if (Collaborators().registeredWithoutIc) Collaborators().registeredWithoutIc();
}

// All five callbacks are tagged before either factory receives them, so an injected channel
// follows the same rule about earlier starts as the real one.
std::shared_ptr<oxasiolib::IRemoteSession> CKeepAliveClientClient::CreateKeepaliveChannel(
    const std::string& host, std::int32_t port, SessionCallback connectSuccess, SessionCallback connectEnded,
    SessionCallback connectFailure, SessionCallback reconnect, SessionCallback channelInitialized) {
  connectSuccess = OfThisStart(std::move(connectSuccess), L"connect success");
  connectEnded = OfThisStart(std::move(connectEnded), L"connection end");
  connectFailure = OfThisStart(std::move(connectFailure), L"connect failure");
  reconnect = OfThisStart(std::move(reconnect), L"reconnect");
  channelInitialized = OfThisStart(std::move(channelInitialized), L"channel initialization");
  if (!Collaborators().createChannel) {
    return CProcessCommandHandlerKeepAliveClient::CreateKeepaliveChannel(
        host, port, std::move(connectSuccess), std::move(connectEnded), std::move(connectFailure),
        std::move(reconnect), std::move(channelInitialized));
  }
  return Collaborators().createChannel(host, port, std::move(connectSuccess), std::move(connectEnded),
                                       std::move(connectFailure), std::move(reconnect),
                                       std::move(channelInitialized));
}

// The start number is captured when the channel is made and compared when the callback runs. If a
// channel of start 1 reports its end after start 2 has begun, 1 differs from 2 and the report is
// dropped. Otherwise it could end or reconnect the new start. The name is kept as a bare pointer,
// so it must outlive the channel, as the literals passed here do.
CKeepAliveClientClient::SessionCallback CKeepAliveClientClient::OfThisStart(SessionCallback callback,
                                                                            const wchar_t* name) {
  return [self = Self(), start = m_start, callback = std::move(callback),
          name](const std::shared_ptr<oxasiolib::IRemoteSession>& session) {
    boost::asio::dispatch(self->GetStrand(), [self, start, callback, name, session]() {
      if (start != self->m_start) {
        oxhelper::LogFormatted(
            boost::wformat(L"CKeepAliveClientClient: %1% of a channel of an earlier start, dropped") % name, 100);
        return;
      }
      callback(session);
    });
  };
}

void CKeepAliveClientClient::DoReconnectInternal(bool forceNewLogin) {
  // Remembered even when the client isn't running and nothing else happens, so the next Connect
  // goes to the master.
  if (forceNewLogin) m_forceNewMasterLogin = true;
  if (GetState() == State_Running) {
    if (std::shared_ptr<oxasiolib::IRemoteSession> session = GetRemoteSession()) {
      // Only ends the session. No new connect is begun here; it has to follow from the callbacks
      // of the ended session.
      session->DisconnectAndEndSession(kEndReason);
    }
    return;
  }
  oxhelper::LogFormatted(
      boost::wformat(L"CKeepAliveClientClient::DoReconnectInternal: doing nothing, state = %1%") % GetState(), 100);
}

void CKeepAliveClientClient::WaitAndReconnectInternal(std::int32_t milliseconds, bool forceNewLogin) {
  oxhelper::LogFormatted(
      boost::wformat(L"CKeepAliveClientClient::WaitAndReconnectInternal(): Reconnect in %1% ms. ForceNewMasterLogin %2%") %
          milliseconds % forceNewLogin,
      100);
  std::shared_ptr<CKeepAliveClientClient> self = Self();
  // Connect and HandleStopKeepAlive cancel this timer; the handler then gets an error and leaves
  // the current session alone. The force flag takes effect when the time is up, not when the wait
  // begins.
  oxhelper::AsyncWaitOn(*m_reconnectTimer, boost::posix_time::milliseconds(milliseconds), GetStrand(),
                        [self, forceNewLogin](const boost::system::error_code& error) {
                          if (error) return;
                          self->DoReconnectInternal(forceNewLogin);
                        });
}

}  // namespace oxnetwork

namespace Oxbrindle_ClientFunctions {

std::shared_ptr<CKeepAliveClient> CKeepAliveClient::GetInstance() {
  return oxasiolib::ProcessWideSlot<CKeepAliveClient>::Get();
}

// Publishes the client in three places: the base's slot and the two interface pointers. A null
// client, or one of another class, gives a null typed pointer, so the interfaces never keep
// pointing at the previous client; ReleaseInstance relies on this.
void CKeepAliveClient::SetInstance(std::shared_ptr<CKeepAliveClient> client) {
  oxasiolib::ProcessWideSlot<CKeepAliveClient>::Set(client);
  auto typed = std::dynamic_pointer_cast<oxnetwork::CKeepAliveClientClient>(client);
  oxnetwork::SetKeepAliveClient(typed);
  oxnetwork::SetKeepAliveProxyControl(typed);
}

void CKeepAliveClient::CreateInstance() {
  SetInstance(std::make_shared<oxnetwork::CKeepAliveClientClient>(oxnetwork::KeepAliveClientClientCollaborators{}));
}

void CKeepAliveClient::ReleaseInstance() { SetInstance(nullptr); }

}  // namespace Oxbrindle_ClientFunctions
