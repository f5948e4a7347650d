#pragma once
// The partner's end of a remote-support set-up, scripted: the commands a
// supporter's program sends to the device on the remote-support stream, from
// the message order of the set-up read from the partner's side, and what the
// partner does with the device's answers. It shares nothing with the
// device's session or module-manager classes (only the command codec), so
// that a fault of theirs is not mirrored here. Every command it sends or
// receives is recorded, in order.
//
// Order and timing, as inferred (the partner waits for each awaited answer,
// at most `wait`, before it goes on; what it receives meanwhile is kept):
//   RS 1 {1: version, 2: flags}                 awaits RS 2
//   [version 2, access controls first: RS 58]
//   RS 3 {1: the discovery list}                 awaits RS 4
//   [version 2: RS 58 {0: type, 1-11: items}]    awaits the device's RS 58
//                                                awaits RS 5 (after RS 16)
//   RS 6 (248: its participant)
//   RS 7 {1: types, 2: flags}                    awaits RS 8
//   RS 9 {1: the types RS 8 subscribed}          awaits RS 50
//   RS 61 {1: item, 2: 30} per item asked        awaits RS 62 each
//   RS 10 {1: types}                             awaits RS 11
//   RS 12 {1: 1}                                 awaits RS 13, then RS 15
// An RS 61 of the device is answered at once with RS 62 {1: item, 2: the
// scripted answer, 3: 1 when no}. Without a chosen list RS 7 subscribes the
// common modules of RS 4 (type 0 left out) with their flags.
//
// After the set-up, the partner uses the modules it subscribed:
//   RS 20 {1: module type}                       awaits RS 21 {1: type, 2: provided}
//   RS 22 {1: module type, 2: wanted values}     awaits RS 23 {1: type, 2: accepted}
//   RS 18                                        a nudge; nothing is answered
//   RS 34                                        the running processes: RS 35 {1: 1, 4: all}
//                                                on stream 18, later RS 33 {1: added, 3: gone}
//   RS 57                                        the last monitoring values again, each an
//                                                RS 17 {1: [record]} on stream 16
//   class 4 type 6 {0: text} (248: itself)       a chat message, either way
//   class 4 type 11 {0: text}                    its clipboard text
//   class 4 type 11 {0: text} on stream 1        the clipboard transceiver's text, either
//                                                way (the private stream to the other)
//   RS 42 Wi-Fi, 51 e-mail, 53 Exchange          a configuration operation: {1: operation
//     {1: op, 2: identifier, 3: document}        (102 adds), 2: identifier (UTF-16LE),
//                                                3: the JSON document (UTF-8)}; answered by
//                                                RS 43, 52, 54 {1: result, 4: identifier,
//                                                5: op} on the configuration stream (19)
//   RS 55 {1: identifier, 2: profile}            a finished configuration profile; answered
//                                                by RS 56 {1: result, 4: identifier} on 19
//   RS 48                                        asks for a screenshot; later RS 49
//                                                {1: 1 a PNG follows, 2 none; 4: the PNG,
//                                                5: 2, 6: width, 7: height}
//
// Switches: the version and flags of RS 1 (0x10 asks for a module profile
// code, 0x08 for access by confirmation), RS 58 first, no RS 6, the lists of
// RS 3, 7 and 10, the items asked and the answers to the device's RS 61, and
// silence after any step.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "tests/peers/partner/RsStreamTransport.h"

namespace oxtest::peers {

class RsPartnerScript {
 public:
  // The steps, in order; the script falls silent after the one named in `stopAfter`.
  enum class Step {
    RequestSession,
    Discovery,
    SetupComplete,
    Subscription,
    Confirmation,
    Questions,
    Unsubscription,
    End,
  };

  struct Options {
    std::int32_t version = 2;
    std::uint64_t flags = 0x10;
    bool accessControlsFirst = false;
    // RS 58: parameter 0 the profile type, 1 to 11 the items.
    std::map<std::uint8_t, std::int32_t> accessControls = {{0, 0}};
    std::vector<std::int32_t> discover = {-1};
    bool setupCompleteResponse = true;
    // RS 7's lists; none: the common modules of RS 4 with their flags.
    std::optional<std::vector<std::int32_t>> subscribe;
    std::optional<std::vector<std::int64_t>> subscribeFlags;
    // The access items it asks the device about (RS 61).
    std::vector<std::int32_t> askConfirmation;
    // Its answers to the device's RS 61 by item (no when not listed).
    std::map<std::int32_t, bool> confirmationAnswers;
    std::vector<std::int32_t> unsubscribe;
    bool teardown = true;
    Step stopAfter = Step::End;
    // Its participant, sent in RS 6's parameter 248 when valid.
    oxhelper::ParticipantIdentifier self;
    // The device: the clipboard transceiver's commands are addressed to it.
    oxhelper::ParticipantIdentifier device;
    std::chrono::milliseconds wait{10000};
  };

  struct Record {
    bool sent = false;
    oxhelper::BCommand command;
    // A received command's stream type, when the transport tells it.
    std::optional<std::int32_t> streamType;
  };

  RsPartnerScript(RsStreamTransport& transport, Options options);

  // Plays the script; false when an awaited answer did not come (Failure says which).
  bool Run();
  // Takes what the device still sends until nothing comes within `wait`.
  void Collect();

  // The provided-feature negotiation of a module: the values of the answer's
  // list (none when no answer came, with Failure saying so).
  std::optional<std::vector<std::int32_t>> DiscoverProvidedFeatures(std::int32_t moduleType);
  std::optional<std::vector<std::int32_t>> RequestProvidedFeatures(std::int32_t moduleType,
                                                                   const std::vector<std::int32_t>& values);
  bool Nudge();
  // A configuration operation of the Wi-Fi, e-mail or Exchange module (RS
  // 42, 51, 53); each part is left out when none. The answer (RS 43, 52, 54)
  // on the configuration stream: AwaitConfigurationResponse.
  enum class ConfigurationModule : std::uint8_t { Wifi = 42, Email = 51, Exchange = 53 };
  struct ConfigurationOperation {
    std::optional<std::int32_t> operation;
    std::optional<std::wstring> identifier;
    std::optional<std::string> document;
  };
  bool SendConfigurationOperation(ConfigurationModule module, const ConfigurationOperation& operation);
  std::optional<oxhelper::BCommand> AwaitConfigurationResponse(ConfigurationModule module);
  // A finished profile (RS 55; the identifier left out when none); its
  // answer (RS 56) on the configuration stream.
  bool SendMobileConfiguration(const std::optional<std::wstring>& identifier, const std::string& profile);
  std::optional<oxhelper::BCommand> AwaitMobileConfigurationResponse();
  bool SendChatMessage(const std::wstring& text);
  bool SendClipboardText(const std::wstring& text);
  // The clipboard transceiver's command: class 4 type 11 with the text as
  // parameter 0 (UTF-16LE, terminator) on the private stream (type 1) to the
  // device (Options::device).
  bool SendTransceiverClipboardText(const std::wstring& text);
  // The text of the device's next clipboard command (class 4 type 11); none
  // when none came within `wait` (the script's wait when none is given).
  std::optional<std::wstring> AwaitTransceiverClipboardText(std::optional<std::chrono::milliseconds> wait = std::nullopt);
  // The text of the device's next chat message; none when none came within
  // `wait` of silence (the script's wait when none is given).
  std::optional<std::wstring> AwaitChatMessage(std::optional<std::chrono::milliseconds> wait = std::nullopt);
  // The monitoring and running-processes modules' requests (RS 57, RS 34):
  // nothing is awaited.
  bool RequestAllLastMonitorData();
  bool RequestRunningProcesses();
  // The device's next monitoring value (RS 17) on its monitoring stream (16),
  // its full process list (RS 35) and process change (RS 33) on its
  // processes stream (18); none when none came, or it came on another stream
  // (Failure says so).
  std::optional<oxhelper::BCommand> AwaitMonitorData();
  std::optional<oxhelper::BCommand> AwaitRunningProcesses();
  std::optional<oxhelper::BCommand> AwaitProcessStateUpdate();
  bool RequestScreenshot();
  // The device's answer to a screenshot request, as read from RS 49.
  struct Screenshot {
    std::int32_t result = 0;
    std::vector<std::uint8_t> png;
    std::optional<std::int32_t> format;
    std::optional<std::int32_t> width;
    std::optional<std::int32_t> height;
  };
  // The device's next RS 49; none when none came (Failure says so).
  std::optional<Screenshot> AwaitScreenshot();
  // The end after the set-up (RS 12, RS 13, RS 15), for a script stopped before it.
  bool End();

  // The device's next command of the class and type, taken once (what the
  // script took already counts); none when none came within the script's wait.
  std::optional<oxhelper::BCommand> AwaitCommand(std::uint8_t commandClass, std::uint8_t type) {
    return Await(type, commandClass);
  }

  std::vector<Record> Records() const { return m_records; }
  // The device's commands of a type, in order.
  std::vector<oxhelper::BCommand> ReceivedOf(std::uint8_t type) const;
  std::vector<int> ReceivedTypes() const;
  const std::string& Failure() const { return m_failure; }

 private:
  bool Send(oxhelper::BCommand command);
  // The next command of the type (of class 12, or of the class given) the
  // device sent, taken once.
  std::optional<oxhelper::BCommand> Await(std::uint8_t type, std::uint8_t commandClass = 12,
                                          std::optional<std::chrono::milliseconds> wait = std::nullopt);
  // The next RS command of the type, which must have come on the stream type.
  std::optional<oxhelper::BCommand> AwaitOnStream(std::uint8_t type, std::int32_t streamType);
  std::optional<std::vector<std::int32_t>> FeatureExchange(std::uint8_t type, std::int32_t moduleType,
                                                           const std::vector<std::int32_t>* values);
  void Take(const oxhelper::BCommand& command);
  void SendAccessControls();

  RsStreamTransport& m_transport;
  const Options m_options;
  std::vector<Record> m_records;
  // The stream type of the command Await returned last.
  std::optional<std::int32_t> m_awaitedStreamType;
  // Received commands not awaited yet (indices into m_records).
  std::vector<std::size_t> m_unclaimed;
  std::string m_failure;
};

}  // namespace oxtest::peers
