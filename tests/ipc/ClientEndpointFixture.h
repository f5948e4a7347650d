/*
 * Sets up a client endpoint whose surroundings live in the test process, so a test decides when
 * anything happens: handlers queued on the shared io_context run when the test pumps it, and
 * timers follow a clock moved by hand. The fixture passes the endpoint factories and doubles that
 * record into fixture members, which the test inspects afterwards. A test then picks one way to a
 * connected endpoint: the real hub, the hand-played hub, or a fake connector that skips the
 * handshake. With the hand-played hub the order matters: connect and pump so that the client's
 * challenge is captured, answer it, pump, then send the init response.
 */
#pragma once
// A client endpoint of the command channel on a private io_context and manual
// clocks, with recording doubles of everything it calls, and three kinds of
// peer: the real network-side hub, a hub played by hand message by message
// (a raw intra-process connection whose far end the test drives), and a
// connector double for the paths that need a connector of another kind.
// Shared by the endpoint's test files.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/CEvent.h"
#include "core/runtime/Logging.h"
#include "core/settings/MachineSettings.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/CIntraProcessConnector.h"
#include "ipc/CIntraProcessConnectorServer.h"
#include "ipc/ClientEndpointCollaborators.h"
#include "ipc/IPCHandshake.h"
#include "ipc/InterProcessShared.h"
#include "platform/Clock.h"
#include "platform/UserInfo.h"
#include "support/ManualClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedChannelClient.h"
#include "tests/support/TestClientEndpoint.h"

namespace oxtest::endpointtest {

using Command = std::shared_ptr<oxhelper::BCommand>;

inline std::vector<std::uint8_t> Bytes(const oxhelper::ByteArrayTuple& value);

// Takes the type first and the class second, the reverse of HandPlayedHub::Last. Both are
// std::uint8_t, so swapped arguments still compile.
inline Command Make(std::uint8_t type, std::uint8_t commandClass) {
  return std::make_shared<oxhelper::BCommand>(type, commandClass, std::shared_ptr<const oxhelper::BCommand>());
}

inline std::vector<std::uint8_t> Bytes(const oxhelper::ByteArrayTuple& value) {
  // A zero length returns before the pointer is touched; otherwise the bytes are copied, so the
  // result does not depend on the tuple's lifetime.
  if (value.first == 0) return {};
  return std::vector<std::uint8_t>(value.second.get(), value.second.get() + value.first);
}

// ---- connectors --------------------------------------------------------------------------

// A connector whose peer is the test: received commands are pushed by the
// test, sent ones are recorded. Its type is chosen by the test.
class FakeConnector final : public oxhelper::CProcessConnector {
 public:
  // The constructor is private, which rules out make_shared, and SetSelf needs a shared_ptr that
  // already owns the object, hence the two steps.
  static std::shared_ptr<FakeConnector> Create(boost::asio::io_context& io, int type) {
    std::shared_ptr<FakeConnector> connector(new FakeConnector(io, type));
    connector->SetSelf(connector);
    return connector;
  }
  bool Send(const oxhelper::BCommand& command) override {
    // The hook runs before the lock is taken, so it may call Sent or Push without deadlocking on
    // the non-recursive mutex. At that moment the command is not yet in `sent`.
    if (onSend) onSend(command);
    std::lock_guard lock(mutex);
    sent.push_back(command);
    return true;
  }
  std::shared_ptr<oxhelper::BCommand> ReceiveCommand() override {
    // Running the hook before the queue is looked at lets it Push a command that this same call
    // then returns.
    if (onReceive) onReceive();
    std::lock_guard lock(mutex);
    if (incoming.empty()) return nullptr;
    auto command = incoming.front();
    incoming.pop_front();
    return command;
  }
  // Stop and CloseConnection only record that they were called: the queue stays usable and no
  // event is raised. Their records are not under the mutex, so read them on the thread that pumps
  // io.
  void Stop() override { ++stopped; }
  void CloseConnection(int reason) override { closed.push_back(reason); }
  int GetConnectionType() const override { return type; }
  std::optional<Strand> GetStrand() const override { return strand; }

  // Only queues the command and raises no data event; the endpoint gets it when something makes it
  // call ReceiveCommand.
  void Push(const Command& command) {
    std::lock_guard lock(mutex);
    incoming.push_back(command);
  }
  std::vector<oxhelper::BCommand> Sent() const {
    std::lock_guard lock(mutex);
    return sent;
  }

  std::function<void(const oxhelper::BCommand&)> onSend;
  std::function<void()> onReceive;
  std::vector<int> closed;
  int stopped = 0;

 private:
  FakeConnector(boost::asio::io_context& io, int connectionType)
      : CProcessConnector(nullptr), type(connectionType), strand(boost::asio::make_strand(io)) {}

  mutable std::mutex mutex;
  std::deque<Command> incoming;
  std::vector<oxhelper::BCommand> sent;
  int type;
  Strand strand;
};

// The far end of a raw intra-process connection: the test plays the hub.
class HandPlayedHub {
 public:
  // The event function holds the state weakly, so an event that arrives after this object is gone
  // finds nothing to lock and returns.
  explicit HandPlayedHub(boost::asio::io_context& io)
      : state_(std::make_shared<State>()),
        server_(
            [weak = std::weak_ptr<State>(state_)](const std::weak_ptr<oxhelper::CProcessConnector>& connector,
                                                   oxhelper::CProcessConnector::EventFuncError event) {
              const auto state = weak.lock();
              const auto live = connector.lock();
              if (!state || !live || event != oxhelper::CProcessConnector::EventFuncError_DataAvailable) return;
              std::lock_guard lock(state->mutex);
              // One data event may stand for several commands, so the loop drains the connector
              // until it returns null.
              while (auto command = live->ReceiveCommand()) {
                // The client's challenge travels as parameter 9 of class 1, type 45. It is copied
                // out here so that AnswerChallenge can use it even after Clear, and a later
                // challenge replaces an earlier one.
                if (command->GetCommandClass() == 1 && command->GetCommandType() == 45 && command->HasParam(9)) {
                  state->challenge = Bytes(command->GetParam(9));
                }
                // The move has to come last, because the checks above still read the command.
                state->received.push_back(std::move(command));
              }
            },
            io) {}

  oxhelper::CIntraProcessConnectorServer& Server() { return server_; }
  // Gives the last connector in the server's list, or null while there is none.
  std::shared_ptr<oxhelper::CProcessConnector> End() const {
    const auto ends = server_.GetConnectors();
    return ends.empty() ? nullptr : ends.back();
  }
  // Needs a connected client: End() is null before that and is dereferenced here unchecked.
  void Send(const oxhelper::BCommand& command) { End()->Send(command); }

  // Returns a copy of the list, so callers can iterate without the lock while new commands arrive;
  // the commands themselves are shared, not copied.
  std::vector<Command> Received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
  }
  // Keeps overwriting the match while scanning in order of arrival, so the newest one wins; null
  // means that no such command came since the last Clear.
  Command Last(std::uint8_t commandClass, std::uint8_t type) const {
    Command found;
    for (const auto& command : Received()) {
      if (command->GetCommandClass() == commandClass && command->GetCommandType() == type) found = command;
    }
    return found;
  }
  void Clear() {
    std::lock_guard lock(state_->mutex);
    state_->received.clear();
  }

  // The hub's answer to the client's challenge: MD5(challenge, hub key),
  // computed apart from the product's code; `lengthChange` cuts or extends it.
  void AnswerChallenge(const std::vector<std::uint8_t>& hubChallenge, int lengthChange = 0,
                       const oxhelper::IPCHandshake::Key& key = oxhelper::IPCHandshake::HubKey(), bool keyFirst = false) {
    // Copied under the lock and used after its release, so the mutex is not held while Send runs.
    std::vector<std::uint8_t> received;
    {
      std::lock_guard lock(state_->mutex);
      received = state_->challenge;
    }
    // Fails if the endpoint was not connected and pumped first. A failed ASSERT leaves only this
    // function, so the calling test carries on unless it checks for fatal failures.
    ASSERT_EQ(received.size(), 16u) << "the client's challenge";
    std::vector<std::uint8_t> proof;
    if (keyFirst) {
      // Md5 takes the data and then the key, so the reversed order is made by passing the key as
      // data and the challenge as the key.
      oxhelper::IPCHandshake::Key challengeAsKey{};
      std::copy(received.begin(), received.end(), challengeAsKey.begin());
      proof = ScriptedChannelClient::Md5(std::vector<std::uint8_t>(key.begin(), key.end()), challengeAsKey);
    } else {
      proof = ScriptedChannelClient::Md5(received, key);
    }
    // An MD5 digest has 16 bytes: a lengthChange of -1 leaves 15, and +1 gives 17 with a zero at
    // the end. The sum is done in int so that negative changes work; anything below -16 would wrap
    // to a huge size.
    proof.resize(static_cast<std::size_t>(static_cast<int>(proof.size()) + lengthChange), 0);
    oxhelper::BCommand answer(45, 1, std::shared_ptr<const oxhelper::BCommand>());
    // One message does two jobs: parameter 10 proves knowledge of the key for the client's
    // challenge, and parameter 9 carries the hub's own challenge to the client.
    answer.AddParam(10, proof.data(), proof.size());
    answer.AddParam(9, hubChallenge.data(), hubChallenge.size());
    Send(answer);
  }
  // The hub's Control_InitIPC_Response.
  void SendInitResponse(std::int32_t running, std::uint32_t senderType = 1, std::int32_t pid = 777) {
    oxhelper::BCommand response(2, 1, std::shared_ptr<const oxhelper::BCommand>());
    response.AddParamInt(6, 2);
    response.AddParamUInt(1, senderType);
    // A mask of 0 leaves parameter 3 out altogether, so a test can send a response without it, but
    // not one holding an explicit zero.
    if (running != 0) response.AddParamInt(3, running);
    response.AddParamInt(4, pid);
    response.AddParamBool(5, false);
    response.AddParamString(8, L"11");
    response.AddParamString(9, L"0");
    response.AddParamString(10, L"71671");
    Send(response);
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<Command> received;
    // The newest challenge of the client; kept by Clear.
    std::vector<std::uint8_t> challenge;
  };
  // Must stay declared before server_: members are initialised in this order, and server_'s event
  // function takes its weak pointer from state_.
  std::shared_ptr<State> state_;
  oxhelper::CIntraProcessConnectorServer server_;
};

// ---- recording doubles -------------------------------------------------------------------

class RecordingSecureNetwork : public oxinterprocessbase::ISecureNetworkChannel {
 public:
  void HandleBCmdCallback(const Command& command) override { received.push_back(command); }
  void HandleAcknowledge(const Command& command) override { acknowledged.push_back(command); }
  std::vector<Command> received;
  std::vector<Command> acknowledged;
};

// Requests and pushes go into one list, so a test can check their order relative to each other.
class RecordingNameCache : public oxinterprocessbase::INameCacheChannel {
 public:
  void HandleNameRequest(const Command& command) override { calls.emplace_back("request", command); }
  void HandleNamePush(const Command& command) override { calls.emplace_back("push", command); }
  std::vector<std::pair<std::string, Command>> calls;
};

class RecordingControlCenter : public oxinterprocessbase::IControlCenterChannel {
 public:
  void HandleIpcCommand(const Command& command) override { received.push_back(command); }
  void Shutdown() override { ++shutdowns; }
  std::vector<Command> received;
  int shutdowns = 0;
};

// Keeps the two functions it was built with, so a test can call them itself and play the clock's
// part towards the endpoint.
class RecordingRouterClock : public oxinterprocessbase::IIpcRouterClock {
 public:
  RecordingRouterClock(oxinterprocessbase::RouterClockSendFunction s, oxinterprocessbase::RouterClockReadyFunction r)
      : send(std::move(s)), ready(std::move(r)) {}
  void Subscribe() override { ++subscriptions; }
  void ReceviedRouterTime(const Command& command) override { times.push_back(command); }
  oxinterprocessbase::RouterClockSendFunction send;
  oxinterprocessbase::RouterClockReadyFunction ready;
  int subscriptions = 0;
  std::vector<Command> times;
};

class RecordingConfigurationHub : public oxinterprocessbase::IInterProcessConfigurationHub {
 public:
  void HandleIPCResponse(const Command& command) override { responses.push_back(command); }
  void HandleIPCConnect() override { ++connects; }
  std::vector<Command> responses;
  int connects = 0;
};

// Reports every start as successful without opening a socket. The port is stored as given, so a
// start without a port shows up as nullopt.
class RecordingLocalTcpStart : public oxinterprocessbase::ILocalTcpStart {
 public:
  bool StartCommunication(oxinterprocessbase::InterProcessBase&, std::optional<std::uint16_t> port, bool, bool,
                          const std::shared_ptr<oxhelper::ISettings>&, int) override {
    starts.push_back(port);
    return true;
  }
  void ArmInitIpcTimer(oxinterprocessbase::InterProcessBase&) override { ++armed; }
  void Reconnect(oxinterprocessbase::InterProcessBase&) override { ++reconnects; }
  std::vector<std::optional<std::uint16_t>> starts;
  int armed = 0;
  int reconnects = 0;
};

// ---- the fixture ----------------------------------------------------------------------------

class ClientEndpointFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    // The hub shares io and the manual timers with the endpoint, so one Pump runs both sides and
    // one clock moves the timers of both.
    hub = oxnetwork::CInterProcessNetwork::Create(std::make_shared<oxnetwork::MachineSettings>(), io, timers->Factory());
    endpoint = MakeEndpoint();
  }
  // The endpoint stops before the hub, and the pump comes after both, so that handlers queued
  // while stopping run while the two objects still exist. A test may have reset `endpoint` itself,
  // hence the check.
  void TearDown() override {
    oxinterprocessbase::InterProcessBase::SetSharedInstance(nullptr);
    if (endpoint) endpoint->StopCommunication(oxhelper::DisconnectReason_UserEnd);
    hub->Stop();
    Pump();
    endpoint.reset();
  }

  oxinterprocessbase::ClientEndpointCollaborators Collaborators() {
    oxinterprocessbase::ClientEndpointCollaborators c;
    c.service = &io;
    c.timers = timers->Factory();
    c.clock = utcClock;
    c.localTcpStart = tcpStart;
    // The lambdas read the fixture's members when they are called, so a test can replace or reset
    // a double after the endpoint was built. They capture `this` and must not be called once the
    // fixture is gone.
    c.controlCenter = [this]() -> std::weak_ptr<oxinterprocessbase::IControlCenterChannel> { return controlCenter; };
    c.routerClockFactory = [this](oxinterprocessbase::RouterClockSendFunction send,
                                  oxinterprocessbase::RouterClockReadyFunction ready) {
      auto clock = std::make_shared<RecordingRouterClock>(std::move(send), std::move(ready));
      // Each clock made is kept in order of creation, so a test can count them and reach their
      // callbacks.
      routerClocks.push_back(clock);
      return clock;
    };
    c.configurationHubFactory = [this]() {
      // Counts the calls, while the same double is returned each time; records from repeated
      // creations therefore add up in one object.
      ++configurationHubsMade;
      return configurationHub;
    };
    c.nameCache = [this]() -> std::shared_ptr<oxinterprocessbase::INameCacheChannel> { return nameCache; };
    return c;
  }
  // Every endpoint made here gets the same doubles, so a second one in a test records into the
  // same lists as the first.
  std::shared_ptr<TestClientEndpoint> MakeEndpoint(std::uint32_t ownType = 2) {
    auto made = oxshared::InterProcessShared::Create<TestClientEndpoint>(ownType, Collaborators());
    made->secureNetwork = secureNetwork;
    return made;
  }

  void Pump() { ScriptedChannelClient::Pump(io); }

  // The endpoint through the whole handshake with the real hub.
  void ConnectToHub() {
    endpoint->StartIntraProcessConnection(*hub, io);
    Pump();
    ASSERT_EQ(endpoint->GetState(), 3);
  }
  // A scripted process of the type in the endpoint's session, registered with the hub.
  // What it received during the handshake is dropped unless `keepReceived`.
  std::unique_ptr<ScriptedChannelClient> Peer(std::uint32_t type, bool keepReceived = false) {
    auto peer = std::make_unique<ScriptedChannelClient>(io);
    peer->Connect(*hub->GetIntraProcessServer());
    ScriptedChannelClient::Registration registration;
    registration.processType = type;
    // Derives the process id from the type, for example 5004 for type 4. Peers of different types
    // get different ids, while two of the same type share one.
    registration.processId = 5000 + static_cast<std::int32_t>(type);
    registration.session = static_cast<std::uint32_t>(oxplatform::GetUserId());
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value;
    // the peer is returned even if its handshake failed.
    EXPECT_TRUE(peer->Handshake(registration));
    if (!keepReceived) peer->ClearReceived();
    return peer;
  }
  // A hand-played hub with the endpoint connected to it and its challenge sent.
  void ConnectToHandPlayedHub() {
    endpoint->StartIntraProcessConnection(handHub.Server(), io);
    Pump();
  }
  // The hand-played handshake up to the initialised state (running mask 3).
  void InitialiseWithHandPlayedHub() {
    ConnectToHandPlayedHub();
    // Each step is pumped before the next, so the endpoint has handled the challenge's answer by
    // the time the init response is sent.
    handHub.AnswerChallenge(Counting16());
    Pump();
    handHub.SendInitResponse(3);
    Pump();
    ASSERT_EQ(endpoint->GetState(), 3);
  }
  // An endpoint on a connector double, authenticated and in the given state.
  std::shared_ptr<FakeConnector> UseFakeConnector(int type, int state) {
    auto connector = FakeConnector::Create(io, type);
    // Authentication is set before the endpoint receives the connector, and the state is set
    // directly afterwards, so no handshake messages are exchanged.
    connector->SetIPCAuthStatus(oxhelper::CProcessConnector::IPCAuth_Authenticated);
    endpoint->SetNetworkConnector(connector);
    endpoint->SetState(state);
    return connector;
  }

  // Yields the bytes 0 to 15; as they all differ, a reordered or shortened challenge shows up in a
  // comparison.
  static std::vector<std::uint8_t> Counting16() {
    std::vector<std::uint8_t> bytes(16);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
  }

  // Declared first and so destroyed last: the hub, the hand-played hub and the endpoint's
  // collaborators refer to it.
  boost::asio::io_context io;
  std::shared_ptr<oxplatform::ManualClock> platformClock = std::make_shared<oxplatform::ManualClock>();
  // Built from platformClock, which must be declared above it. Time of day and timers have
  // separate clocks, so a test that needs both to advance must move each.
  std::shared_ptr<oxhelper::IUtcClock> utcClock = oxhelper::MakeUtcClock(platformClock);
  std::shared_ptr<ManualClock> timers = ManualClock::Create();
  std::shared_ptr<RecordingLocalTcpStart> tcpStart = std::make_shared<RecordingLocalTcpStart>();
  std::shared_ptr<RecordingControlCenter> controlCenter = std::make_shared<RecordingControlCenter>();
  std::vector<std::shared_ptr<RecordingRouterClock>> routerClocks;
  std::shared_ptr<RecordingConfigurationHub> configurationHub = std::make_shared<RecordingConfigurationHub>();
  int configurationHubsMade = 0;
  // Null unless a test sets it, so by default the endpoint is offered no name cache.
  std::shared_ptr<RecordingNameCache> nameCache;
  std::shared_ptr<RecordingSecureNetwork> secureNetwork = std::make_shared<RecordingSecureNetwork>();
  std::shared_ptr<oxnetwork::CInterProcessNetwork> hub;
  HandPlayedHub handHub{io};
  std::shared_ptr<TestClientEndpoint> endpoint;
};

}  // namespace oxtest::endpointtest
