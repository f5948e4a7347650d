// The device's incoming remote-support session end to end through the
// application's own objects: the session manager takes an admitted
// connection over (ChangeToServerMode with the pseudo socket of a
// remote-support connection), its remote-support handler asks the register's
// incoming factory of type 4, which builds the session and registers its
// running entry; the session negotiates with the scripted partner over the
// pseudo socket; its end takes its leave of the partner, and the ended state
// the session reports on the hub takes the entry out of the register.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/AbstractConnectionFactoryLegacy.h"
#include "app/AbstractSessionFactory.h"
#include "app/AppSessionManager.h"
#include "app/sessions/RunningIncomingSession.h"
#include "core/commands/BCommand.h"
#include "core/settings/CEventHub.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "authentication/LoginManager.h"
#include "ipc/CPseudoSocket.h"
#include "ipc/InterProcessBase.h"
#include "network/session/CConnectParam.h"
#include "remotesupport/CStatefulSession.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "remotesupport/session/RemoteSupportEndpointServer.h"
#include "remotesupport/session/RemoteSupportIncomingSessionFactory.h"
#include "support/ManualClock.h"
#include "support/RecordingNetworkSideChannel.h"
#include "support/StreamBroker.h"
#include "support/TestClientEndpoint.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/remotesupport/RemoteSupportNegotiationWorld.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"

namespace oxtest::remote_support_runnable_test {

namespace {

using oxhelper::BCommand;

// Plays both ends of one session in a single test. The fixture builds the session manager, the
// factory register and the process-wide settings, hub and client endpoint around one io_context,
// which the test moves on by draining it. What the session sends lands in the queueing endpoint,
// where the partner's transport picks it up; what the partner sends is delivered straight to the
// pseudo socket. The order is fixed: hand the connection over, drain, synchronise the
// participants, run the partner's script, then end the session and look at what the partner
// received and what the register still holds.
constexpr std::int32_t kSession = 7;
// The two client ids have to differ: both participants are joined under session 7, so the client
// id is what tells them apart.
constexpr std::int32_t kOwnClient = 123456789;
constexpr std::int32_t kPartnerClient = 987654321;

// The process's client endpoint: what the session's pseudo socket sends to
// the network side waits here, in order, for the partner.
class QueueingClientEndpoint : public TestClientEndpoint {
 public:
  using TestClientEndpoint::SendCommand;
  using TestClientEndpoint::TestClientEndpoint;
  // Queues a copy, so the caller may change or drop its command afterwards. The reply callback is
  // not kept or called. The result is a running number that starts at 1 and goes on counting when
  // commands are taken out: after two sends and one Take, the next send returns 3.
  std::uint32_t SendCommand(BCommand& command, std::uint32_t, ReplyCallback, std::uint32_t, bool) override {
    std::lock_guard lock(m_mutex);
    m_sent.push_back(command);
    return static_cast<std::uint32_t>(++m_count);
  }
  // Does not wait: an empty queue gives nullopt at once, and otherwise the oldest command is moved
  // out, so the partner reads in sending order.
  std::optional<BCommand> Take() {
    std::lock_guard lock(m_mutex);
    if (m_sent.empty()) return std::nullopt;
    BCommand next = std::move(m_sent.front());
    m_sent.pop_front();
    return next;
  }

 private:
  // Guards both the queue and the count, so a command's number matches its place in the sending
  // order even if sends come from several threads.
  std::mutex m_mutex;
  std::deque<BCommand> m_sent;
  std::size_t m_count = 0;
};

// The scripted partner's stream over the session's pseudo socket.
class PseudoSocketTransport : public peers::RsStreamTransport {
 public:
  PseudoSocketTransport(std::shared_ptr<oxshared::CPseudoSocket> socket, std::shared_ptr<QueueingClientEndpoint> client,
                        std::function<void()> run)
      : m_socket(std::move(socket)), m_client(std::move(client)), m_run(std::move(run)) {}
  // The command is copied into a shared object of its own, then the service is run before
  // returning, so that work the delivery queued there is done by the time the script goes on to
  // its next step.
  bool Send(const BCommand& command) override {
    m_socket->Deliver(std::make_shared<BCommand>(command));
    m_run();
    return true;
  }
  // The timeout is ignored because waiting would bring nothing: answers come from handlers on the
  // service, which m_run executes here. Running first and taking afterwards matters, as an answer
  // still pending on the service would otherwise be missed. One command is returned per call, the
  // rest stay queued.
  std::optional<BCommand> Receive(std::chrono::milliseconds) override {
    m_run();
    return m_client->Take();
  }

 private:
  const std::shared_ptr<oxshared::CPseudoSocket> m_socket;
  const std::shared_ptr<QueueingClientEndpoint> m_client;
  const std::function<void()> m_run;
};

class RemoteSupportRunnableTest : public ::testing::Test {
 protected:
  // Settings and client endpoint are put in their process-wide places before the manager and the
  // factory are made, so that code reaching for the shared instances during construction finds
  // this test's objects.
  RemoteSupportRunnableTest() {
    settings->SetProperty(oxclientbase::ClientSettingsKeys::AccessControl_AC_Server_AccessControlType,
                          std::int32_t{oxclientbase::RCAccessControl::FullAccess}, true, oxhelper::ChangedByUser);
    settings->SetProperty(oxclientbase::ClientSettingsKeys::ClientIdOfSession, kOwnClient, true,
                          oxhelper::ChangedByUser);
    oxclientbase::SetClientSettingsInstance(settings);
    oxinterprocessbase::ClientEndpointCollaborators endpointCollaborators;
    // A raw pointer to the fixture's io_context: the endpoint does not own it, so the context has
    // to outlive the endpoint.
    endpointCollaborators.service = &io;
    client = oxshared::InterProcessShared::Create<QueueingClientEndpoint>(2, endpointCollaborators);
    oxinterprocessbase::InterProcessBase::SetSharedInstance(client);

    oxapplication::AppSessionManager::AppCollaborators collaborators;
    collaborators.sessions.logins = std::make_shared<oxshared::LoginManager>();
    collaborators.sessions.channel = channel;
    manager = std::make_shared<oxapplication::AppSessionManager>(nullptr, collaborators);

    oxremotesupportsession::RemoteSupportIncomingSessionFactory::Options options;
    options.deviceInfo = [] { return std::wstring(L"{}\n"); };
    options.collaborators.service = &io;
    // Timers come from the manual clock, so session timeouts follow the test's clock instead of
    // real time.
    options.collaborators.timers = clock->Factory();
    options.collaborators.channel = channel;
    options.collaborators.hub = hub;
    // One incoming factory and an empty outgoing list. The register is filled before Init hands it
    // to the manager, so the factory is in place when the connection arrives.
    sessionFactory->SetFactories({std::make_shared<oxremotesupportsession::RemoteSupportIncomingSessionFactory>(
                                     std::make_shared<int>(0), manager, modules, settings, nullptr, options)},
                                 {});
    manager->Init(std::make_shared<oxapplication::AbstractConnectionFactoryLegacy>(
                      std::weak_ptr<oxhelper::ISettings>(), std::weak_ptr<void>(), std::weak_ptr<void>(),
                      std::weak_ptr<oxinterprocessbase::InterProcessBase>()),
                  sessionFactory, nullptr);

    // The device's side carries session 7, the same id the pseudo socket is fetched with below;
    // the handover and the later GetIncomingSession lookup both rest on that match.
    param = oxshared::CConnectParam::Create(owner, 10, false);
    param->SetSessionID(kSession);
    param->SetConnectionType(10);
    partnerParam = oxshared::CConnectParam::Create(partnerOwner, 10, true);
    partnerParam->SetSessionID(9);
    // Each side joins with its own channel and participant manager, but both identifiers name
    // session 7, although the partner's parameters carry session id 9.
    broker.Join(channel, param->GetParticipantManager(), Own(), L"Device");
    broker.Join(partnerChannel, partnerParam->GetParticipantManager(), Partner(), L"Ann");
    socket = oxshared::CPseudoSocket::GetOrCreate(kSession);
  }
  // The manager is shut down and the service drained while the shared endpoint and settings are
  // still set, since handlers run by the drain may use them. Closing the socket and removing the
  // session's module manager can queue more work, hence the second drain. Only then are the
  // process-wide pointers cleared, so that the next test does not meet this one's objects.
  ~RemoteSupportRunnableTest() override {
    manager->Shutdown(1);
    Drain();
    socket->Close(false);
    oxremotesupport::RSModuleManager_Server::RemoveInstanceForSession(kSession);
    Drain();
    oxinterprocessbase::InterProcessBase::SetSharedInstance(nullptr);
    oxclientbase::SetClientSettingsInstance(nullptr);
    channel->Clear();
    partnerChannel->Clear();
  }

  static oxhelper::ParticipantIdentifier Own() { return {kSession, kOwnClient}; }
  static oxhelper::ParticipantIdentifier Partner() { return {kSession, kPartnerClient}; }
  void Drain() { DrainService(io); }
  // The broker brings the participants together first, then the hub event announces it for session
  // 7; the drain lets the listeners' queued work finish before the script starts.
  void Synchronise() {
    broker.Synchronise();
    auto properties = std::make_shared<oxshared::CEventProperties>();
    properties->SetInt(oxshared::EventParam::SessionId, kSession);
    hub->FireEvent(oxshared::EventParticipantManagerSynchronized, properties);
    Drain();
  }

  // Declared first and so destroyed last: members are destroyed in reverse order, and the endpoint
  // and the factory's collaborators hold raw pointers to this context.
  boost::asio::io_context io;
  std::shared_ptr<ManualClock> clock = ManualClock::Create();
  // The session reports its states where the session manager's handler listens: the process's hub.
  std::shared_ptr<oxshared::CEventHub> hub = oxshared::CEventHub::GetInstance();
  std::shared_ptr<RecordingNetworkSideChannel> channel = std::make_shared<RecordingNetworkSideChannel>();
  std::shared_ptr<RecordingNetworkSideChannel> partnerChannel = std::make_shared<RecordingNetworkSideChannel>();
  // The owners are initialised from the channels, so they have to stay declared after them; moved
  // above, they would be built from pointers not yet constructed.
  std::shared_ptr<ChannelOwner> owner = std::make_shared<ChannelOwner>(channel);
  std::shared_ptr<ChannelOwner> partnerOwner = std::make_shared<ChannelOwner>(partnerChannel);
  StreamBroker broker{StreamBroker::Options{true, 1401}};
  std::shared_ptr<oxclientbase::ClientSettings> settings = std::make_shared<oxclientbase::ClientSettings>(
      oxhelper::PropertyFlags{2, 0}, oxclientbase::ClientSettings::ConverterList{}, 0);
  std::shared_ptr<RecordingModuleFactory> modules = std::make_shared<RecordingModuleFactory>();
  std::shared_ptr<QueueingClientEndpoint> client;
  std::shared_ptr<oxapplication::AbstractSessionFactory> sessionFactory =
      std::make_shared<oxapplication::AbstractSessionFactory>();
  std::shared_ptr<oxapplication::AppSessionManager> manager;
  std::shared_ptr<oxshared::CConnectParam> param;
  std::shared_ptr<oxshared::CConnectParam> partnerParam;
  std::shared_ptr<oxshared::CPseudoSocket> socket;
};

// The entry is looked up after the drain, because the handover may leave work on the service. It
// is asserted non-null before its type and session are read.
TEST_F(RemoteSupportRunnableTest, AHandedOverConnectionRunsNegotiatesAndLeavesTheRegisterAtItsEnd) {
  ASSERT_TRUE(manager->ChangeToServerMode(socket, param));
  Drain();
  const auto entry = manager->GetIncomingSession(kSession);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetSessionType(), 4);
  EXPECT_NE(std::dynamic_pointer_cast<oxsessionmanagement::RunningIncomingSession>(entry), nullptr);
  // The endpoint is held by the test itself, so it can still be asked for its state after the
  // entry has left the register.
  const auto endpoint = std::dynamic_pointer_cast<oxremotesupportsession::RemoteSupportEndpointServer>(entry->GetSession());
  ASSERT_NE(endpoint, nullptr);

  Synchronise();
  PseudoSocketTransport transport(socket, client, [this] { Drain(); });
  peers::RsPartnerScript::Options options;
  // The script stops after the subscription step and leaves the session running, so the end below
  // is started by the device and not by the partner.
  options.stopAfter = peers::RsPartnerScript::Step::Subscription;
  options.self = Partner();
  peers::RsPartnerScript script(transport, options);
  ASSERT_TRUE(script.Run()) << script.Failure();
  EXPECT_EQ(endpoint->GetRemoteSupportSession()->GetState(), oxremotesupport::CStatefulSession::SessionState_Running);

  // The end takes its leave of the partner; the ended state on the hub takes the entry out.
  std::shared_future<void> ended = endpoint->EndSessionReported(0);
  Drain();
  // A zero wait only asks whether the future is ready. The drain before it has to have completed
  // the end; the test does not sit waiting for it.
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  // Fetches what the session sent while ending; the script had already stopped reading by then.
  script.Collect();
  const std::vector<int> received = script.ReceivedTypes();
  const auto teardown = std::find(received.begin(), received.end(), 12);
  ASSERT_NE(teardown, received.end());
  // Searching from the position of type 12 checks the order as well as the presence: 12, 15
  // passes, while 15, 12 fails because nothing follows the 12.
  EXPECT_NE(std::find(teardown, received.end(), 15), received.end());
  EXPECT_EQ(endpoint->GetRemoteSupportSession()->GetState(), oxremotesupport::CStatefulSession::SessionState_Ended);
  EXPECT_EQ(manager->GetIncomingSession(kSession), nullptr);
}

}  // namespace

}  // namespace oxtest::remote_support_runnable_test
