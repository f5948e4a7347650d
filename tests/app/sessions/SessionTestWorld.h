/*
 * Builds a session and its endpoint on recording doubles, so that a test can drive them and then
 * read back what came out. SessionWorld prepares the connection parameters and settings first,
 * then makes the session and last the endpoint, which share those objects. The free helpers craft
 * meeting commands from the same parameters and feed them to the participant manager found there.
 * Sent commands, transceiver calls, broadcasts and hub events each end up in a list that keeps
 * their order. Work posted to the strand waits until Drain runs it, so a test drains before it
 * checks the effects of such work.
 */
#pragma once
// What the session tests share: a socket and a data-transceiver manager that
// record what they are given, a minimal supported-side endpoint over the
// abstract base, and a world that makes a session of connection parameters
// with a real participant manager (its channel recorded), a strand of its
// own I/O context (Drain runs what was posted, on the test's thread), the
// user settings and the command-channel sender.

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/sessions/BaseSession.h"
#include "app/sessions/BaseSessionEndpoint.h"
#include "app/sessions/ISessionEndpointServer.h"
#include "app/sessions/SessionFeatureAccessControlsServer.h"
#include "app/sessions/SessionInformationServer.h"
#include "core/commands/BCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventValues.h"
#include "core/settings/UserSettings.h"
#include "datatransceiver/IDataTransceiverManager.h"
#include "ipc/CGeneralSocket.h"
#include "network/session/CConnectParam.h"
#include "network/session/IConnectParamOwner.h"
#include "participants/ICommonParticipantManager.h"
#include "support/RecordingNetworkSideChannel.h"

namespace oxtest::sessions {

using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;
using CommandPtr = std::shared_ptr<BCommand>;

// A command of a type and class with the given parameters filled by the caller.
inline CommandPtr MakeCommand(std::uint8_t type, std::uint8_t commandClass) {
  auto command = std::make_shared<BCommand>(type);
  command->SetCommandClass(commandClass);
  return command;
}

// A meeting command (class 6) of the session that the participant manager
// takes.
inline CommandPtr MeetingCommand(const oxshared::CConnectParam& param, std::uint8_t type) {
  auto command = std::make_shared<BCommand>(oxhelper::CreateMeetingBCommand(type));
  // Parameters 4 and 252 are common to the meeting commands made here. With the default world, 252
  // carries session 7.
  command->AddParamInt(4, 0);
  command->AddParamInt(252, param.GetSessionID());
  return command;
}

// A participant-manager command that the network side validated.
inline CommandPtr ParticipantCommand(const oxshared::CConnectParam& param, std::int32_t client,
                                     const std::wstring& name) {
  // Starts from a type 11 meeting command, so parameters 4 and 252 are already present when the
  // participant's own fields are added.
  CommandPtr command = MeetingCommand(param, 11);
  // Here 252 is the byte value of parameter 100, unrelated to the parameter numbered 252 that
  // holds the session ID.
  command->AddParamByte(100, 252);
  command->AddParamInt(101, 3);
  // The identifier pairs the session with the client number: client 2 in session 7 is the
  // participant that the transceiver recorder prints as "2@7".
  oxhelper::SetParamParticipantIdentifier(*command, 120, ParticipantIdentifier(param.GetSessionID(), client));
  command->AddParamInt(121, 1);
  command->AddParamBool(123, true);
  command->AddParamString(124, name);
  return command;
}

// The session's participant manager synchronised, with this side (client
// number ownClient) and the partner in it.
inline void SynchroniseParticipants(const oxshared::CConnectParam& param, std::int32_t ownClient,
                                    std::int32_t partnerClient, const std::wstring& partnerName) {
  // The parameters must already have a participant manager, as the pointer is used without a
  // check.
  const auto participantManager = param.GetParticipantManager();
  // This side's identifier is set before the entries arrive, so the manager already has it when
  // the entry with the same session and client number comes in.
  participantManager->SetMyParticipantIdentifier(ParticipantIdentifier(param.GetSessionID(), ownClient));
  participantManager->Received_PMSynchronization(MakeCommand(17, 2));
  // Both participants go in between the synchronisation command of type 17 and the closing meeting
  // command of type 13. This side comes first, under the fixed name "Me".
  participantManager->Received_MeetingCommand(ParticipantCommand(param, ownClient, L"Me"));
  participantManager->Received_MeetingCommand(ParticipantCommand(param, partnerClient, partnerName));
  participantManager->Received_MeetingCommand(MeetingCommand(param, 13));
}

// Hub events of one type as (session, participant, capacity).
class HubRecorder {
 public:
  // Subscribes on construction, so events raised earlier are missed: make the recorder before the
  // action under test. The slot captures this, so the object must stay at its address while
  // connected.
  explicit HubRecorder(oxshared::eEventType type) {
    m_connection = oxshared::CEventHub::GetInstance()->ConnectEvent(
        type, [this](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>& properties) {
          // Copies the three values out of the properties, so a recorded event doesn't depend on
          // the properties object afterwards. The list has no lock, so read it when no other
          // thread can raise the event.
          events.push_back({properties->GetInt(oxshared::EventParam::SessionId),
                            properties->GetInt64(oxshared::EventParam::ParticipantId),
                            properties->GetUInt(oxshared::EventParam::Capacity)});
        });
  }
  struct Event {
    std::int32_t session;
    std::int64_t participant;
    std::uint32_t capacity;
    // Memberwise equality lets a test compare the whole list with the expected events, order
    // included.
    bool operator==(const Event&) const = default;
  };
  std::vector<Event> events;

 private:
  // Disconnects when the recorder goes away. Being declared after events, it is destroyed first,
  // so the slot is disconnected before the list it writes to is gone.
  boost::signals2::scoped_connection m_connection;
};

// Stands in for the connection: sends succeed and are kept, and receiving finds nothing. The mutex
// guards the sent list and the close flag, and the remaining state is plain members.
class RecordingSocket : public oxshared::CGeneralSocket {
 public:
  struct Sent {
    // Held by value, because Send gets only a reference and the caller's command may be gone when
    // the test looks at the record.
    BCommand command;
    std::int32_t priority = 0;
    std::uint32_t processTypes = 0;
  };

  explicit RecordingSocket(std::int32_t sessionId) : m_sessionId(sessionId) {}

  // Returns at once whatever timeout is passed, and leaves the command reference untouched.
  int Receive(CommandPtr&, bool, const boost::posix_time::time_duration&) override { return kNothingQueued; }
  // The reply callback is dropped, not stored, so no reply ever reaches the sender through this
  // socket.
  bool Send(BCommand& command, std::int32_t priority, std::uint32_t processTypes, ReplyCallback,
            std::uint32_t) override {
    std::lock_guard lock(m_mutex);
    m_sent.push_back({command, priority, processTypes});
    return true;
  }
  // Stores only the flag. After Close(true), GetCloseFlag gives true, but IsClosingOrClosed stays
  // false and Send still accepts commands. Close(false) on a new socket leaves no trace.
  bool Close(bool flag) override {
    std::lock_guard lock(m_mutex);
    m_closeFlag = flag;
    return true;
  }
  void SetEnabled(bool enabled) override { m_enabled = enabled; }
  bool IsEnabled() const override { return m_enabled; }
  std::int32_t GetSessionID() const override { return m_sessionId; }
  bool GetCloseFlag() const override {
    std::lock_guard lock(m_mutex);
    return m_closeFlag;
  }
  void SetUserValue(std::int32_t value) override { m_userValue = value; }
  std::int32_t GetUserValue() const override { return m_userValue; }
  bool IsClosingOrClosed() const override { return false; }
  // The weak pointer is not used for tracking, so the handler stays connected until the returned
  // connection is disconnected or the socket is destroyed.
  boost::signals2::connection ConnectCommandHandler(const CommandHandler& handler,
                                                    const std::weak_ptr<void>&) override {
    return m_commandSignal.connect(handler);
  }
  boost::signals2::connection ConnectWakeUp(const WakeUpSlot& slot, const std::weak_ptr<void>&) override {
    return m_wakeUpSignal.connect(slot);
  }
  void SetStatisticsFlag(bool flag) override { m_statisticsFlag = flag; }
  bool GetStatisticsFlag() const override { return m_statisticsFlag; }
  void SendStatisticUInt64(std::int32_t, std::uint64_t) override {}
  void SendStatisticString(std::int32_t, const std::wstring&) override {}
  void SendStatisticInt64(std::int32_t, std::int64_t) override {}
  void SendStatisticBool(std::int32_t, bool) override {}

  // Returns a copy taken under the lock, so a test can walk through it while further sends are
  // recorded.
  std::vector<Sent> SentCommands() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_sent.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Sent> m_sent;
  bool m_closeFlag = false;
  bool m_enabled = true;
  bool m_statisticsFlag = false;
  std::int32_t m_userValue = 0;
  const std::int32_t m_sessionId;
  boost::signals2::signal<bool(const CommandPtr&)> m_commandSignal;
  boost::signals2::signal<void()> m_wakeUpSignal;
};

// Every call as one line of text, in order.
class RecordingDataTransceiverManager : public oxdatatransceiver::IDataTransceiverManager {
 public:
  // Only the role and the kinds enter the text; the passed objects are neither recorded nor kept.
  // Role 1 with kinds 2 and 3 gives "create role 1 kinds 2 3", and an empty list ends the line at
  // "kinds".
  void CreateDataTransceivers(std::int32_t role, const std::shared_ptr<oxshared::ICommonParticipantManager>&,
                              const std::shared_ptr<oxhelper::ISettings>&,
                              const std::shared_ptr<oxshared::CConnectParam>&,
                              const std::shared_ptr<oxshared::CGeneralSocket>&,
                              const std::vector<std::int32_t>& kinds) override {
    Add("create role " + std::to_string(role) + " kinds" + Numbers(kinds));
  }
  void ReceivedDataTransceiverCommand(const CommandPtr& command) override {
    Add("transceiver command " + std::to_string(command->GetCommandType()));
  }
  void ReceivedClassicalFileTransferCommand(const CommandPtr& command, std::int32_t role) override {
    Add("classical command " + std::to_string(command->GetCommandType()) + " role " + std::to_string(role));
  }
  void SetAllowedTransceivers(const std::vector<std::int32_t>& kinds,
                              const oxclientbase::RCAccessControl& accessControl) override {
    Add("allow kinds" + Numbers(kinds) + " type " + std::to_string(accessControl.GetAccessControlType()));
  }
  void RefuseClassicalFileTransferCommand(const CommandPtr& command) override {
    Add("refuse classical command " + std::to_string(command->GetCommandType()));
  }
  void ReceivedPartnerInfo(const CommandPtr& command) override {
    Add("partner info " + std::to_string(command->GetCommandType()));
  }
  void AddParticipant(const ParticipantIdentifier& participant, const oxclientbase::RCAccessControl& accessControl,
                      const std::vector<std::int32_t>& kinds) override {
    Add("add " + Name(participant) + " type " + std::to_string(accessControl.GetAccessControlType()) + " kinds" +
        Numbers(kinds));
  }
  void SetParticipants(const std::vector<ParticipantIdentifier>& participants,
                       const oxclientbase::RCAccessControl& accessControl) override {
    std::string names;
    // Each name brings its own leading space: clients 1 and 2 of session 7 give "participants 1@7
    // 2@7 type ...", and an empty list gives "participants type ...".
    for (const ParticipantIdentifier& participant : participants) names += " " + Name(participant);
    Add("participants" + names + " type " + std::to_string(accessControl.GetAccessControlType()));
  }
  // Both directions share this call, and only the first word tells them apart: removing client 2
  // of session 7 from kind 3 starts with "unset 2@7 kind 3".
  void SetParticipant(std::int32_t kind, const ParticipantIdentifier& participant, bool add,
                      const oxclientbase::RCAccessControl& accessControl) override {
    Add(std::string(add ? "set " : "unset ") + Name(participant) + " kind " + std::to_string(kind) + " type " +
        std::to_string(accessControl.GetAccessControlType()));
  }
  void UpdateParticipantAccessControl(const ParticipantIdentifier& participant,
                                      const oxclientbase::RCAccessControl& accessControl) override {
    Add("access " + Name(participant) + " type " + std::to_string(accessControl.GetAccessControlType()));
  }
  void Notify(const ParticipantIdentifier& participant, std::int32_t mode) override {
    Add("notify " + Name(participant) + " " + std::to_string(mode));
  }
  void StopTransfers() override { Add("stop transfers"); }
  void Shutdown() override { Add("shutdown"); }

  std::vector<std::string> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }

  // Client number first, then session, the reverse of the order in which the helpers above pass
  // them to the identifier. Public, so that tests can build expected lines with it.
  static std::string Name(const ParticipantIdentifier& participant) {
    return std::to_string(participant.GetClientNumber()) + "@" + std::to_string(participant.GetSessionNumber());
  }

 private:
  // Puts a space before each number, so callers append the result directly after a word. An empty
  // list gives an empty string.
  static std::string Numbers(const std::vector<std::int32_t>& values) {
    std::string text;
    for (const std::int32_t value : values) text += " " + std::to_string(value);
    return text;
  }
  void Add(std::string call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
  }

  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

// The smallest supported-side endpoint over the abstract base: its Init
// adds the access-controls feature, hub events go to OnHubEvent, and the
// meeting role commands are recorded.
class TestServerEndpoint : public oxbasesession::BaseSessionEndpoint,
                           public oxbasesession::ISessionEndpointServer,
                           public std::enable_shared_from_this<TestServerEndpoint> {
 public:
  using BaseSessionEndpoint::BaseSessionEndpoint;
  using BaseSessionEndpoint::DispatchIpcCommand;

  // The access-controls feature needs a pointer to this endpoint, which shared_from_this can give
  // only once a shared_ptr owns it. That is why the parts are made here and not during
  // construction. The feature gets a weak pointer, as the endpoint owns the feature and a strong
  // one would keep both alive.
  void Init() override {
    BaseSessionEndpoint::Init();
    information = std::make_shared<oxbasesession::SessionInformationServer>(GetConnectParam(), GetGeneralSocket());
    accessControls = std::make_shared<oxbasesession::SessionFeatureAccessControlsServer>(
        std::weak_ptr<ISessionEndpointServer>(shared_from_this()), GetConnectParam(), GetSettings());
  }
  void EndSession(std::int32_t) override {}
  void Start() override {}
  void StopReceiving() override {}
  void StopComponents() override {}
  void ReleaseComponents() override {}
  std::int32_t GetEndpointSide() const override { return 1; }
  // The linked object is held weakly, so this gives null once its owners have released it, or when
  // none was set.
  std::shared_ptr<void> GetLinkedObject() const override { return linkedObject.lock(); }
  std::shared_ptr<void> ForwardToReceiveWatcher(std::int32_t) override { return nullptr; }
  oxbasesession::ISessionInformation* GetSessionInformation() const override { return information.get(); }
  std::shared_ptr<BaseSessionEndpoint> GetSharedSelf() override { return shared_from_this(); }
  // Until Init has made the feature there is no local access control to ask, so full access is
  // reported.
  oxclientbase::RCAccessControl GetAccessControl() const override {
    return accessControls ? accessControls->GetLocalAccessControlProperty().Get()
                          : oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::FullAccess);
  }
  // Keeps the command type only, in one list shared with the handover requests, so a test tells
  // the two apart by type and order.
  void HandleSwitchRole(const CommandPtr& command) override { roleCommands.push_back(command->GetCommandType()); }
  void HandlePresenterHandoverRequest(const CommandPtr& command) override {
    roleCommands.push_back(command->GetCommandType());
  }
  // Passes the event on directly, on the thread that called, with no post to the strand at this
  // point.
  void HandleEvent(oxshared::eEventType type, std::shared_ptr<oxshared::CEventProperties> properties) override {
    OnHubEvent(type, properties);
  }

  // ISessionEndpointServer.
  void RequestState() override {}
  std::shared_ptr<oxbasesession::ISessionInformationServer> GetSessionInformationObject() const override {
    return information;
  }
  Part GetReceiveWatcher() const override { return nullptr; }
  Part GetEndpointPartC() const override { return nullptr; }
  Part GetDisplayComponent() const override { return nullptr; }
  std::shared_ptr<oxbasesession::ISessionFeatureAccessControlsServer> GetAccessControlsFeature() const override {
    return accessControls;
  }
  Part GetEndpointPartF() const override { return nullptr; }
  Part GetEndpointPartG() const override { return nullptr; }
  Part GetEndpointPartH() const override { return nullptr; }
  // Gives null when no shared_ptr owns the endpoint any more, whereas GetSharedSelf throws
  // std::bad_weak_ptr in that case.
  std::shared_ptr<oxbasesession::ISessionEndpoint> GetSessionEndpoint() override { return weak_from_this().lock(); }
  void SetLinkedObject(const std::weak_ptr<void>& object) override { linkedObject = object; }

  std::shared_ptr<oxbasesession::SessionInformationServer> information;
  std::shared_ptr<oxbasesession::SessionFeatureAccessControlsServer> accessControls;
  std::weak_ptr<void> linkedObject;
  std::vector<std::uint8_t> roleCommands;
};

// Hands out the same channel on each request, so a test finds there what was sent through the
// owner. Registration is ignored, so the owner holds no reference to the parameters; the world
// keeps them itself.
class RecordingOwner : public oxshared::IConnectParamOwner {
 public:
  void RegisterConnectParam(const std::shared_ptr<oxshared::CConnectParam>&) override {}
  std::shared_ptr<oxshared::INetworkSideChannel> GetNetworkSideChannel() override { return channel; }

  std::shared_ptr<RecordingNetworkSideChannel> channel = std::make_shared<RecordingNetworkSideChannel>();
};

// The defaults give session 7 with a recording transceiver manager, new settings and no access
// control set on the parameters. A test changes just the fields it cares about.
struct WorldOptions {
  std::int32_t sessionId = 7;
  std::int32_t connectionType = 1;
  std::int32_t connectionKind = 1;
  // When false, the session's manager factory returns null and the world's manager member is null
  // too, so a test must not use it.
  bool withManager = true;
  // Applied to the parameters before the endpoint is made.
  std::optional<oxclientbase::RCAccessControl> sessionProfile;
  bool flagB = false;
  // Run on the user settings before the endpoint is made.
  std::function<void(oxshared::UserSettings&)> prepareSettings;
  // The user settings to use; new ones when empty.
  std::shared_ptr<oxshared::UserSettings> settings;
};

// A session with its endpoint, made and initialised.
class SessionWorld {
 public:
  // The world can't be copied or moved, since it holds an I/O context, so the callbacks below can
  // capture this.
  explicit SessionWorld(const WorldOptions& options = {})
      : strand(boost::asio::make_strand(io)),
        settings(options.settings ? options.settings : std::make_shared<oxshared::UserSettings>()),
        socket(std::make_shared<RecordingSocket>(options.sessionId)),
        ipc(std::make_shared<RecordingNetworkSideChannel>()) {
    param = oxshared::CConnectParam::Create(owner, options.connectionKind, false);
    param->SetSessionID(options.sessionId);
    param->SetConnectionType(options.connectionType);
    if (options.sessionProfile) param->SetAccessControl(*options.sessionProfile);
    param->SetFlagB(options.flagB);
    // Changes the settings object in place, so if the test passed its own, the changes remain
    // visible there.
    if (options.prepareSettings) options.prepareSettings(*settings);
    // Must come before the session is made: the factory lambda copies this pointer when it is
    // created and would otherwise keep returning null.
    if (options.withManager) manager = std::make_shared<RecordingDataTransceiverManager>();
    // The broadcast callback records the filter and drops the command. The factory holds its own
    // reference to the manager, so replacing the world's member later has no effect on the
    // session.
    session = oxbasesession::BaseSession::Create(
        param, socket, std::make_shared<int>(0),
        [this](const CommandPtr& command, oxbasesession::BroadcastFilter filter) { broadcasts.push_back(filter); },
        [manager = manager]() -> std::shared_ptr<oxdatatransceiver::IDataTransceiverManager> { return manager; });
    endpoint = std::make_shared<TestServerEndpoint>(strand, session, nullptr, settings, ipc);
    // A separate step after make_shared, because Init calls shared_from_this.
    endpoint->Init();
  }
  ~SessionWorld() {
    // The world's reference goes first, so that work still queued, or posted during the endpoint's
    // destruction, is run by the Drain below while the other members still exist.
    endpoint.reset();
    Drain();
    // Recorded reply callbacks hold their senders (a message box holds the
    // channel that holds its callback).
    ipc->Clear();
    owner->channel->Clear();
  }

  // Runs what was posted to the endpoint's strand.
  void Drain() {
    // Once poll has run out of work the context counts as stopped, and later polls would return at
    // once without running anything. The restart makes repeated drains work.
    io.restart();
    // Runs the handlers that are ready, including those they post in turn, and returns without
    // waiting for timers that have not expired.
    io.poll();
  }
  void SynchroniseParticipants(std::int32_t ownClient, std::int32_t partnerClient, const std::wstring& partnerName) {
    // The qualifier is needed: inside the class the plain name finds this member, which hides the
    // free function.
    sessions::SynchroniseParticipants(*param, ownClient, partnerClient, partnerName);
  }
  CommandPtr Meeting(std::uint8_t type) const { return MeetingCommand(*param, type); }

  // Declared first, so it exists before the strand made from it and is destroyed after the members
  // below.
  boost::asio::io_context io;
  oxbasesession::BaseSessionEndpoint::Strand strand;
  std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
  std::shared_ptr<oxshared::UserSettings> settings;
  std::shared_ptr<RecordingSocket> socket;
  std::shared_ptr<RecordingNetworkSideChannel> ipc;
  std::shared_ptr<oxshared::CConnectParam> param;
  std::shared_ptr<RecordingDataTransceiverManager> manager;
  std::shared_ptr<oxbasesession::BaseSession> session;
  std::shared_ptr<TestServerEndpoint> endpoint;
  // One entry for each broadcast, in call order.
  std::vector<oxbasesession::BroadcastFilter> broadcasts;
};

}  // namespace oxtest::sessions
