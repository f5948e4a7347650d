/*
 * Opens the loopback connection for an endpoint and blocks the calling thread until its
 * initialised event is set. Meanwhile timer handlers drive the attempt: a handshake time-out leads
 * through Reconnect and the retry timer back to StartTcpCommunicationInternal, while the start
 * timer leads to EndStart, which sets the event with a failure value and so wakes the caller.
 * Connector, state, timers and event all live in the endpoint; this object adds only a generation
 * number, by which handlers left over from an earlier start recognise that they are stale.
 */
#include "ipc/LocalTcpStart.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/runtime/Logging.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "core/settings/SettingsStorageFactory.h"
#include "ipc/CTcpProcessConnector.h"
#include "ipc/InterProcessBase.h"

namespace oxinterprocessbase {

namespace {

using oxhelper::CProcessConnector;

bool StartLogs(int level) { return oxhelper::GetLogLevel() <= level; }

void StartLog(int level, const wchar_t* text) {
  if (StartLogs(level)) oxhelper::LogText(text, level);
}

}  // namespace

std::shared_ptr<LocalTcpStart> LocalTcpStart::Create() { return std::shared_ptr<LocalTcpStart>(new LocalTcpStart()); }

// Client settings resolve the port through a storage made for the scope. Other settings objects
// are asked directly, and a value outside 1 to 65535, such as 0 or 70000, falls through to the
// default, as do null settings.
std::uint16_t LocalTcpStart::LookUpPort(const std::shared_ptr<oxhelper::ISettings>& settings, int settingsScope) {
  if (const auto client = std::dynamic_pointer_cast<oxclientbase::ClientSettings>(settings)) {
    return client->GetIPCPortService(oxhelper::CreateSettingsStorage(1, settingsScope, std::wstring()));
  }
  if (settings) {
    const int value = settings->GetInt(oxhelper::GlobalSettingsKeys::IPC_Port_Service);
    if (value > 0 && value <= 0xFFFF) return static_cast<std::uint16_t>(value);
  }
  return oxclientbase::ClientSettings::kDefaultIPCPortService;
}

// ---- the blocking start ---------------------------------------------------------------

bool LocalTcpStart::StartCommunication(InterProcessBase& endpoint, std::optional<std::uint16_t> port, bool force,
                                       bool serviceRunning, const std::shared_ptr<oxhelper::ISettings>& settings,
                                       int settingsScope) {
  // Stored before the early return below, so a call that starts nothing still changes the
  // endpoint's port.
  endpoint.m_ipcPort.store(port ? *port : LookUpPort(settings, settingsScope));
  // False here means that nothing was attempted: without force, a service already running is left
  // alone.
  if (!force && serviceRunning) return false;
  // Handlers of an earlier start's timers have nothing more to do.
  m_generation.fetch_add(1);
  endpoint.m_serviceRunning.store(serviceRunning);
  endpoint.m_initIpcTimeout.store(InterProcessBase::kInitialInitIpcTimeoutSeconds);
  // Reset before anything can signal: a value left from an earlier start would end the wait at
  // once, and a reset after connecting could wipe out the new result.
  endpoint.m_initialisedEvent.Reset();
  // Armed before the connect, so the wait below has something to end it even when no answer comes.
  Arm(endpoint, InterProcessBase::Timer_Start, kStartTimerSeconds * 1000, Kind_Start);

  bool initialised = false;
  if (StartTcpCommunicationInternal(endpoint)) {
    const std::int32_t value =
        endpoint.m_initialisedEvent.Wait(boost::posix_time::time_duration(boost::posix_time::not_a_date_time));
    const InterProcessBase::ConnectorPtr connector = endpoint.GetNetworkConnector();
    // Only the value 1 counts as success, and EndStart sets 4. The state is checked as well, since
    // it may have changed between the signal and this thread waking.
    initialised = value == 1 && endpoint.GetState() == InterProcessBase::State_Initialised;
    if (initialised && endpoint.GetOwnType() != oxhelper::ProcessType::Gui && connector &&
        connector->GetConnectionType() == CProcessConnector::kConnectionTypeTcp) {
      connector->SetRetryOnConnectionErrors(false);
    }
  } else {
    // Nothing was started: there is no connection to wait for.
    if (const InterProcessBase::ConnectorPtr connector = endpoint.SwapNetworkConnector(nullptr)) connector->CloseConnection(0);
    endpoint.SetState(InterProcessBase::State_Idle);
  }
  // Runs on success and failure alike, so no timer of this start is left armed once the caller has
  // its result.
  endpoint.CancelTimers();
  if (initialised) return true;
  StartLog(200, endpoint.IsServiceRunning() ? L"Service is running but IPC connection failed"
                                            : L"Service status unknown, IPC connection failed");
  return false;
}

// Shared by the first start and each retry. The connector is placed in the endpoint before
// StartClient, because HandleTimer looks it up there and its events may come as soon as connecting
// begins.
bool LocalTcpStart::StartTcpCommunicationInternal(InterProcessBase& endpoint) {
  endpoint.PrepareNewConnection();
  const std::shared_ptr<oxhelper::CTcpProcessConnector> connector =
      oxhelper::CTcpProcessConnector::Create(endpoint.MakeConnectorEventFunction(), endpoint.GetService());
  StartLog(100, L"InterProcessBase::StartTcpCommunicationInternal(): setting m_NetworkConnector to new TCP connector");
  endpoint.SetNetworkConnector(connector);
  return connector->StartClient(endpoint.GetIPCPort(), endpoint.IsServiceRunning(),
                                boost::asio::ip::address_v4::loopback());
}

// ---- timers ---------------------------------------------------------------------------------

void LocalTcpStart::Arm(InterProcessBase& endpoint, int timer, long milliseconds, int kind) {
  // Weak references keep a pending timer from prolonging the life of the endpoint or of this
  // object; the handler does nothing if either is gone.
  std::weak_ptr<InterProcessBase> weakEndpoint = endpoint.weak_from_this();
  std::weak_ptr<LocalTcpStart> weakSelf = weak_from_this();
  // Captured by value at arming: a handler armed in generation 5 returns unused once a new start
  // or EndStart has moved the counter to 6.
  const std::uint64_t generation = m_generation.load();
  endpoint.ArmTimer(static_cast<InterProcessBase::TimerKind>(timer), boost::posix_time::milliseconds(milliseconds),
                    [weakEndpoint, weakSelf, generation, timer, kind](const boost::system::error_code& error) {
                      const std::shared_ptr<InterProcessBase> live = weakEndpoint.lock();
                      const std::shared_ptr<LocalTcpStart> self = weakSelf.lock();
                      if (!live || !self || self->m_generation.load() != generation) return;
                      if (timer == InterProcessBase::Timer_Retry) {
                        self->HandleRetryTimer(*live, error);
                      } else {
                        self->HandleTimer(*live, error, kind);
                      }
                    });
}

// Reads the time-out at the moment of arming, so a value raised by HandleTimer applies from the
// next handshake: 8 s becomes 8000 ms.
void LocalTcpStart::ArmInitIpcTimer(InterProcessBase& endpoint) {
  Arm(endpoint, InterProcessBase::Timer_InitIpc, static_cast<long>(endpoint.GetInitIpcTimeout()) * 1000, Kind_InitIpc);
}

// Serves both the handshake timer and the start timer, told apart by kind. It ends in one of four
// ways: abort the handshake, end the start, arm again, or reconnect.
void LocalTcpStart::HandleTimer(InterProcessBase& endpoint, const boost::system::error_code& error, int kind) {
  // A cancelled timer also calls its handler, with an error, and must not count as a time-out.
  if (error) return;
  // Trying instead of waiting keeps the timer thread from blocking behind a shutdown. Once taken,
  // the shared lock is held to the end of the handler.
  std::shared_lock guard(InterProcessBase::GetShutdownGuard(), std::try_to_lock);
  if (!guard.owns_lock()) return;
  const InterProcessBase::ConnectorPtr connector = endpoint.GetNetworkConnector();
  const int state = endpoint.GetState();
  if (StartLogs(300)) {
    if (connector) {
      oxhelper::LogFormatted(boost::wformat(L"InterProcessBase::HandleTimer: Init-IPC timed out (state: %1%, send: %2%, rec: %3%)") %
                                 state % connector->GetBytesSent() % connector->GetBytesReceived(),
                             300);
    } else {
      oxhelper::LogFormatted(boost::wformat(L"InterProcessBase::HandleTimer: Init-IPC timed out (state: %1%)") % state, 300);
    }
  }
  // Only a probe: failure to get the mutex is taken to mean that an answer is being handled, and a
  // lock obtained is given back at once.
  std::unique_lock init(endpoint.m_initMutex, std::try_to_lock);
  const bool answerInHand = !init.owns_lock();
  if (init.owns_lock()) init.unlock();

  // The start timer takes this branch even while the service runs, as its limit is final. The
  // state is read afresh after the abort, which may have changed it, before deciding on EndStart.
  if (!endpoint.IsServiceRunning() || kind == Kind_Start) {
    if (connector && connector->GetConnectionType() != CProcessConnector::kConnectionTypeIntraProcess &&
        state == InterProcessBase::State_Initialising) {
      endpoint.AbortInitializingIPC();
    }
    // The start ends here whatever its state short of initialised: a service
    // that refuses every connect (state 1) must not hold the start for ever.
    if (kind == Kind_Start && endpoint.GetState() != InterProcessBase::State_Initialised) EndStart(endpoint);
    return;
  }
  // The handshake is making progress, so it gets another period of the same length instead of a
  // longer one or a new connection.
  if (answerInHand) {
    ArmInitIpcTimer(endpoint);
    return;
  }
  if (state != InterProcessBase::State_Initialised) {
    // Each time-out adds 4 s up to the cap: 4, 8, 12, 16, then 16 again.
    const int longer = std::min(endpoint.GetInitIpcTimeout() + kInitIpcTimeoutStepSeconds, kMaxInitIpcTimeoutSeconds);
    endpoint.m_initIpcTimeout.store(longer);
    Reconnect(endpoint);
  }
}

// The order matters: the new generation disarms handlers already queued, which cancelling may not
// reach, and the event is set last because it wakes StartCommunication, which then reads the
// state.
void LocalTcpStart::EndStart(InterProcessBase& endpoint) {
  m_generation.fetch_add(1);
  endpoint.CancelTimers();
  if (const InterProcessBase::ConnectorPtr connector = endpoint.SwapNetworkConnector(nullptr)) connector->CloseConnection(0);
  endpoint.SetState(InterProcessBase::State_Idle);
  endpoint.m_initialisedEvent.Set(kStartFailed, 1);
}

// ---- reconnecting ------------------------------------------------------------------------------

void LocalTcpStart::Reconnect(InterProcessBase& endpoint) {
  if (const InterProcessBase::ConnectorPtr connector = endpoint.SwapNetworkConnector(nullptr)) connector->CloseConnection(0);
  endpoint.SetState(InterProcessBase::State_Idle);
  Arm(endpoint, InterProcessBase::Timer_Retry, kRetryMilliseconds, Kind_InitIpc);
}

void LocalTcpStart::HandleRetryTimer(InterProcessBase& endpoint, const boost::system::error_code& error) {
  if (error) return;
  std::shared_lock guard(InterProcessBase::GetShutdownGuard(), std::try_to_lock);
  if (!guard.owns_lock()) return;
  endpoint.m_retryCount.fetch_add(1);
  endpoint.m_retrying.store(true);
  const std::uint32_t running = endpoint.GetRunningMask();
  const std::uint32_t connected = endpoint.GetConnectedMask();
  if (StartLogs(200)) {
    // The masks only choose the log text: running 7 with connected 3 reports that some processes
    // failed to respond, while equal masks report a time-out.
    if (running == 0) {
      oxhelper::LogText(L"InterProcessBase::HandleRetryTimer(): Retrying TCP communication (failed to connect to service)", 200);
    } else if (running == connected) {
      oxhelper::LogText(L"InterProcessBase::HandleRetryTimer(): Retrying TCP communication (timeout)", 200);
    } else {
      oxhelper::LogFormatted(
          boost::wformat(L"InterProcessBase::HandleRetryTimer(): Retrying TCP communication (some processes failed to respond: %1% / %2%)") %
              connected % running,
          200);
    }
  }
  StartTcpCommunicationInternal(endpoint);
}

}  // namespace oxinterprocessbase
