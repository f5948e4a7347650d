/*
 * Binds the general configuration hub to one channel endpoint and one session. The two
 * decision-data operations resolve the session first and hand it to the base's Internal variants,
 * while SendToConfigurationHandler is the way out to the channel and stamps the sender on the
 * command. Endpoint and session are looked up anew on each call and not cached, so a change of
 * either takes effect with the next command.
 */
#include "ipc/InterProcessConfigurationHub.h"

#include <boost/format.hpp>

#include <utility>

#include "core/runtime/Logging.h"
#include "core/runtime/ProcessQueries.h"
#include "ipc/InterProcessBase.h"
#include "platform/UserInfo.h"

namespace oxconfiguration {

namespace {

namespace CC = ConfigurationCommand;

// The network side's process type.
constexpr std::uint32_t kNetworkSide = 1;
// A value of a type no decision data have: the hub logs and the controller skips it.
constexpr std::uint32_t kUnsupportedType = 0;

bool GuiHubLogs(int level) { return oxhelper::GetLogLevel() <= level; }

}  // namespace

InterProcessConfigurationHub::InterProcessConfigurationHub(EndpointProvider endpoint, SessionProvider session)
    : m_endpoint(std::move(endpoint)), m_session(std::move(session)) {}

InterProcessConfigurationHub::~InterProcessConfigurationHub() = default;

std::shared_ptr<oxinterprocessbase::InterProcessBase> InterProcessConfigurationHub::Endpoint() const {
  // A provider that is set decides alone: when it returns null there is no fallback to the shared
  // instance.
  return m_endpoint ? m_endpoint() : oxinterprocessbase::InterProcessBase::GetSharedInstance();
}

std::int32_t InterProcessConfigurationHub::OwnSession() const {
  // The session the endpoint announces on the channel.
  return m_session ? m_session() : oxplatform::GetUserId();
}

void InterProcessConfigurationHub::HandleIPCResponse(const oxinterprocessbase::ChannelCommandPtr& command) {
  if (command) ConfigurationHub::HandleIPCResponse(*command);
}

void InterProcessConfigurationHub::HandleIPCConnect() { ConfigurationHub::HandleIPCConnect(); }

void InterProcessConfigurationHub::SetDecisionDataValue(const std::map<std::int32_t, SettingsValue>& values) {
  DecisionData data;
  for (const auto& [key, value] : values) {
    // Keys are unsigned in DecisionData; without this test -1 would be stored under 4294967295.
    if (key < 0) continue;
    DecisionDataValue entry;
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
      // A negative number keeps its bit pattern, so -1 travels as 4294967295.
      entry = DecisionDataValue::Integer(static_cast<std::uint32_t>(*number));
    } else if (const auto* text = std::get_if<std::wstring>(&value)) {
      entry = DecisionDataValue::Text(*text);
    } else {
      // The entry is still stored, so that the key reaches the hub and its refusal gets logged.
      entry.type = kUnsupportedType;
    }
    data[static_cast<std::uint32_t>(key)] = std::move(entry);
  }
  // The argument's type selects the DecisionData overload, which makes the session check.
  SetDecisionDataValue(data);
}

void InterProcessConfigurationHub::SetDecisionDataValue(const DecisionData& data) {
  const std::int32_t session = OwnSession();
  // Must come before the cast below, which would turn a session of -1 into the ordinary-looking
  // 4294967295.
  if (session == oxhelper::kInvalidSessionId) {
    if (GuiHubLogs(300)) {
      oxhelper::LogText(L"InterProcessConfigurationHub::SetDecisionDataValue(): Could not get own SessionID", 300);
    }
    return;
  }
  SetDecisionDataValueInternal(data, static_cast<std::uint32_t>(session));
}

void InterProcessConfigurationHub::ClearDecisionDataValue(const std::vector<std::uint32_t>& keys) {
  const std::int32_t session = OwnSession();
  if (session == oxhelper::kInvalidSessionId) {
    if (GuiHubLogs(300)) {
      oxhelper::LogText(L"InterProcessConfigurationHub::ClearDecisionDataValue(): Could not get own SessionID", 300);
    }
    return;
  }
  ClearDecisionDataValueInternal(keys, static_cast<std::uint32_t>(session));
}

void InterProcessConfigurationHub::SendToConfigurationHandler(const CommandPtr& command, ReplyCallback reply) {
  if (!command) return;
  const std::shared_ptr<oxinterprocessbase::InterProcessBase> endpoint = Endpoint();
  if (!endpoint) {
    if (GuiHubLogs(100)) {
      oxhelper::LogFormatted(boost::wformat(L"InterProcessConfigurationHub::SendToConfigurationHandler(): IPC not "
                                            L"available, could not send command: %1%") %
                                 command->ToString(),
                             100);
    }
    return;
  }
  const std::int32_t session = OwnSession();
  if (session == oxhelper::kInvalidSessionId) {
    if (GuiHubLogs(300)) {
      oxhelper::LogText(L"InterProcessConfigurationHub::SendToConfigurationHandler(): Could not get own SessionID", 300);
    }
    return;
  }
  // Written into the caller's own command, and only after both checks, so a command dropped above
  // comes back unchanged.
  command->AddParamUInt(CC::kParamProcessType, endpoint->GetOwnType());
  command->AddParamUInt(CC::kParamSession, static_cast<std::uint32_t>(session));
  // Stays empty without a reply function, which tells SendCommand to await no answer. A wrapper
  // around an empty function would be registered and then throw when called.
  oxinterprocessbase::InterProcessBase::ReplyCallback callback;
  if (reply) {
    callback = [reply = std::move(reply)](const oxhelper::BCommand& answer, oxclientbase::CBCommandCallback::ECallbackResult result) {
      reply(answer, static_cast<int>(result));
    };
  }
  // No time-out is passed, so the default of 0 applies and a reply callback waits without limit
  // for its answer.
  endpoint->SendCommand(*command, kNetworkSide, std::move(callback));
}

}  // namespace oxconfiguration
