/*
 * Measures one session from its construction to its stop and passes the results on. Initialize
 * starts the timer that drives SendSessionInfo and counts the session up; Shutdown stops the timer
 * first, then writes the log line, reports UDP use, counts the session down and finally runs
 * ReportEnd. Figures gives the readings of the remote session, or nothing once that is gone, and
 * the reporting methods cope with both. ReceivedCommand feeds m_store and the statistics flag
 * during the session, and ReportEnd adds its own entries to the same store before the master
 * report is composed from it.
 */
#include "network/statistics/SessionStatistics.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/format.hpp>
#include <limits>
#include <string>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/ILoggerSettings.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/ProcessQueries.h"
#include "core/runtime/RecurringTimer.h"
#include "core/runtime/TimeUtils.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/OwnWendrakeID.h"
#include "ipc/IPCHandler.h"
#include "network/keepalive/CSendCommandToMaster.h"
#include "network/session/CarrierControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/startup/NetworkStartServices.h"
#include "network/statistics/CStatistics.h"
#include "network/statistics/IIncomingConnectionLog.h"
#include "transport/session/IRemoteSession.h"

namespace oxnetwork {
namespace {

// Keys of the end of a session.
constexpr std::int32_t kActionIdKey = 0;
constexpr std::int32_t kConnectionTypeKey = 33;
constexpr std::int32_t kConnectionDurationKey = 35;
constexpr std::int32_t kReconnectsKey = 75;
constexpr std::int32_t kEndReasonKey = 76;
constexpr std::int32_t kGracefulKey = 77;
constexpr std::int32_t kUseUdpKey = 105;
constexpr std::int32_t kUdpOverLanKey = 106;
constexpr std::int32_t kBandwidthKey = 107;
constexpr std::int32_t kLatencyKey = 108;
constexpr std::int32_t kRdpSessionKey = 110;
constexpr std::int32_t kHeartbeatLostKey = 112;
constexpr std::int32_t kPassiveConnectionTypeKey = 113;
constexpr std::int32_t kMaxUdpPunchesKey = 116;
constexpr std::int32_t kUdpReestablishmentKey = 124;
constexpr std::int32_t kUdpToRouterStatusKey = 125;
// First of three consecutive keys: ReportEnd adds the carrier's position to it, so 127 and 128 are
// taken as well.
constexpr std::int32_t kRouterActiveKey = 126;
// No licence types on this device.
constexpr std::uint32_t kLicenceType = 0;

// The remote session's connection kind as the statistics store it.
std::uint64_t StoredConnectionKind(std::int32_t kind) {
  // Kinds 0, 1, 3 and 4 become 1, 3, 7 and 8. Kind 2 and unknown kinds share the stored value 0,
  // so the two can't be told apart afterwards.
  switch (kind) {
    case 0:
      return 1;
    case 1:
      return 3;
    case 3:
      return 7;
    case 4:
      return 8;
    default:
      return 0;
  }
}

// An address that is none (no carrier, no endpoint) is not on the LAN.
bool IsPrivatePartner(const boost::asio::ip::address& address) {
  return !address.is_unspecified() && oxhelper::IsPrivateAddress(address);
}

// Whole seconds, rounded down: 1999 ms gives 1.
std::uint64_t MonotonicSeconds() { return oxhelper::GetTickCountMs() / 1000; }

// The partner as it identified itself.
std::uint32_t PartnerId(const OXSessionInformation& session) { return session.partnerClientId[0]; }

// The identifier of the generation in use; none while there is none.
std::wstring CurrentMachineIdentifier() { return MakeLoggerMachineIdentifier()->GetCurrentMID(); }

}  // namespace

// The start is taken at construction and not in Initialize, so the elapsed time includes whatever
// passes between the two.
SessionStatistics::SessionStatistics(OXSessionInformation& session, Services services)
    : ISessionStatisticsMember(session), m_services(std::move(services)), m_startSeconds(MonotonicSeconds()) {}

SessionStatistics::~SessionStatistics() { StopTimer(); }

// Takes a snapshot by separate calls on the live session, so the values may stem from slightly
// different moments. The two carrier kinds are asked for by role, the end reason and the active
// times by concrete carrier type.
RemoteSessionFigures SessionStatistics::ReadRemoteSession(oxasiolib::IRemoteSession& session) {
  using oxhelper::CarrierType;
  RemoteSessionFigures figures;
  figures.longerCarrierKind = session.GetCarrierKind(CarrierType::PrimaryCarrier);
  figures.otherCarrierKind = session.GetCarrierKind(CarrierType::PassiveCarrier);
  figures.reconnects = session.GetReconnectCount();
  figures.closedGracefully = session.WasClosedGracefully();
  figures.endReason = static_cast<std::uint32_t>(session.GetCarrierEndReason(CarrierType::Router));
  figures.udpHeartbeatLost = session.IsUdpToPartnerStateOne();
  figures.udpReestablishmentAttempts = session.GetUdpReestablishmentAttempts();
  // A negative status is raised to 0 first; cast directly, -1 would become 2^64 - 1.
  figures.udpToRouterStatus = static_cast<std::uint64_t>(std::max(session.GetUdpToRouterStatus(), 0));
  // The order is part of the contract with ReportEnd, which turns the position in this array into
  // a key.
  figures.activeSeconds = {session.GetActiveDuration(CarrierType::Router),
                           session.GetActiveDuration(CarrierType::UdpToPartner),
                           session.GetActiveDuration(CarrierType::UdpToRouter)};
  figures.usingUdp = session.IsUsingUdp();
  // The totals are counted in 64 bits and reported signed: a total past the
  // signed range (not reached in practice) is reported as the largest.
  constexpr std::uint64_t kMostSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  figures.bytesReceived = static_cast<std::int64_t>(std::min(session.GetBytesReceived(), kMostSigned));
  figures.bytesSent = static_cast<std::int64_t>(std::min(session.GetBytesSent(), kMostSigned));
  // This address follows the carrier in use and serves IsPartnerInLan. The next one belongs to the
  // UDP carrier whatever is in use, and serves the LAN entry of ReportEnd.
  figures.currentPartner = session.GetRemoteAddress(session.GetCurrentCarrierType());
  figures.udpPartner = session.GetRemoteAddress(oxhelper::CarrierType::UdpToPartner);
  return figures;
}

// The locked pointer holds the remote session for the whole reading. An empty result means that
// there was no session to read, which callers must keep apart from figures that are merely zero.
std::optional<RemoteSessionFigures> SessionStatistics::Figures() const {
  const std::shared_ptr<oxasiolib::IRemoteSession> remote = GetSession().LockRemoteSessionObject();
  if (!remote) return std::nullopt;
  return m_services.readRemoteSession ? m_services.readRemoteSession(*remote) : ReadRemoteSession(*remote);
}

// May return null, so callers test the result before counting or reporting.
std::shared_ptr<CStatistics> SessionStatistics::Counters() const {
  return m_services.counters ? m_services.counters() : GetStatistics();
}

void SessionStatistics::Initialize() {
  OXSessionInformation& session = GetSession();
  // Shutdown makes the same test. The flag has to keep its value in between, or SessionStarted and
  // SessionEnded would no longer balance.
  if (session.noCounting) return;
  // The handler holds the record weakly: a record released without a stop
  // ends the timer at its next run.
  const std::weak_ptr<OXSessionInformation> record = session.GetWeakSelf();
  // The handler needs its own timer, which doesn't exist until Create returns, so it gets a slot
  // that is filled afterwards. The slot is weak because a strong pointer inside the handler would
  // let the timer keep itself alive. A run that finds the slot still empty simply returns.
  auto timerSlot = std::make_shared<std::weak_ptr<oxhelper::IRecurringTimer>>();
  std::shared_ptr<oxhelper::IRecurringTimer> timer = oxhelper::RecurringTimer::Create(
      m_services.io ? *m_services.io : oxhelper::GetIOService(),
      [this, record, timerSlot] {
        // Kept in a local for the whole run, so that the record isn't released while
        // SendSessionInfo works with it.
        const std::shared_ptr<OXSessionInformation> alive = record.lock();
        if (!alive) {
          if (const std::shared_ptr<oxhelper::IRecurringTimer> own = timerSlot->lock()) own->Stop();
          return;
        }
        SendSessionInfo();
      },
      boost::posix_time::seconds(1), true, true, m_services.timers);
  *timerSlot = timer;
  // A repeated Initialize replaces the timer. The old one is moved out under the lock and stopped
  // after it, so m_timerMutex isn't held during a call into the timer.
  std::shared_ptr<oxhelper::IRecurringTimer> previous;
  {
    std::lock_guard lock(m_timerMutex);
    previous = std::exchange(m_timer, std::move(timer));
  }
  if (previous) previous->Stop();
  if (const std::shared_ptr<CStatistics> counters = Counters()) counters->SessionStarted();
}

// The swap leaves m_timer empty, so a second call, such as the destructor's after Shutdown, finds
// nothing to stop.
void SessionStatistics::StopTimer() {
  std::shared_ptr<oxhelper::IRecurringTimer> timer;
  {
    std::lock_guard lock(m_timerMutex);
    timer.swap(m_timer);
  }
  if (timer) timer->Stop();
}

// The figures are read once and given to both reports, so these agree with each other even if the
// remote session changes or goes away meanwhile.
void SessionStatistics::Shutdown() {
  if (GetSession().noCounting) return;
  StopTimer();
  WriteConnectionLog();
  const std::optional<RemoteSessionFigures> figures = Figures();
  ReportUdp(figures);
  if (const std::shared_ptr<CStatistics> counters = Counters()) counters->SessionEnded();
  ReportEnd(figures);
}

void SessionStatistics::SendSessionInfo() {
  OXSessionInformation& session = GetSession();
  const std::optional<RemoteSessionFigures> figures = Figures();
  // Without a remote session there are no byte counts, so this second's command is skipped and the
  // timer tries again at its next run.
  if (!figures) return;
  const std::shared_ptr<const PartnerInformation> partner = session.GetPartnerInformation();
  auto command = std::make_shared<oxhelper::BCommand>(kSessionInfoType, kSessionInfoClass,
                                                      std::shared_ptr<const oxhelper::BCommand>());
  command->AddParamInt(252, static_cast<std::int32_t>(session.sessionId));
  command->AddParamUInt(4, session.codeNumbers[0]);
  command->AddParamUInt(5, session.codeNumbers[1]);
  command->AddParamInt(10, session.code);
  command->AddParamBool(6, session.direct);
  command->AddParamString(3, session.carrierControl ? session.carrierControl->GetCarrierDescription() : L"");
  command->AddParamInt(7, session.codeNumber32);
  command->AddParamString(8, session.sessionGuid);
  command->AddParamString(9, partner->firstText);
  command->AddParamInt64(2, figures->bytesReceived);
  command->AddParamInt64(1, figures->bytesSent);
  command->AddParamBool(11, IsPartnerInLan());
  command->AddParamUInt(13, GetElapsedSeconds());
  // A supplied function replaces the IPC handler entirely. With neither of them the command is
  // dropped, and the next run builds a fresh one.
  if (m_services.sendToGui) {
    m_services.sendToGui(command);
  } else if (const std::shared_ptr<IPCHandler> handler = session.GetIPCHandler()) {
    handler->SendCommand(command, kSessionInfoProcessMask, true);
  }
}

// The address counts only for a direct session or one whose carrier is UdpToPartner. A session
// that is neither returns false even if its current address is a private one such as 192.168.1.5.
bool SessionStatistics::IsPartnerInLan() {
  OXSessionInformation& session = GetSession();
  const std::optional<RemoteSessionFigures> figures = Figures();
  if (!figures) return false;
  const bool udpToPartner =
      session.carrierControl && session.carrierControl->GetCarrierType() == oxhelper::CarrierType::UdpToPartner;
  if (!session.direct && !udpToPartner) return false;
  return IsPrivatePartner(figures->currentPartner);
}

std::uint32_t SessionStatistics::GetElapsedSeconds() const {
  // Can't go negative, because the clock is monotonic and the start was read from it earlier.
  return static_cast<std::uint32_t>(MonotonicSeconds() - m_startSeconds);
}

void SessionStatistics::ReceivedCommand(const oxhelper::BCommand& command) {
  // A command with a boolean parameter 4 sets the flag and goes no further, so its other
  // parameters don't reach the store. ReportEnd reads the flag, which therefore has to arrive
  // before the stop to have an effect.
  if (const auto [found, flag] = command.GetParamBool(4); found != 0) {
    GetSession().statisticsFlag = flag;
    return;
  }
  m_store.ReceivedSessionStatistic(command);
}

void SessionStatistics::WriteConnectionLog() {
  OXSessionInformation& session = GetSession();
  // Outgoing sessions get no line, nor do sessions that ended before the partner's information was
  // there.
  if (session.outgoing || !session.partnerInformation) return;
  const std::shared_ptr<IIncomingConnectionLog> log = GetIncomingConnectionLog();
  if (!log) return;
  const std::shared_ptr<const PartnerInformation> partner = session.GetPartnerInformation();
  // The end of the connection is the time of this call, taken without a router clock.
  log->WriteIncomingConnectionLine(GetConnectionLogDirectory(), std::to_wstring(PartnerId(session)),
                                   GetConnectionLogUserText(), partner->name, session.startDate,
                                   oxhelper::GetCurrentUniversalTime(nullptr), session.connectionKind,
                                   partner->firstText, partner->secondText);
}

void SessionStatistics::ReportUdp(const std::optional<RemoteSessionFigures>& figures) {
  const OXSessionInformation& session = GetSession();
  // Needs an action identifier and figures that show UDP in use; a remote session already gone
  // therefore means no UDP report.
  if (session.actionId == 0 || !figures || !figures->usingUdp) return;
  if (const std::shared_ptr<CStatistics> counters = Counters()) {
    counters->ReportConnection(session.actionId, L"", L"", GetElapsedSeconds(), L"UDP", L"UDP");
  }
}

// Fills m_store completely before the master report is composed, so a new entry has to be set
// above that call. Entries whose source is missing are mostly left out instead of being written as
// zero.
void SessionStatistics::ReportEnd(const std::optional<RemoteSessionFigures>& figures) {
  OXSessionInformation& session = GetSession();
  if (!session.statisticsFlag) return;
  bool lan = false;
  if (figures) {
    // A kind that isn't known to the remote session writes no entry, whereas a kind without a
    // mapping is written as 0.
    if (figures->longerCarrierKind) {
      m_store.SetUnsigned(kConnectionTypeKey, StoredConnectionKind(*figures->longerCarrierKind));
    }
    if (figures->otherCarrierKind) {
      m_store.SetUnsigned(kPassiveConnectionTypeKey, StoredConnectionKind(*figures->otherCarrierKind));
    }
    m_store.SetUnsigned(kReconnectsKey, figures->reconnects);
    m_store.SetBool(kGracefulKey, figures->closedGracefully);
    m_store.SetBool(kHeartbeatLostKey, figures->udpHeartbeatLost);
    m_store.SetUnsigned(kEndReasonKey, figures->endReason);
    m_store.SetSigned(kUdpReestablishmentKey, figures->udpReestablishmentAttempts);
    m_store.SetUnsigned(kUdpToRouterStatusKey, figures->udpToRouterStatus);
    // Positions 0, 1 and 2 go to keys 126, 127 and 128, for Router, UdpToPartner and UdpToRouter.
    for (std::int32_t carrier = 0; carrier < 3; ++carrier) {
      m_store.SetUnsigned(kRouterActiveKey + carrier, figures->activeSeconds[static_cast<std::size_t>(carrier)]);
    }
    lan = IsPrivatePartner(figures->udpPartner);
  }
  m_store.SetUnsigned(kConnectionDurationKey, GetElapsedSeconds());
  m_store.SetUnsigned(kActionIdKey, session.actionId);
  // Without machine settings the keys 105 and 116 stay unset and the rest of the report goes on.
  if (const std::shared_ptr<MachineSettings> settings = GetGlobalMachineSettings()) {
    m_store.SetBool(kUseUdpKey, settings->GetBool(oxclientbase::ClientSettingsKeys::useUDP));
    m_store.SetUnsigned(kMaxUdpPunchesKey,
                        static_cast<std::uint32_t>(settings->GetInt(MachineSettingsKeys::UDPMaxPunches)));
  }
  // Written in either case: without figures, lan is still false.
  m_store.SetBool(kUdpOverLanKey, lan);
  // True when the session's operating-system session is another than the one at the console.
  m_store.SetBool(kRdpSessionKey, session.osSessionId != oxhelper::GetConsoleSessionId());
  const std::int32_t capacity = session.bandwidthTest ? session.bandwidthTest->GetCapacityEstimate() : 0;
  const std::uint32_t latency = session.bandwidthTest ? session.bandwidthTest->GetLatencyMicroseconds() : 0;
  // Latency comes in microseconds and is rounded down: 2500 gives 2, and less than 1000 counts as
  // no measurement.
  const std::uint32_t latencyMs = latency >= 1000 ? latency / 1000 : 0;
  // The store marks a missing estimate with -1, so a capacity of 0 becomes -1 here while the log
  // line below still shows 0. Latency is treated alike: 999 microseconds is stored as -1 and
  // logged as 0 ms.
  m_store.SetSigned(kBandwidthKey, capacity > 0 ? capacity : -1);
  m_store.SetSigned(kLatencyKey, latency >= 1000 ? static_cast<std::int64_t>(latencyMs) : -1);
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"CGatewaySession[%1%]::EndSession(): Session to %2% ended. Estimated "
                                          L"capacity=%3%kBit/s, Latency=%4%ms") %
                               session.remoteSessionId % PartnerId(session) % capacity % latencyMs,
                           100);
  }
  m_store.SetText(kMachineIdentifierKey, CurrentMachineIdentifier());
  // The session's own device number takes precedence; the global one is used when the session has
  // 0. The same number goes into the report and to its sender.
  const std::uint32_t ownId = session.ownDeviceId != 0 ? session.ownDeviceId : oxhelper::GetOwnWendrakeID();
  std::shared_ptr<CStatisticManager> machine =
      m_services.machineStore ? m_services.machineStore() : GetStatisticManager();
  // Without the machine-wide store (outside the network start) the session's
  // entries are reported alone.
  if (!machine) machine = std::make_shared<CStatisticManager>();
  oxhelper::BCommand report;
  // The result decides about both outputs: when no report is composed, the session event isn't
  // sent either.
  if (machine->ComposeMasterReport(m_store, ownId, kLicenceType, report)) {
    machine->SendSessionEvent(m_store);
    // A supplied function takes the place of the keep-alive channel, as in SendSessionInfo.
    if (m_services.sendToMaster) {
      m_services.sendToMaster(report, ownId);
    } else {
      CSendCommandToMaster::SendBCommandToMaster(report, ownId);
    }
  }
}

}  // namespace oxnetwork
