#pragma once
// A session of the streams world with the product's stream manager over a
// participant manager whose answers the test sets and a pseudo-routable
// handler that keeps every data packet with its completion (completed at once
// or when the test says). The platform clock is a manual one that the world's
// clock moves. What leaves through the meeting-command sender is recorded as
// it passes (with its in-memory header). Without the test framework, so that
// the fuzz target and the benchmark use it too.

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "network/session/BCommandClassHandler.h"
#include "network/session/OXSessionInformation.h"
#include "network/streams/CStreamManager.h"
#include "network/streams/StreamedDataCmdSender.h"
#include "platform/Clock.h"
#include "tests/network/session/SessionMemberDoubles.h"
#include "tests/network/streams/StreamsWorld.h"

namespace oxtest::streamstest {

// The persistent participant manager as the stream manager reaches it: the
// answers are set by the test, the calls recorded.
class ScriptedPersistentManager : public sessiontest::RecordingParticipantManager {
 public:
  using RecordingParticipantManager::RecordingParticipantManager;
  using RecordingParticipantManager::AddParticipant;
  using RecordingParticipantManager::RemoveParticipant;

  std::int32_t AddParticipant(const oxhelper::BCommand& command, bool flag) override {
    std::lock_guard lock(mutex);
    addedCommands.emplace_back(command, flag);
    return addResult;
  }
  std::int32_t RemoveParticipant(const oxhelper::BCommand& command) override {
    std::lock_guard lock(mutex);
    removedCommands.push_back(command);
    return removeResult;
  }
  std::int32_t AddRegStream(const oxhelper::DataStream& stream) override {
    std::lock_guard lock(mutex);
    registeredStreams.push_back(stream.m_streamId);
    return streamResult;
  }
  std::int32_t RemoveRegStream(std::uint32_t streamId) override {
    std::lock_guard lock(mutex);
    unregisteredStreams.push_back(streamId);
    return streamResult;
  }
  std::int32_t ModifySubscriber(const oxhelper::BCommand& command) override {
    std::lock_guard lock(mutex);
    subscriptions.push_back(command);
    return streamResult;
  }
  bool CheckAndSubscribeNewStream(const oxhelper::DataStream& stream) override {
    std::lock_guard lock(mutex);
    autoSubscribed.push_back(stream.m_streamId);
    return true;
  }
  oxhelper::ParticipantIdentifier GetPresenter() const override { return presenter; }
  void SetUseStreams(std::int32_t value) override {
    std::lock_guard lock(mutex);
    useStreams.push_back(value);
  }
  std::int32_t GetSubscribers(std::uint32_t streamId, oxhelper::ParticipantIdentifierSet& out) const override {
    std::lock_guard lock(mutex);
    const auto it = subscribers.find(streamId);
    if (it == subscribers.end()) return 1;
    out = it->second;
    return 2;
  }

  mutable std::mutex mutex;
  std::int32_t addResult = 2;
  std::int32_t removeResult = 2;
  std::int32_t streamResult = 2;
  oxhelper::ParticipantIdentifier presenter;
  std::map<std::uint32_t, oxhelper::ParticipantIdentifierSet> subscribers;
  std::vector<std::pair<oxhelper::BCommand, bool>> addedCommands;
  std::vector<oxhelper::BCommand> removedCommands;
  std::vector<std::uint32_t> registeredStreams;
  std::vector<std::uint32_t> unregisteredStreams;
  std::vector<oxhelper::BCommand> subscriptions;
  std::vector<std::uint32_t> autoSubscribed;
  std::vector<std::int32_t> useStreams;
};

// Keeps every data packet with its completion; completes at once unless
// holding. Meeting carrier commands (57) are kept apart.
class HoldingPseudoRouter : public sessiontest::RecordingPseudoRouter {
 public:
  struct Packet {
    oxhelper::CCommand command;
    oxasiolib::SendHandler completion;
    bool hadCompletion = false;
  };
  using RecordingPseudoRouter::RecordingPseudoRouter;

  void SendCarrierCommand(const oxhelper::CCommand& command) override {
    std::lock_guard lock(mutex);
    carrier.push_back(command);
  }
  void SendCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler completion) override {
    oxasiolib::SendHandler now;
    {
      std::lock_guard lock(mutex);
      Packet packet{command, {}, static_cast<bool>(completion)};
      if (holding) {
        packet.completion = std::move(completion);
        waiting.push_back(packets.size());
      } else {
        now = std::move(completion);
      }
      packets.push_back(std::move(packet));
      ++total;
    }
    if (now) now({});
  }
  // Completes the oldest held packet; false when none is held.
  bool CompleteNext(const boost::system::error_code& error = {}) {
    oxasiolib::SendHandler completion;
    {
      std::lock_guard lock(mutex);
      if (waiting.empty()) return false;
      completion = std::move(packets[waiting.front()].completion);
      waiting.pop_front();
    }
    if (completion) completion(error);
    return true;
  }
  // Completes the held packet of that index (in Packets()); false when it is not held.
  bool CompleteAt(std::size_t index) {
    oxasiolib::SendHandler completion;
    {
      std::lock_guard lock(mutex);
      const auto it = std::find(waiting.begin(), waiting.end(), index);
      if (it == waiting.end()) return false;
      completion = std::move(packets[index].completion);
      waiting.erase(it);
    }
    if (completion) completion({});
    return true;
  }
  void CompleteAll() {
    while (CompleteNext()) {
    }
  }
  std::vector<Packet> Packets() const {
    std::lock_guard lock(mutex);
    std::vector<Packet> copy;
    for (const Packet& packet : packets) copy.push_back({packet.command, {}, packet.hadCompletion});
    return copy;
  }
  std::size_t PacketCount() const {
    std::lock_guard lock(mutex);
    return packets.size();
  }
  void ClearPackets() {
    std::lock_guard lock(mutex);
    packets.clear();
    waiting.clear();
  }

  mutable std::mutex mutex;
  bool holding = false;
  std::vector<Packet> packets;
  std::deque<std::size_t> waiting;
  std::vector<oxhelper::CCommand> carrier;
  std::uint64_t total = 0;
};

// The session and its stream manager.
struct StreamManagerRig {
  static constexpr std::int32_t kOwnClient = 1000001;
  static constexpr std::int32_t kPartnerClient = 1000002;

  // Joined: this device's participant and the key block are set.
  explicit StreamManagerRig(bool joined = true, std::int32_t connectionKind = 10) {
    previousClock = oxplatform::SetClock(platformClock);
    session = world.Session();
    world.Remote(*session, {oxhelper::CarrierType::Router});
    session->connectionKind = connectionKind;
    session->partnerTakesMeetingCommands = true;
    session->participantManager = std::make_unique<ScriptedPersistentManager>(*session);
    session->pseudoRoutableCmdHandler = std::make_unique<HoldingPseudoRouter>(*session);
    session->streamManager = std::make_unique<oxnetwork::CStreamManager>(
        *session, oxnetwork::StreamManagerEnvironment{&world.io, world.clock->Factory()});
    session->streamManager->Initialize();
    session->SetCurrentDataCmdSender(session->streamedDataCmdSender.get());
    own = oxhelper::ParticipantIdentifier::FromClientAndSession(kOwnClient, static_cast<std::int32_t>(session->sessionId));
    partner = oxhelper::ParticipantIdentifier::FromClientAndSession(kPartnerClient,
                                                                    static_cast<std::int32_t>(session->sessionId));
    Manager().own = own;
    // Records what leaves through the meeting-command sender, after the stamp.
    recorder = session->meetingCommandSender->ConnectObserver(
        100,
        [this](oxhelper::BCommand& command) {
          std::lock_guard lock(sentMutex);
          sentMeeting.push_back(command);
        },
        session->GetWeakSelf());
    // Records the data commands that the streams deliver, in place of the OX receiver.
    dataRecorder = session->oxCommandReceiver->ConnectFilter(
        0,
        [this](oxhelper::BCommand& command) {
          std::lock_guard lock(sentMutex);
          delivered.push_back(command);
          return true;
        },
        session->GetWeakSelf());
    if (joined) {
      Join();
      world.Pump();
      ClearSentMeeting();
      std::lock_guard lock(Manager().mutex);
      Manager().addedCommands.clear();
    }
  }
  ~StreamManagerRig() {
    recorder.disconnect();
    dataRecorder.disconnect();
    world.Pump();
    oxplatform::SetClock(previousClock);
  }

  oxnetwork::CStreamManager& Streams() const { return static_cast<oxnetwork::CStreamManager&>(*session->streamManager); }
  ScriptedPersistentManager& Manager() const {
    return static_cast<ScriptedPersistentManager&>(*session->participantManager);
  }
  HoldingPseudoRouter& Router() const { return static_cast<HoldingPseudoRouter&>(*session->pseudoRoutableCmdHandler); }

  static std::vector<std::uint8_t> KeyBlock() {
    std::vector<std::uint8_t> key(48);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    return key;
  }

  // This device joins with the key block 00 01 ... 2F.
  void Join(std::int32_t joinMode = 0) {
    oxnetwork::MeetingParticipantRecord record;
    record.identifier = own;
    record.roles = 3;
    record.name = L"device";
    Streams().JoinMeeting(record, {}, KeyBlock(), joinMode);
  }

  std::vector<oxhelper::BCommand> SentMeeting() const {
    std::lock_guard lock(sentMutex);
    return sentMeeting;
  }
  std::vector<oxhelper::BCommand> SentMeetingOfType(std::uint8_t type) const {
    std::vector<oxhelper::BCommand> found;
    for (const oxhelper::BCommand& command : SentMeeting()) {
      if (command.GetCommandType() == type) found.push_back(command);
    }
    return found;
  }
  // The data commands delivered from the partner's streams.
  std::vector<oxhelper::BCommand> Delivered() const {
    std::lock_guard lock(sentMutex);
    return delivered;
  }
  void ClearSentMeeting() {
    std::lock_guard lock(sentMutex);
    sentMeeting.clear();
  }

  // A received meeting command of the router (class 6, 4 = 0, 1 = source).
  static oxhelper::BCommand Meeting(std::uint8_t type, const oxhelper::ParticipantIdentifier& source) {
    oxhelper::BCommand command(type, 6, std::shared_ptr<const oxhelper::BCommand>());
    command.AddParamInt(4, 0);
    source.WriteParam(command, 1);
    return command;
  }
  // The router's confirmation of a registration request: the request's
  // stream parameters with the stream ID and the reply-to.
  oxhelper::BCommand Confirmation(const oxhelper::BCommand& request, std::uint32_t streamId) const {
    oxhelper::BCommand confirmation = Meeting(1, own);
    for (std::uint8_t id = 100; id <= 112; ++id) {
      const oxhelper::ByteArrayTuple param = request.GetParam(id);
      if (param.first > 0) confirmation.AddParam(id, param.second.get(), param.first);
    }
    confirmation.AddParamUInt(3, streamId);
    confirmation.AddParamInt(250, request.GetParamInt(255).second);
    return confirmation;
  }
  // Sends a registration request for an explicit stream (no slot) as a
  // participant manager would, unseen by SentMeeting; its command ID.
  std::int32_t RequestStream() {
    auto request = std::make_shared<oxhelper::BCommand>(1, 6, std::shared_ptr<const oxhelper::BCommand>());
    const auto commandId = static_cast<std::int32_t>(oxhelper::NextCommandId());
    request->AddParamInt(255, commandId);
    session->ProcessWithMeetingCommandSender(request);
    world.Pump();
    std::lock_guard lock(sentMutex);
    std::erase_if(sentMeeting, [commandId](const oxhelper::BCommand& sent) {
      return sent.GetCommandType() == 1 && sent.GetParamInt(255).second == commandId;
    });
    return commandId;
  }
  // A registration of `source`'s stream as the router announces it: for this
  // device's own stream the confirmation of `answered` (a request of its own
  // when 0), for another participant's the registration with reply-to 1.
  oxhelper::BCommand Registration(const oxhelper::ParticipantIdentifier& source, std::uint32_t streamId,
                                  std::int32_t type, std::int32_t compression = 1, std::int32_t answered = 0) {
    if (answered == 0) answered = source == own ? RequestStream() : 1;
    oxhelper::BCommand confirmation = Meeting(1, source);
    confirmation.AddParamUInt(3, streamId);
    confirmation.AddParamInt(100, type);
    confirmation.AddParamInt(105, compression);
    confirmation.AddParamInt(250, answered);
    return confirmation;
  }
  // Receives the command as the meeting-command receiver's filter; true when consumed.
  bool Receive(oxhelper::BCommand& command) {
    const bool consumed = Streams().Received_MeetingCommand(command);
    world.Pump();
    return consumed;
  }
  // Registers one of this device's streams directly: answers its own request
  // for an explicit stream (no slot) with the given parameters.
  void OpenStream(std::uint32_t streamId, std::uint8_t priority = 128, std::int32_t type = 1, bool flag106 = false,
                  bool flag103 = false) {
    oxhelper::BCommand request(1, 6, std::shared_ptr<const oxhelper::BCommand>());
    request.AddParamInt(255, RequestStream());
    oxhelper::BCommand confirmation = Confirmation(request, streamId);
    confirmation.AddParamInt(100, type);
    confirmation.AddParamInt(105, 1);
    confirmation.AddParamByte(101, priority);
    if (flag106) confirmation.AddParamBool(106, true);
    if (flag103) confirmation.AddParamBool(103, true);
    Receive(confirmation);
  }

  // A data command (class 4) with a payload of `size` bytes in parameter 10.
  static std::shared_ptr<oxhelper::BCommand> Data(std::uint32_t headerStream, std::int32_t marker,
                                                  std::size_t size = 8) {
    auto command = std::make_shared<oxhelper::BCommand>(6, 4, std::shared_ptr<const oxhelper::BCommand>());
    command->AddParamInt(3, marker);
    std::vector<std::uint8_t> payload(size, static_cast<std::uint8_t>(marker));
    command->AddParam(10, payload.data(), payload.size());
    command->SetStreamType(headerStream);
    return command;
  }
  // The same for the explicit stream (parameter 246).
  static std::shared_ptr<oxhelper::BCommand> DataOn(std::uint32_t streamId, std::int32_t marker, std::size_t size = 8) {
    auto command = Data(0, marker, size);
    command->AddParamInt(246, static_cast<std::int32_t>(streamId));
    return command;
  }
  void Send(const std::shared_ptr<oxhelper::BCommand>& command) {
    Streams().OutgoingOXCommand(command);
    world.Pump();
  }
  std::uint32_t MaxPacket() const { return session->streamedDataCmdSender->GetMaxPacketSize(); }

  std::shared_ptr<oxplatform::ManualClock> platformClock = std::make_shared<oxplatform::ManualClock>();
  std::shared_ptr<const oxplatform::IClock> previousClock;
  StreamsWorld world;
  std::shared_ptr<oxnetwork::OXSessionInformation> session;
  oxhelper::ParticipantIdentifier own;
  oxhelper::ParticipantIdentifier partner;
  mutable std::mutex sentMutex;
  std::vector<oxhelper::BCommand> sentMeeting;
  std::vector<oxhelper::BCommand> delivered;
  boost::signals2::connection recorder;
  boost::signals2::connection dataRecorder;
};

}  // namespace oxtest::streamstest
