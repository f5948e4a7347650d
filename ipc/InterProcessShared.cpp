/*
 * Extends the base endpoint with the handling of received control, session, stream and wakeup
 * commands and with senders for message boxes and statistics. The base routes a received command
 * by its class to one of the Process overrides, which pass it on to the settings, the name cache,
 * the secure network or a pseudo socket; control types not listed here go back to the base. The
 * statistic senders each put their value into a fresh command and meet in SendStatistic, which
 * adds the id and addresses the service. When the channel becomes initialised over TCP, the
 * logging settings are applied to the logger.
 */
#include "ipc/InterProcessShared.h"

#include <boost/format.hpp>

#include <limits>
#include <optional>

#include "core/commands/Command.h"
#include "core/runtime/Edition.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "core/settings/LoggingSettings.h"
#include "ipc/CPseudoSocket.h"
#include "ipc/ControlCommandType.h"

namespace oxshared {
namespace {

using oxhelper::BCommand;

constexpr std::uint8_t kSharedSessionPseudoSocketCommand = 4;
constexpr std::uint8_t kSharedWakeupType = 5;
constexpr std::uint8_t kSharedMessageBoxTextA = 3;
constexpr std::uint8_t kSharedMessageBoxTextB = 2;
constexpr std::uint8_t kSharedPseudoSocketFlag = 1;
// The process types of the messages and statistics.
constexpr std::uint32_t kSharedGuiProcess = 2;
// "MaxLogFileSize" counts mebibytes.
constexpr int kSharedMebibyteShift = 20;

// A message passes when the configured level is at or below its own: at level 200, messages of 200
// and 300 are logged and those of 100 are not.
bool SharedLogs(int level) { return oxhelper::GetLogLevel() <= level; }

// The user settings' door to an endpoint; it never keeps the endpoint alive.
class SharedEndpointSettingsChannel final : public IUserSettingsChannel {
 public:
  // Holds the endpoint weakly because the endpoint itself owns this channel through
  // m_settingsChannel; a strong pointer would form a cycle and its destructor would not run. Each
  // call locks the pointer, which keeps the endpoint alive until the call returns. Once it is
  // gone, the queries answer 0 and the sends do nothing.
  explicit SharedEndpointSettingsChannel(std::weak_ptr<InterProcessShared> endpoint) : m_endpoint(std::move(endpoint)) {}
  std::uint32_t GetOwnProcessType() const override {
    const auto endpoint = m_endpoint.lock();
    return endpoint ? endpoint->GetOwnProcessType() : 0;
  }
  std::uint32_t GetBroadcastProcessMask(int kind) const override {
    const auto endpoint = m_endpoint.lock();
    return endpoint ? endpoint->GetBroadcastProcessMask(kind) : 0;
  }
  void SendCommand(const std::shared_ptr<BCommand>& command, std::uint32_t processMask) override {
    if (const auto endpoint = m_endpoint.lock()) endpoint->SendCommand(command, processMask);
  }
  void SendGeneralStatistic(std::int32_t statisticId, std::uint8_t value) override {
    if (const auto endpoint = m_endpoint.lock()) endpoint->SendGeneralStatistic(statisticId, value);
  }

 private:
  std::weak_ptr<InterProcessShared> m_endpoint;
};

// The network session a session or stream command belongs to.
std::optional<std::uint32_t> SharedSessionId(const BCommand& command) {
  // The size tells a missing or wrongly sized parameter from a real id, so session 0 remains a
  // valid answer.
  const auto [size, id] = command.GetParamUInt(oxhelper::BCommandParam::ChannelSessionId);
  if (size != 4) return std::nullopt;
  return id;
}

}  // namespace

InterProcessShared::InterProcessShared(std::uint32_t ownType, oxinterprocessbase::ClientEndpointCollaborators collaborators)
    : InterProcessBase(ownType, std::move(collaborators)) {}

InterProcessShared::~InterProcessShared() {
  // Clears the process-wide channel only while it is still this endpoint's; one registered later
  // by another endpoint stays in place.
  if (m_settingsChannel && GetUserSettingsChannel() == m_settingsChannel) SetUserSettingsChannel(nullptr);
}

void InterProcessShared::RegisterAsSettingsChannel() {
  // shared_from_this needs an owning shared_ptr, so this cannot run from the constructor: it would
  // throw std::bad_weak_ptr.
  m_settingsChannel = std::make_shared<SharedEndpointSettingsChannel>(
      std::static_pointer_cast<InterProcessShared>(shared_from_this()));
  SetUserSettingsChannel(m_settingsChannel);
}

// ---- received commands ------------------------------------------------------------------

void InterProcessShared::ProcessControlCommand(const CommandPtr& command) {
  switch (command->GetCommandType()) {
    case oxhelper::Control_InitIPC_Response:
      ReceivedInitIpcResponse(command);
      return;
    case oxhelper::Control_SettingValue:
      if (const auto settings = oxclientbase::GetClientSettingsInstance()) settings->ReceivedSetProperty(*command);
      return;
    case oxhelper::Control_62:
    case oxhelper::Control_NameCachePush: {
      const oxinterprocessbase::NameCacheProvider& provider = GetCollaborators().nameCache;
      // The provider is asked for each command, so a cache that appears later is picked up; until
      // then both name commands are dropped.
      const std::shared_ptr<oxinterprocessbase::INameCacheChannel> cache = provider ? provider() : nullptr;
      if (!cache) return;
      if (command->GetCommandType() == oxhelper::Control_62) {
        cache->HandleNameRequest(command);
      } else {
        cache->HandleNamePush(command);
      }
      return;
    }
    case oxhelper::Control_80:
      if (const auto secureNetwork = GetSecureNetwork()) secureNetwork->HandleBCmdCallback(command);
      return;
    default:
      InterProcessBase::ProcessControlCommand(command);
      return;
  }
}

void InterProcessShared::ProcessSessionCommand(const CommandPtr& command) {
  if (command->GetCommandType() != kSharedSessionPseudoSocketCommand) return;
  if (const std::optional<std::uint32_t> sessionId = SharedSessionId(*command)) SetPseudoSocketEnabled(command, *sessionId);
}

void InterProcessShared::ProcessStreamCommand(const CommandPtr& command) {
  const std::optional<std::uint32_t> sessionId = SharedSessionId(*command);
  if (!sessionId) return;
  // A command for a session without a pseudo socket is dropped silently.
  if (const auto socket = CPseudoSocket::Find(static_cast<std::int32_t>(*sessionId))) socket->Deliver(command);
}

void InterProcessShared::SetPseudoSocketEnabled(const CommandPtr& command, std::uint32_t sessionId) {
  // Only closes: a session without a pseudo socket is left alone and none is created. The flag
  // does not choose between two actions but is handed to Close.
  if (const auto socket = CPseudoSocket::Find(static_cast<std::int32_t>(sessionId))) {
    socket->Close(command->GetParamBool(kSharedPseudoSocketFlag).second);
  }
}

void InterProcessShared::ProcessWakeupCommand(const CommandPtr& command) {
  if (oxhelper::IsEditionMeetingApp() || oxhelper::IsEditionIn2_3()) return;
  if (command->GetCommandType() != kSharedWakeupType) {
    if (SharedLogs(100)) {
      oxhelper::LogFormatted(
          boost::wformat(L"Unknown WakeupCommand received: %1%") % static_cast<int>(command->GetCommandType()), 100);
    }
    return;
  }
  // Re-issues the wakeup as a control command for the service, with parameters 1 to 3 copied as
  // raw bytes under the same ids.
  oxhelper::Command<oxhelper::Control_Wakeup> wakeup(oxhelper::kControlCommandClass);
  for (std::uint8_t id : {1, 2, 3}) {
    const oxhelper::ByteArrayTuple value = command->GetParam(id);
    if (value.first == 0) {
      // AddParam keeps nothing of an empty input; the parameter is there, empty.
      wakeup.AddEmptyParam(id);
    } else {
      wakeup.AddParam(id, value.second.get(), value.first);
    }
  }
  std::shared_ptr<InterProcessBase> endpoint = GetSharedInstance();
  // Prefers the process-wide endpoint; this one sends the command itself only when none is set.
  if (!endpoint) endpoint = shared_from_this();
  endpoint->SendCommand(wakeup, kServiceType);
}

void InterProcessShared::OnIpcInitialized() {
  const ConnectorPtr connector = GetNetworkConnector();
  // Connections of other types leave the logger as it is.
  if (!connector || connector->GetConnectionType() != oxhelper::CProcessConnector::kConnectionTypeTcp) return;
  std::shared_ptr<oxhelper::ISettings> settings = GetSettings();
  // The endpoint's own settings win; the client-wide instance serves only when it has none.
  if (!settings) settings = oxclientbase::GetClientSettingsInstance();
  if (!settings) return;
  namespace GK = oxhelper::GlobalSettingsKeys;
  const std::shared_ptr<oxhelper::ILoggingSettingsTarget> logger = oxhelper::GetLoggingSettingsTarget();
  logger->SetLogDirectory(settings->GetString(GK::Log_Directory));
  // n mebibytes, computed in 64 bits; a size the logger cannot take is refused, not wrapped.
  const std::int64_t megabytes = settings->GetInt(GK::MaxLogFileSize);
  // Negative values become -1 before the shift, so the one range test below refuses them too. For
  // example 10 gives 10485760 and 4095 gives 4293918720, which fits, while 4096 gives 4294967296,
  // one more than 32 bits hold.
  const std::int64_t bytes = megabytes < 0 ? -1 : megabytes << kSharedMebibyteShift;
  if (bytes < 0 || bytes > std::numeric_limits<std::uint32_t>::max()) {
    if (SharedLogs(200)) {
      // Only the size is skipped; the remaining logging settings are still applied.
      oxhelper::LogFormatted(
          boost::wformat(L"InterProcessShared::OnIpcInitialized(): MaxLogFileSize %1% out of range, ignored") % megabytes,
          200);
    }
  } else {
    logger->SetMaxFileSize(static_cast<std::uint32_t>(bytes));
  }
  logger->SetSuspended(settings->GetBool(GK::Logging_Is_Paused));
  logger->SetLogLevel(settings->GetInt(GK::Log_Level));
  // Comes after directory, size, suspension and level, so that a logger switched on here already
  // works with them.
  logger->SetLoggerState(settings->GetBool(GK::Logging) ? 1 : 0);
  settings->ConnectLoggingSettings();
}

// ---- senders ---------------------------------------------------------------------------------

void InterProcessShared::ShowMessageBox(const std::wstring& textA, const std::wstring& textB) {
  oxhelper::Command<oxhelper::Control_MessageBox> box(oxhelper::kControlCommandClass);
  // The ids run against the argument order: textA goes out as parameter 3 and textB as parameter
  // 2.
  box.AddParamString(kSharedMessageBoxTextA, textA);
  box.AddParamString(kSharedMessageBoxTextB, textB);
  SendCommand(box, kSharedGuiProcess);
}

void InterProcessShared::SendStatistic(std::int32_t statisticId, BCommand& command) {
  // Changes the caller's command, so each statistic needs a command of its own; the senders below
  // build a new one per call.
  command.AddParamInt(kStatisticId, statisticId);
  SendCommand(command, kServiceType);
}

void InterProcessShared::SendGeneralStatistic(std::int32_t statisticId, bool value) {
  oxhelper::Command<oxhelper::Control_Statistic> statistic(oxhelper::kControlCommandClass);
  statistic.AddParamBool(kStatisticBool, value);
  SendStatistic(statisticId, statistic);
}

void InterProcessShared::SendGeneralStatistic(std::int32_t statisticId, std::int64_t value) {
  oxhelper::Command<oxhelper::Control_Statistic> statistic(oxhelper::kControlCommandClass);
  statistic.AddParamInt64(kStatisticInt64, value);
  SendStatistic(statisticId, statistic);
}

// Callers need a real std::wstring: a wide string literal would prefer the bool overload, because
// pointer to bool is a built-in conversion and ranks above constructing a string.
void InterProcessShared::SendGeneralStatistic(std::int32_t statisticId, const std::wstring& value) {
  oxhelper::Command<oxhelper::Control_Statistic> statistic(oxhelper::kControlCommandClass);
  statistic.AddParamString(kStatisticText, value);
  SendStatistic(statisticId, statistic);
}

void InterProcessShared::SendGeneralStatistic(std::int32_t statisticId, std::uint8_t value) {
  // The comparison yields a bool and so selects that overload; passing the byte itself would call
  // this function again without end. Only zero or non-zero survives: 7 is sent as true.
  SendGeneralStatistic(statisticId, value != 0);
}

void InterProcessShared::SendCommand(const std::shared_ptr<BCommand>& command, std::uint32_t processMask) {
  // Dereferencing selects the overload that takes a reference. The returned command id is
  // discarded, so the caller cannot tell a refused command from a sent one.
  if (command) SendCommand(*command, processMask);
}

}  // namespace oxshared
