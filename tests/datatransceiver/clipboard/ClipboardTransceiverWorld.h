/*
 * Puts a real clipboard transceiver between recording ends, so a test can feed it joins and
 * commands and read what it sends. The constructor makes the controller first, then fills the
 * session options, and last builds the transceiver, which gets at the controller and settings
 * through callbacks into this world. Outgoing commands end up in the socket's list, while the
 * pasteboard and the clock come from the base world. Teardown runs the other way: the transceiver
 * goes first, and the base then shuts the controller down.
 */
#pragma once
// The clipboard transceiver of a session whose socket keeps what it is given,
// on the controller of ClipboardControllerWorld, with user settings of the
// test's own ("ClipboardSync" on unless told otherwise).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/settings/UserSettings.h"
#include "core/settings/UserSettingsKeys.h"
#include "datatransceiver/ITransferSession.h"
#include "datatransceiver/ITransferSocket.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/clipboard/DataTransceiverClipboard.h"
#include "datatransceiver/clipboard/DataTransceiverInstanceClipboardBase.h"
#include "tests/datatransceiver/clipboard/ClipboardControllerWorld.h"

namespace oxtest::datatransceiver::clipboard {

class ClipboardTransferSession : public oxdatatransceiver::ITransferSession {
 public:
  bool PartnerSupportsMeetingCommands() const override { return true; }
  std::shared_ptr<oxshared::ICommonParticipantManager> GetParticipantManager() const override { return nullptr; }
  std::int32_t GetConnectionType() const override { return connectionType; }
  // Read again at each GetConnectionType call, so a test may change it after the session has been
  // handed over.
  std::int32_t connectionType = 9;
};

class ClipboardTransferSocket : public oxdatatransceiver::ITransferSocket {
 public:
  struct Sent {
    oxhelper::BCommand command;
    std::int32_t priorityClass;
    std::uint32_t processTypes;
  };
  // Stores the command with its priority class and process types and reports 1, whatever
  // `connected` says. The reply callback is dropped, so a test that needs a reply has to deliver
  // it itself.
  std::int32_t SendCommand(oxhelper::BCommand& command, const ReplyCallback&, std::int32_t priorityClass,
                           std::uint32_t processTypes) override {
    std::lock_guard lock(m_mutex);
    m_sent.push_back({command, priorityClass, processTypes});
    return 1;
  }
  std::int32_t IsConnected() const override { return connected ? 1 : 0; }
  // Returns a copy made under the lock, so a test can walk it while further commands are being
  // sent.
  std::vector<Sent> Commands() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }
  bool connected = true;

 private:
  mutable std::mutex m_mutex;
  std::vector<Sent> m_sent;
};

// A clipboard instance that keeps the contents it receives.
class RecordingClipboardInstance : public oxdatatransceiver::DataTransceiverInstanceClipboardBase {
 public:
  explicit RecordingClipboardInstance(std::shared_ptr<oxdatatransceiver::ITransferParticipantOptions> options)
      : DataTransceiverInstanceClipboardBase(std::move(options), nullptr) {}
  bool Start() override { return true; }
  // Reports success but keeps nothing; only received contents can be read back from this instance.
  bool SendClipboardContent(const std::shared_ptr<oxdatatransceiver::ClipboardSnapshot>&,
                            const std::shared_ptr<oxdatatransceiver::ClipboardContent>&,
                            const oxhelper::ParticipantIdentifier&, const std::wstring&) override {
    return true;
  }
  void ReceivedClipboardContent(const std::shared_ptr<oxdatatransceiver::ClipboardContent>& content) override {
    std::lock_guard lock(m_mutex);
    m_received.push_back(content);
  }
  std::vector<std::shared_ptr<oxdatatransceiver::ClipboardContent>> Received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<oxdatatransceiver::ClipboardContent>> m_received;
};

class ClipboardTransceiverWorld : public ClipboardControllerWorld {
 public:
  ClipboardTransceiverWorld() {
    // Has to come before the transceiver is built, since acquireController hands out whatever
    // `controller` holds when it is called.
    MakeController();
    SetClipboardSync(true);
    sessionOptions->SetSession(session);
    sessionOptions->SetTransferSocket(socket);
    oxdatatransceiver::DataTransceiverClipboard::Collaborators collaborators;
    collaborators.acquireController = [this] { return std::static_pointer_cast<oxdatatransceiver::IClipboardController>(controller); };
    // Only counts. The controller stays usable after a release, and its Shutdown is left to the
    // base destructor.
    collaborators.releaseController = [this] { ++releases; };
    collaborators.settings = [this] { return std::static_pointer_cast<oxhelper::ISettings>(settings); };
    transceiver = std::make_shared<oxdatatransceiver::DataTransceiverClipboard>(nullptr, std::move(collaborators));
    transceiver->SetTransferSessionOptions(sessionOptions);
  }
  // The callbacks hold a bare `this` and reach into `settings`, `releases` and the base's
  // `controller`, so the transceiver is let go while all of them still exist. A test must not keep
  // its own reference to the transceiver beyond the world.
  ~ClipboardTransceiverWorld() { transceiver.reset(); }
  ClipboardTransceiverWorld(const ClipboardTransceiverWorld&) = delete;
  ClipboardTransceiverWorld& operator=(const ClipboardTransceiverWorld&) = delete;

  void SetClipboardSync(bool on) {
    // Changes the same settings object the transceiver's callback returns, so a test can also
    // switch it after construction.
    settings->SetProperty(oxshared::UserSettingsKeys::ClipboardSync, on, true, oxhelper::ChangedByUser);
  }
  // The participant joins, with its clipboard capability (parameter 71) when given.
  void Join(const oxhelper::ParticipantIdentifier& participant, std::optional<std::int32_t> capability) {
    auto joined = std::make_shared<oxhelper::BCommand>(7, static_cast<std::uint8_t>(2), nullptr);
    // Without a capability the parameter is left out altogether, which differs from sending 0:
    // Join(p, std::nullopt) has no parameter 71, Join(p, 0) has one with the value 0.
    if (capability) joined->AddParamInt(oxdatatransceiver::DataTransceiverClipboard::kParamClipboardCapability, *capability);
    joined->SetSourceParticipant(participant);
    transceiver->ParticipantJoined(participant, joined);
  }
  // A participant's clipboard command with the text as parameter 0.
  static std::shared_ptr<oxhelper::BCommand> TextCommand(const std::wstring& text) {
    // The sender is fixed to participant (7, 1); a test that needs the sender to have joined
    // passes that same pair to Join.
    auto command = std::make_shared<oxhelper::BCommand>(11, oxhelper::ParticipantIdentifier(7, 1));
    command->AddParamString(0, text);
    return command;
  }

  std::shared_ptr<oxshared::UserSettings> settings = std::make_shared<oxshared::UserSettings>();
  std::shared_ptr<ClipboardTransferSession> session = std::make_shared<ClipboardTransferSession>();
  std::shared_ptr<ClipboardTransferSocket> socket = std::make_shared<ClipboardTransferSocket>();
  std::shared_ptr<oxdatatransceiver::TransferSessionOptions> sessionOptions =
      std::make_shared<oxdatatransceiver::TransferSessionOptions>(oxdatatransceiver::ParticipantMode::Server);
  int releases = 0;
  std::shared_ptr<oxdatatransceiver::DataTransceiverClipboard> transceiver;
};

}  // namespace oxtest::datatransceiver::clipboard
