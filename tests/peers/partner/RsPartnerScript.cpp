/*
 * Plays the partner's side of a remote-support session against a device, over a transport handed
 * in by the caller. Outgoing commands pass through Send and incoming ones through Take, and both
 * append to one shared record list that the Received queries read later. Await claims received
 * commands from a list of indexes into those records, so replies may arrive earlier than the
 * script asks for them. Run walks the handshake in a fixed order and can stop after a chosen step,
 * while the module methods reuse the same Send and Await path. When a send or a wait fails, the
 * reason is left in m_failure.
 */
#include "tests/peers/partner/RsPartnerScript.h"

#include <string>
#include <utility>

namespace oxtest::peers {
namespace {

using oxhelper::BCommand;

constexpr std::uint8_t kRemoteSupportClass = 12;
// Type numbers are reused between command classes: type 6 is the setup-complete response in the
// remote-support class and a chat message in this one. A command is therefore identified by class
// and type together.
constexpr std::uint8_t kScriptStreamClass = 4;
constexpr std::int32_t kConfirmationSeconds = 30;
// Remote-support commands of the modules.
constexpr std::uint8_t kNudge = 18;
constexpr std::uint8_t kDiscoverProvidedFeatures = 20;
constexpr std::uint8_t kRequestProvidedFeatures = 22;
constexpr std::uint8_t kMonitorData = 17;
constexpr std::uint8_t kProcessStateUpdate = 33;
constexpr std::uint8_t kRequestRunningProcesses = 34;
constexpr std::uint8_t kRunningProcesses = 35;
constexpr std::uint8_t kRequestAllLastMonitorData = 57;
// The device's module streams of the monitoring and running-processes modules.
constexpr std::int32_t kMonitoringStream = 16;
constexpr std::int32_t kProcessesStream = 18;
// The configuration modules' stream, and the finished profile's command.
constexpr std::int32_t kConfigurationStream = 19;
constexpr std::uint8_t kMobileConfiguration = 55;
// The screenshot module's stream.
constexpr std::int32_t kScreenshotStream = 21;
constexpr std::uint8_t kRequestScreenshot = 48;
constexpr std::uint8_t kRequestScreenshotResponse = 49;
// Stream commands of the chat and clipboard modules.
constexpr std::uint8_t kScriptChatMessage = 6;
constexpr std::uint8_t kScriptClipboardText = 11;
// The private stream to a participant: the clipboard transceiver's commands.
constexpr std::uint32_t kScriptPrivateStream = 1;

BCommand Rs(std::uint8_t type) {
  BCommand command(type);
  command.SetCommandClass(kRemoteSupportClass);
  return command;
}

BCommand StreamCommand(std::uint8_t type) {
  BCommand command(type);
  command.SetCommandClass(kScriptStreamClass);
  return command;
}

}  // namespace

RsPartnerScript::RsPartnerScript(RsStreamTransport& transport, Options options)
    : m_transport(transport), m_options(std::move(options)) {}

// Records the command before handing it to the transport, so a failed send also shows up in
// m_records as sent. Sent records carry no stream type.
bool RsPartnerScript::Send(BCommand command) {
  m_records.push_back({true, command, std::nullopt});
  if (m_transport.Send(command)) return true;
  m_failure = "RS " + std::to_string(command.GetCommandType()) + " could not be sent";
  return false;
}

// Every received command must come through here, directly after the Receive that delivered it,
// because the stream type is asked of the transport and stored with the record. Commands are filed
// as unclaimed even when they are answered at once.
void RsPartnerScript::Take(const BCommand& command) {
  m_records.push_back({false, command, m_transport.LastStreamType()});
  // The index is taken before the reply below is sent, since Send appends a record of its own and
  // would shift size() - 1. Indexes stay valid when m_records grows, which pointers or iterators
  // would not.
  m_unclaimed.push_back(m_records.size() - 1);
  if (command.GetCommandClass() != kRemoteSupportClass || command.GetCommandType() != 61) return;
  // The device asks about an access item: answered at once, as scripted.
  const auto [found, value] = command.GetParamInt(1);
  // A question without parameter 1 is treated as item -1, and that number is also echoed in the
  // reply.
  const std::int32_t item = found != 0 ? value : -1;
  const auto answer = m_options.confirmationAnswers.find(item);
  // An item with no scripted answer is refused. Only a refusal carries parameter 3.
  const bool yes = answer != m_options.confirmationAnswers.end() && answer->second;
  BCommand reply = Rs(62);
  reply.AddParamInt(1, item);
  reply.AddParamBool(2, yes);
  if (!yes) reply.AddParamInt(3, 1);
  Send(std::move(reply));
}

// Returns the oldest unclaimed command of this class and type, reading from the transport until
// one turns up. Commands that do not match stay unclaimed for a later call: if 5 arrives before
// 58, Await(58) leaves 5 in place and the following Await(5) finds it without receiving. The wait
// applies to each Receive, not to the whole call, so every unrelated command restarts it.
std::optional<BCommand> RsPartnerScript::Await(std::uint8_t type, std::uint8_t commandClass,
                                               std::optional<std::chrono::milliseconds> wait) {
  const auto claim = [&]() -> std::optional<BCommand> {
    for (auto it = m_unclaimed.begin(); it != m_unclaimed.end(); ++it) {
      const BCommand& command = m_records[*it].command;
      if (command.GetCommandClass() == commandClass && command.GetCommandType() == type) {
        // Copied out because a later push into m_records may reallocate and leave a reference
        // dangling. The stream type is likewise read before the erase invalidates the iterator.
        BCommand found = command;
        m_awaitedStreamType = m_records[*it].streamType;
        m_unclaimed.erase(it);
        return found;
      }
    }
    return std::nullopt;
  };
  if (auto found = claim()) return found;
  while (std::optional<BCommand> next = m_transport.Receive(wait.value_or(m_options.wait))) {
    Take(*next);
    if (auto found = claim()) return found;
  }
  m_failure = (commandClass == kRemoteSupportClass ? "no RS " : "no stream command ") + std::to_string(type) + " came";
  return std::nullopt;
}

// Drains the transport until one full wait passes with nothing received. The commands remain
// unclaimed, so a later Await can still pick them up.
void RsPartnerScript::Collect() {
  while (std::optional<BCommand> next = m_transport.Receive(m_options.wait)) Take(*next);
}

// Each configured id is used directly as the parameter number, with its value as the integer.
void RsPartnerScript::SendAccessControls() {
  BCommand profile = Rs(58);
  for (const auto& [id, value] : m_options.accessControls) profile.AddParamInt(id, value);
  Send(std::move(profile));
}

// Runs the session as request, discovery, setup, subscription, confirmation, questions,
// unsubscription and teardown. Stopping at the step named by stopAfter counts as success; false
// means that a send checked here failed or an expected answer did not come.
bool RsPartnerScript::Run() {
  const bool version2 = m_options.version >= 2;
  BCommand request = Rs(1);
  request.AddParamInt(1, m_options.version);
  request.AddParamUInt64(2, m_options.flags);
  if (!Send(std::move(request))) return false;
  if (m_options.stopAfter == Step::RequestSession) return true;
  if (!Await(2)) return false;

  // From version 2 on, the access controls go out either before the discovery or after its answer,
  // so that both orders can be scripted. Either way the device's own 58 is awaited further down;
  // below version 2 neither happens.
  if (version2 && m_options.accessControlsFirst) SendAccessControls();
  BCommand discover = Rs(3);
  discover.AddParamVectorOfInt(1, m_options.discover);
  if (!Send(std::move(discover))) return false;
  const std::optional<BCommand> offered = Await(4);
  if (!offered) return false;
  if (version2 && !m_options.accessControlsFirst) SendAccessControls();
  if (m_options.stopAfter == Step::Discovery) return true;
  if (version2 && !Await(58)) return false;
  if (!Await(5)) return false;

  // With the response switched off, 6 is simply left out and the script carries on with the
  // subscription.
  if (m_options.setupCompleteResponse) {
    BCommand response = Rs(6);
    if (m_options.self.IsValid()) response.SetSourceParticipant(m_options.self);
    if (!Send(std::move(response))) return false;
  }
  if (m_options.stopAfter == Step::SetupComplete) return true;

  std::vector<std::int32_t> types;
  std::vector<std::int64_t> flags;
  if (m_options.subscribe) {
    types = *m_options.subscribe;
    // Without explicit flags each type gets flag 1, so types {3, 5} are sent with flags {1, 1}.
    flags = m_options.subscribeFlags.value_or(std::vector<std::int64_t>(types.size(), 1));
  } else {
    const std::vector<std::int32_t> offeredTypes = offered->GetParamVectorOfInt(1).second;
    const std::vector<std::int64_t> offeredFlags = offered->GetParamVectorOfINT64(2).second;
    // Types and flags are paired by position, up to the shorter list, and type 0 is skipped.
    // Offered types {0, 4, 7} with flags {9, 1} give just type 4 with flag 1: the first is zero
    // and the third has no flag.
    for (std::size_t i = 0; i < offeredTypes.size() && i < offeredFlags.size(); ++i) {
      if (offeredTypes[i] == 0) continue;
      types.push_back(offeredTypes[i]);
      flags.push_back(offeredFlags[i]);
    }
  }
  std::vector<std::int32_t> subscribed;
  // With no types to ask for, neither 7 nor the wait for 8 takes place, and the confirmation below
  // is skipped as well because subscribed stays empty.
  if (!types.empty()) {
    BCommand subscribe = Rs(7);
    subscribe.AddParamVectorOfInt(1, types);
    subscribe.AddParamVectorOfINT64(2, flags);
    if (!Send(std::move(subscribe))) return false;
    const std::optional<BCommand> answer = Await(8);
    if (!answer) return false;
    // Only what the device granted is confirmed later, not what was requested. Zero entries in the
    // answer are dropped.
    for (std::int32_t type : answer->GetParamVectorOfInt(1).second) {
      if (type != 0) subscribed.push_back(type);
    }
  }
  if (m_options.stopAfter == Step::Subscription) return true;

  if (!subscribed.empty()) {
    BCommand confirm = Rs(9);
    confirm.AddParamVectorOfInt(1, subscribed);
    if (!Send(std::move(confirm)) || !Await(50)) return false;
  }
  if (m_options.stopAfter == Step::Confirmation) return true;

  // Questions go one at a time, each waiting for its 62 before the next is sent. A 61 from the
  // device that arrives meanwhile is still answered, by Take.
  for (std::int32_t item : m_options.askConfirmation) {
    BCommand ask = Rs(61);
    ask.AddParamInt(1, item);
    ask.AddParamInt(2, kConfirmationSeconds);
    if (!Send(std::move(ask)) || !Await(62)) return false;
  }
  if (m_options.stopAfter == Step::Questions) return true;

  if (!m_options.unsubscribe.empty()) {
    BCommand unsubscribe = Rs(10);
    unsubscribe.AddParamVectorOfInt(1, m_options.unsubscribe);
    if (!Send(std::move(unsubscribe)) || !Await(11)) return false;
  }
  if (m_options.stopAfter == Step::Unsubscription || !m_options.teardown) return true;
  return End();
}

// The closing 15 is sent only once the device has answered the teardown with 13, and nothing is
// awaited after it.
bool RsPartnerScript::End() {
  BCommand teardown = Rs(12);
  teardown.AddParamInt(1, 1);
  if (!Send(std::move(teardown)) || !Await(13)) return false;
  return Send(Rs(15));
}

// Relies on the answer's type being the request's type plus one: 20 is answered by 21 and 22 by
// 23. Null or empty values leave parameter 2 out altogether. An empty vector in the result means
// that the answer listed nothing, while nullopt means that the exchange failed, including an
// answer for a different module.
std::optional<std::vector<std::int32_t>> RsPartnerScript::FeatureExchange(std::uint8_t type, std::int32_t moduleType,
                                                                          const std::vector<std::int32_t>* values) {
  BCommand command = Rs(type);
  command.AddParamInt(1, moduleType);
  if (values && !values->empty()) command.AddParamVectorOfInt(2, *values);
  if (!Send(std::move(command))) return std::nullopt;
  const std::optional<BCommand> answer = Await(static_cast<std::uint8_t>(type + 1));
  if (!answer) return std::nullopt;
  if (answer->GetParamInt(1).second != moduleType) {
    m_failure = "RS " + std::to_string(type + 1) + " names another module";
    return std::nullopt;
  }
  return answer->GetParamVectorOfInt(2).second;
}

std::optional<std::vector<std::int32_t>> RsPartnerScript::DiscoverProvidedFeatures(std::int32_t moduleType) {
  return FeatureExchange(kDiscoverProvidedFeatures, moduleType, nullptr);
}

std::optional<std::vector<std::int32_t>> RsPartnerScript::RequestProvidedFeatures(
    std::int32_t moduleType, const std::vector<std::int32_t>& values) {
  return FeatureExchange(kRequestProvidedFeatures, moduleType, &values);
}

bool RsPartnerScript::Nudge() { return Send(Rs(kNudge)); }

// The enumerator's numeric value is itself the command type. Fields that are not set are omitted
// rather than sent empty, so incomplete operations can be scripted too.
bool RsPartnerScript::SendConfigurationOperation(ConfigurationModule module,
                                                 const ConfigurationOperation& operation) {
  BCommand command = Rs(static_cast<std::uint8_t>(module));
  if (operation.operation) command.AddParamInt(1, *operation.operation);
  if (operation.identifier) command.AddParamString(2, *operation.identifier);
  if (operation.document) command.AddParamStringA(3, *operation.document);
  if (m_options.self.IsValid()) command.SetSourceParticipant(m_options.self);
  return Send(std::move(command));
}

std::optional<BCommand> RsPartnerScript::AwaitConfigurationResponse(ConfigurationModule module) {
  // The sum is computed as int and has to be narrowed back to the command type; as with the
  // feature exchange, the response is the request's number plus one.
  return AwaitOnStream(static_cast<std::uint8_t>(static_cast<std::uint8_t>(module) + 1), kConfigurationStream);
}

bool RsPartnerScript::SendMobileConfiguration(const std::optional<std::wstring>& identifier,
                                              const std::string& profile) {
  BCommand command = Rs(kMobileConfiguration);
  if (identifier) command.AddParamString(1, *identifier);
  command.AddParamStringA(2, profile);
  if (m_options.self.IsValid()) command.SetSourceParticipant(m_options.self);
  return Send(std::move(command));
}

std::optional<BCommand> RsPartnerScript::AwaitMobileConfigurationResponse() {
  // The response type is 55 + 1 = 56.
  return AwaitOnStream(kMobileConfiguration + 1, kConfigurationStream);
}

// The text travels as parameter 0, where the remote-support commands here start at 1.
bool RsPartnerScript::SendChatMessage(const std::wstring& text) {
  BCommand message = StreamCommand(kScriptChatMessage);
  message.AddParamString(0, text);
  if (m_options.self.IsValid()) message.SetSourceParticipant(m_options.self);
  return Send(std::move(message));
}

bool RsPartnerScript::SendClipboardText(const std::wstring& text) {
  BCommand clipboard = StreamCommand(kScriptClipboardText);
  clipboard.AddParamString(0, text);
  if (m_options.self.IsValid()) clipboard.SetSourceParticipant(m_options.self);
  return Send(std::move(clipboard));
}

// Differs from SendClipboardText in being addressed: it names the private stream type and the
// device as target participant.
bool RsPartnerScript::SendTransceiverClipboardText(const std::wstring& text) {
  BCommand clipboard = StreamCommand(kScriptClipboardText);
  clipboard.AddParamString(0, text);
  clipboard.SetStreamType(kScriptPrivateStream);
  clipboard.SetTargetParticipant(m_options.device);
  if (m_options.self.IsValid()) clipboard.SetSourceParticipant(m_options.self);
  return Send(std::move(clipboard));
}

// Matches by class and type only and does not check the stream type, so a clipboard text from any
// stream satisfies it. A given wait replaces the configured one for this call.
std::optional<std::wstring> RsPartnerScript::AwaitTransceiverClipboardText(
    std::optional<std::chrono::milliseconds> wait) {
  const std::optional<BCommand> clipboard = Await(kScriptClipboardText, kScriptStreamClass, wait);
  if (!clipboard) return std::nullopt;
  return clipboard->GetParamString(0).second;
}

std::optional<std::wstring> RsPartnerScript::AwaitChatMessage(std::optional<std::chrono::milliseconds> wait) {
  const std::optional<BCommand> message = Await(kScriptChatMessage, kScriptStreamClass, wait);
  if (!message) return std::nullopt;
  return message->GetParamString(0).second;
}

bool RsPartnerScript::RequestAllLastMonitorData() { return Send(Rs(kRequestAllLastMonitorData)); }

bool RsPartnerScript::RequestRunningProcesses() { return Send(Rs(kRequestRunningProcesses)); }

// Also checks the stream type that Await noted for the claimed command. A command on the wrong
// stream is already claimed by then, so a repeated call looks for the next one, though the record
// remains in m_records. An unknown stream type counts as a mismatch.
std::optional<BCommand> RsPartnerScript::AwaitOnStream(std::uint8_t type, std::int32_t streamType) {
  std::optional<BCommand> command = Await(type);
  if (!command) return std::nullopt;
  if (m_awaitedStreamType != streamType) {
    m_failure = "RS " + std::to_string(type) + " came on stream type " +
                (m_awaitedStreamType ? std::to_string(*m_awaitedStreamType) : std::string("unknown")) + ", not " +
                std::to_string(streamType);
    return std::nullopt;
  }
  return command;
}

std::optional<BCommand> RsPartnerScript::AwaitMonitorData() { return AwaitOnStream(kMonitorData, kMonitoringStream); }

std::optional<BCommand> RsPartnerScript::AwaitRunningProcesses() {
  return AwaitOnStream(kRunningProcesses, kProcessesStream);
}

std::optional<BCommand> RsPartnerScript::AwaitProcessStateUpdate() {
  return AwaitOnStream(kProcessStateUpdate, kProcessesStream);
}

bool RsPartnerScript::RequestScreenshot() { return Send(Rs(kRequestScreenshot)); }

// Parameters 5 to 7 stay empty when the device leaves them out, but a missing result reads as 0
// and cannot be told from a sent 0.
std::optional<RsPartnerScript::Screenshot> RsPartnerScript::AwaitScreenshot() {
  const std::optional<BCommand> answer = AwaitOnStream(kRequestScreenshotResponse, kScreenshotStream);
  if (!answer) return std::nullopt;
  const auto optionalInt = [&](std::uint8_t id) -> std::optional<std::int32_t> {
    const auto [found, value] = answer->GetParamInt(id);
    return found != 0 ? std::optional<std::int32_t>(value) : std::nullopt;
  };
  Screenshot screenshot;
  screenshot.result = optionalInt(1).value_or(0);
  const oxhelper::ByteArrayTuple png = answer->GetParam(4);
  // The tuple holds the byte count first and the buffer second; with a zero count or a null buffer
  // the image stays empty.
  if (png.first != 0 && png.second) screenshot.png.assign(png.second.get(), png.second.get() + png.first);
  screenshot.format = optionalInt(5);
  screenshot.width = optionalInt(6);
  screenshot.height = optionalInt(7);
  return screenshot;
}

// Looks at everything received, claimed or not, in order of arrival. It compares the type alone,
// so asking for 6 returns commands of either class with that number.
std::vector<BCommand> RsPartnerScript::ReceivedOf(std::uint8_t type) const {
  std::vector<BCommand> found;
  for (const Record& record : m_records) {
    if (!record.sent && record.command.GetCommandType() == type) found.push_back(record.command);
  }
  return found;
}

// Like ReceivedOf this ignores claims and classes, giving the full arrival order with repeats
// kept.
std::vector<int> RsPartnerScript::ReceivedTypes() const {
  std::vector<int> types;
  for (const Record& record : m_records) {
    if (!record.sent) types.push_back(record.command.GetCommandType());
  }
  return types;
}

}  // namespace oxtest::peers
