/*
 * Tests the process-wide secure network stack and the facades that share it. Services are
 * installed first; the first facade or InitializeSecureNetwork call then makes the stack from
 * them, so settings that matter at creation must be stored before that. The tests drive the stack
 * through its facades and the keep-alive receiver, and observe it through the transport, the
 * multiplexer and the log. A clock that holds back its answers keeps handshakes pending, and
 * results that may arrive on another thread are collected under a lock and polled. The fixture
 * resets the stack before and after each test, because it would otherwise outlive the test that
 * made it.
 */
#include "network/session/SecureNetwork.h"

#include "core/commands/CRCmdAck.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "encryption/securenetwork/ConnectionMultiplexer.h"
#include "encryption/securenetwork/LoopbackTransport.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkImplementation.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/securenetwork/SecureNetworkTransportErrorCategory.h"
#include "network/keepalive/IKeepAliveSecureNetwork.h"
#include "network/session/SecureNetworkHubSender.h"
#include "network/session/SecureNetworkPlattform.h"
#include "network/session/SecureNetworkSender.h"
#include "network/session/SecureNetworkStack.h"
#include "network/session/SecureNetworkTransport.h"
#include "network/startup/OXRouterClock.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/peers/certs/TestPki.h"
#include "tests/peers/master/NetworkSettingsFixture.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::secure_network_test {

namespace {

constexpr std::int32_t kOwnId = 7001;

// A router clock that answers only when the test says so.
class HeldRouterClock final : public oxnetwork::IOXClock {
 public:
  // There is no time to be had directly. Code that needs one has to register a callback and wait
  // for Answer.
  boost::posix_time::ptime GetRouterTime() override { return boost::posix_time::not_a_date_time; }
  void Reset() override {}
  void SetTimeAvailableCallback(TimeAvailableCallback callback) override {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(callback));
  }
  // The slot is dropped and an empty connection returned, so this clock never reports a time
  // change.
  boost::signals2::connection ConnectTimeChanged(const TimeChangedSlot&) override { return {}; }
  void Stop() override {}
  void Resume() override {}

  std::size_t Waiting() {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }
  void Answer(const boost::posix_time::ptime& time) {
    // The list is swapped out under the lock and the callbacks run without it. A callback that
    // registers again would otherwise lock the same non-recursive mutex twice. Such a new callback
    // waits for the next Answer, and the ones taken here are called just once.
    std::vector<TimeAvailableCallback> waiting;
    {
      std::lock_guard lock(mutex_);
      waiting.swap(waiting_);
    }
    for (const auto& callback : waiting) callback(time);
  }

 private:
  std::mutex mutex_;
  std::vector<TimeAvailableCallback> waiting_;
};

// A completion that may run on another thread.
class Completion {
 public:
  oxencrypt::ISecureNetwork::CommandCompletion Callback() {
    // The callback holds `this`, so the Completion has to outlive the send. The reply command is
    // ignored, and a second call would overwrite the first error.
    return [this](const boost::system::error_code& error, const oxhelper::BCommand&) {
      std::lock_guard lock(mutex_);
      error_ = error;
    };
  }
  // An empty optional means not completed yet, while an optional holding a zero error code means
  // completed with success. Tests must check Done before they read the error.
  std::optional<boost::system::error_code> Error() {
    std::lock_guard lock(mutex_);
    return error_;
  }
  bool Done() { return Error().has_value(); }

 private:
  std::mutex mutex_;
  std::optional<boost::system::error_code> error_;
};

class SecureNetworkTest : public ::testing::Test {
 protected:
  // The process's stack is made once, from the services set then: each test
  // makes its own and leaves none behind (the stack stopped, the services the
  // application's own again).
  SecureNetworkTest() {
    // The reset comes before the settings are filled, so a stack left from before does not see
    // this test's ID.
    oxnetwork::ResetSecureNetworkForTesting();
    settings->SetProperty(oxhelper::GlobalSettingsKeys::ClientID, kOwnId, false, oxhelper::ChangedByLogic);
    machine.Load();
  }
  ~SecureNetworkTest() override {
    // The stack goes first and its services after it, so the stack is not left running while they
    // are replaced.
    oxnetwork::ResetSecureNetworkForTesting();
    oxnetwork::SetSecureNetworkServices({});
  }

  // The services of the stack; `withClock`: a router clock the test holds.
  void Install(bool withClock) {
    // Call this before the test makes its first network. Settings and machine settings are shared,
    // not fixed at this point, so tests can go on changing them through the fixture.
    oxnetwork::SecureNetworkServices services;
    services.clientSettings = settings;
    services.machineSettings = machine.settings;
    services.sessionIDs = [] { return std::vector<std::uint32_t>(); };
    // The lambda captures its own shared pointer, so the clock lives as long as the installed
    // services do, independently of the fixture's member.
    if (withClock) services.routerClock = [c = clock]() -> std::shared_ptr<oxnetwork::IOXClock> { return c; };
    else services.routerClock = []() -> std::shared_ptr<oxnetwork::IOXClock> { return nullptr; };
    services.keepAliveSession = []() -> std::shared_ptr<oxasiolib::KeepAliveSession> { return nullptr; };
    oxnetwork::SetSecureNetworkServices(std::move(services));
  }

  void SetLoggedIn(bool loggedIn) {
    // Setting the value it already has is allowed, and one test relies on that to show that only a
    // real drop of the login closes connections.
    settings->SetProperty(oxclientbase::ClientSettingsKeys::Is_Logged_In, loggedIn, false, oxhelper::ChangedByLogic);
  }

  std::shared_ptr<oxclientbase::ClientSettings> settings = std::make_shared<oxclientbase::ClientSettings>(
      oxhelper::PropertyFlags{1, 0}, oxclientbase::ClientSettings::ConverterList{}, 0);
  networksettings::PublishedMachineSettings machine;
  std::shared_ptr<HeldRouterClock> clock = std::make_shared<HeldRouterClock>();
  // As a member it is capturing before the constructor body runs, and so before a stack is made.
  // Messages logged while the stack is being created are therefore caught too.
  oxtest::LogCapture log;
};

TEST_F(SecureNetworkTest, ThreadsMakingTheirFirstSecureNetworkShareOneStack) {
  Install(false);
  std::shared_ptr<oxnetwork::SecureNetwork> first;
  std::shared_ptr<oxnetwork::SecureNetwork> second;
  // Both threads may be the first to need the stack. Each writes only its own pointer, and the
  // pointers are read after the joins, so the test itself adds no race.
  std::thread one([&] { first = std::make_shared<oxnetwork::SecureNetwork>(); });
  std::thread two([&] { second = std::make_shared<oxnetwork::SecureNetworkSender>(5); });
  one.join();
  two.join();
  EXPECT_EQ(first->GetImplementation(), second->GetImplementation());
  EXPECT_EQ(first->GetPlattform(), second->GetPlattform());
  EXPECT_EQ(first->GetTransport(), second->GetTransport());
  // The sender answers its own ID; the platform keeps the device's.
  EXPECT_EQ(second->GetOwnID(), 5u);
  EXPECT_EQ(first->GetOwnID(), static_cast<std::uint32_t>(kOwnId));
  EXPECT_EQ(second->GetPlattform()->GetOwnID(), static_cast<std::uint32_t>(kOwnId));
}

TEST_F(SecureNetworkTest, RouterTimeComesFromTheRouterClockOrIsInvalidAtOnce) {
  Install(false);
  auto network = std::make_shared<oxnetwork::SecureNetwork>();
  std::optional<boost::posix_time::ptime> answered;
  // The result is checked right after the call without waiting: with no router clock the callback
  // runs before RequestRouterTime returns, and it gets not_a_date_time.
  network->RequestRouterTime([&](const boost::posix_time::ptime& time) { answered = time; });
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->is_not_a_date_time());

  // Without a router time the certificate data are empty, and nothing is asked.
  std::optional<bool> valid;
  network->GetCertificateData([&](const oxencrypt::CertificateData& data, const oxhelper::CByteArrayWrapper& proof) {
    // True if either the certificate or the proof is present, so the expected false means that
    // both are empty. The optional separately proves that the callback ran at all.
    valid = data.certificate.IsValid() || !proof.IsEmpty();
  });
  ASSERT_TRUE(valid);
  EXPECT_FALSE(*valid);
}

TEST_F(SecureNetworkTest, ReceivedCommandsReachTheReceiversWithTheirContext) {
  Install(false);
  auto network = std::make_shared<oxnetwork::SecureNetwork>();
  struct Seen {
    boost::system::error_code error;
    std::optional<oxhelper::BCommand> command;
    // Starts at 1 because 0 is the expected value; a field left unfilled could not pass by
    // accident.
    std::uint32_t packetID = 1;
    std::uint32_t senderID = 0;
    bool acknowledgement = false;
    std::uint32_t value = 0;
    std::shared_ptr<oxencrypt::ISecureNetwork> network;
  };
  std::vector<Seen> seen;
  // The transport beneath the loopback: what the keep-alive channel delivers.
  const auto& stack = oxnetwork::InitializeSecureNetwork();
  // Declared after `seen`, so it is destroyed first and the slot is disconnected before the vector
  // it writes to is gone.
  boost::signals2::scoped_connection connection = stack.transport->RegisterForPackets(
      [&](const boost::system::error_code& error, const oxencrypt::PayloadPtr& payload, std::uint32_t packetID,
          std::uint32_t senderID, const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
          const oxencrypt::Context& context) {
        seen.push_back({error, oxencrypt::GetBCommandFromPayload(payload), packetID, senderID,
                        acknowledgement != nullptr, context.Get(oxnetwork::SecureNetworkValueKey()),
                        context.Get(oxencrypt::SecureNetworkKey())});
      });
  oxhelper::BCommand command(3, 15, nullptr);
  command.AddParamInt(1, 42);
  // Here the value (99) comes before the sender (1234). No acknowledgement is passed in, yet the
  // receivers are handed one, as checked below, so they can answer without a null check in this
  // case.
  network->ReceiveCommand(command, 99, 1234, nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].error);
  ASSERT_TRUE(seen[0].command);
  EXPECT_EQ(seen[0].command->GetCommandType(), 3);
  EXPECT_EQ(seen[0].command->GetParamInt(1).second, 42);
  // A command handed in this way has no packet ID of its own, and receivers see 0.
  EXPECT_EQ(seen[0].packetID, 0u);
  EXPECT_EQ(seen[0].senderID, 1234u);
  EXPECT_TRUE(seen[0].acknowledgement);
  EXPECT_EQ(seen[0].value, 99u);
  // The context carries the very facade that received the command, so a receiver can reply through
  // the same network.
  EXPECT_EQ(seen[0].network, network);
}

TEST_F(SecureNetworkTest, TheKeepAliveChannelHandsItsCommandsToTheStack) {
  Install(false);
  // No receiver is published until a stack exists; making the first network below is what provides
  // one.
  EXPECT_FALSE(oxnetwork::GetKeepAliveSecureNetwork());
  auto network = std::make_shared<oxnetwork::SecureNetwork>();
  const auto receiver = oxnetwork::GetKeepAliveSecureNetwork();
  ASSERT_TRUE(receiver);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;  // (sender, value)
  boost::signals2::scoped_connection connection = oxnetwork::InitializeSecureNetwork().transport->RegisterForPackets(
      [&](const boost::system::error_code&, const oxencrypt::PayloadPtr&, std::uint32_t, std::uint32_t senderID,
          const std::shared_ptr<oxhelper::CRCmdAck>&, const oxencrypt::Context& context) {
        seen.emplace_back(senderID, context.Get(oxnetwork::SecureNetworkValueKey()));
      });
  // The order is the reverse of SecureNetwork::ReceiveCommand: sender 14 comes first, then the
  // value, here the device's own ID. Swapping the two would still compile, as both are plain
  // integers.
  receiver->ReceiveCommand(oxhelper::BCommand(16, 15, nullptr), 14, kOwnId, nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(14u, static_cast<std::uint32_t>(kOwnId)));

  // Sent directly, without keep-alive channel: the transport's "Failed to Send".
  Completion sent;
  network->SendDirect(14, oxhelper::BCommand(13, 15, nullptr), sent.Callback());
  // Polled because the completion may run on another thread, unlike the received commands above,
  // which arrive before ReceiveCommand returns.
  ASSERT_TRUE(Eventually([&] { return sent.Done(); }));
  EXPECT_EQ(*sent.Error(), oxencrypt::MakeSecureNetworkTransportError(4));
}

TEST_F(SecureNetworkTest, DroppingTheLoginClosesThePeerConnectionsUntilTheStop) {
  Install(true);
  auto network = std::make_shared<oxnetwork::SecureNetwork>();
  const auto& stack = oxnetwork::InitializeSecureNetwork();
  SetLoggedIn(true);
  // A connection whose handshake waits for the router time.
  stack.multiplexer->GetConnection(99, network);
  ASSERT_EQ(stack.multiplexer->GetAllConnections().size(), 1u);
  // Logged in is set again without a change; the connection must survive it.
  SetLoggedIn(true);
  EXPECT_EQ(stack.multiplexer->GetAllConnections().size(), 1u);
  SetLoggedIn(false);
  // Checked at once: the connections are closed while the property is being set, not later on
  // another thread.
  EXPECT_EQ(stack.multiplexer->GetAllConnections().size(), 0u);

  // After the stop the core is shut down; the drop leaves the stack alone.
  SetLoggedIn(true);
  stack.multiplexer->GetConnection(98, network);
  ASSERT_EQ(stack.multiplexer->GetAllConnections().size(), 1u);
  network->Shutdown();
  SetLoggedIn(false);
  // The count stays at 1, where the same drop before the stop brought it to 0.
  EXPECT_EQ(stack.multiplexer->GetAllConnections().size(), 1u);
  EXPECT_TRUE(network->IsStopped());
  // Releases the callbacks still held, while the network is alive. The invalid time gives the
  // waiting handshake an answer without letting it go on with a real time.
  clock->Answer(boost::posix_time::not_a_date_time);
}

// What the fixture relies on between two tests of one program run: a stack
// stopped and forgotten leaves nothing the next one sees.
TEST_F(SecureNetworkTest, AForgottenStackLeavesTheNextOneClean) {
  Install(false);
  auto first = std::make_shared<oxnetwork::SecureNetwork>();
  first->Shutdown();
  ASSERT_TRUE(oxnetwork::SecureNetworkState::IsShuttingDown());
  // Stopping alone does not withdraw the keep-alive receiver. Only the reset below does, which is
  // why both states are checked before and after it.
  ASSERT_TRUE(oxnetwork::GetKeepAliveSecureNetwork());

  oxnetwork::ResetSecureNetworkForTesting();
  EXPECT_FALSE(oxnetwork::SecureNetworkState::IsShuttingDown());
  EXPECT_FALSE(oxnetwork::GetKeepAliveSecureNetwork());

  // The next stack is made from the services set now, over a core of its own.
  Install(true);
  auto second = std::make_shared<oxnetwork::SecureNetwork>();
  // `first` is still held here, so its implementation cannot have been freed and its address used
  // again. Different pointers therefore really mean different objects.
  EXPECT_NE(second->GetImplementation(), first->GetImplementation());
  EXPECT_TRUE(first->IsStopped());
  EXPECT_FALSE(second->IsStopped()) << "the first stack's stop is not the new one's";
  EXPECT_NE(second->GetPlattform(), first->GetPlattform());
  EXPECT_TRUE(oxnetwork::GetKeepAliveSecureNetwork());
  std::optional<boost::posix_time::ptime> answered;
  second->RequestRouterTime([&](const boost::posix_time::ptime& time) { answered = time; });
  // One waiting callback shows that the second stack asks the clock installed last. With the
  // services of the first Install the request would have been answered at once.
  EXPECT_EQ(clock->Waiting(), 1u);
  // Not shutting down: dropping the login closes its peer connections again.
  const auto& stack = oxnetwork::InitializeSecureNetwork();
  SetLoggedIn(true);
  stack.multiplexer->GetConnection(99, second);
  ASSERT_EQ(stack.multiplexer->GetAllConnections().size(), 1u);
  SetLoggedIn(false);
  EXPECT_EQ(stack.multiplexer->GetAllConnections().size(), 0u);
  clock->Answer(boost::posix_time::not_a_date_time);
  // Only the arrival of an answer counts here; the time in it is the invalid one passed just
  // above.
  EXPECT_TRUE(answered);
}

TEST_F(SecureNetworkTest, TheStopCancelsThePacketsAwaitingTheirAcknowledgement) {
  Install(false);
  auto network = std::make_shared<oxnetwork::SecureNetwork>();
  const auto& stack = oxnetwork::InitializeSecureNetwork();
  std::optional<std::int32_t> result;
  // The handler gets 12 seconds, far longer than the test needs, so the result below comes from
  // the stop and not from a time-out.
  stack.transport->AckMap().AddAckHandler(
      77, 14, [&](std::int32_t ackResult, std::uint32_t, const oxhelper::ByteArrayTuple&) { result = ackResult; },
      boost::posix_time::seconds(12));
  // As the network stop does it: through a facade of its own, not held by a shared pointer.
  oxnetwork::SecureNetwork().Shutdown();
  // Read without waiting, since the stop calls the pending handlers before it returns. They end
  // with result 4 and leave the map, so a later time-out has nothing left to call.
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 4);
  EXPECT_EQ(stack.transport->AckMap().PendingCount(), 0u);
  // The retry logic is stopped: a send completes at once with a cancel.
  Completion sent;
  network->SendCommand(14, oxhelper::BCommand(1, 15, nullptr), sent.Callback());
  // The error still comes through the completion, possibly on another thread, so a caller after
  // the stop is told of the failure instead of waiting forever.
  ASSERT_TRUE(Eventually([&] { return sent.Done(); }));
  EXPECT_TRUE(*sent.Error());
}

// How the stored certificate and key are imported when the stack is made.
struct ImportCase {
  const char* name;
  bool certificate;      // a valid certificate (else the bytes 01 02 03)
  bool key;              // the certificate's key (else the bytes 04 05 06)
  bool storeCertificate; // anything stored under "Certificate"
  // Certificate and key count together: the test expects either both of them or neither.
  bool imported;
  // Whether the failure message is expected. It is not simply the opposite of `imported`, since a
  // certificate that was never stored is no failure.
  bool logged;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ImportCase. It makes a failing case show its name instead of its raw bytes.
void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.name; }

class SecureNetworkImportTest : public SecureNetworkTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(SecureNetworkImportTest, TheStoredCertificateIsImportedOrTheFailureLogged) {
  const ImportCase& c = GetParam();
  const oxencrypt::CertificateData data = TestPki::Get().MachineCertificate(kOwnId, {}, 0);
  const oxhelper::ByteArrayTuple junkCertificate = oxhelper::MakeByteArrayTuple("\x01\x02\x03");
  const oxhelper::ByteArrayTuple junkKey = oxhelper::MakeByteArrayTuple("\x04\x05\x06");
  // Certificate and key are stored before Install and the first network, because the import
  // happens while the stack is made; stored later, they would miss it.
  if (c.storeCertificate) {
    machine.settings->SetProperty(
        oxnetwork::MachineSettingsKeys::Certificate,
        SettingsValue(c.certificate ? data.certificate.Serialize().ToByteArrayTuple() : junkCertificate), false,
        oxhelper::ChangedByLogic);
  }
  // The key is stored in every case, so "NoCertificate" differs from "Both" only in the missing
  // certificate.
  machine.settings->SetProperty(oxnetwork::MachineSettingsKeys::CertificateKey,
                                SettingsValue(c.key ? data.privateKey->ExportKey().ToByteArrayTuple() : junkKey),
                                false, oxhelper::ChangedByLogic);
  Install(false);
  auto network = std::make_shared<oxnetwork::SecureNetwork>();
  const oxencrypt::CertificateData imported = network->GetPlattform()->GetCertificateData();
  EXPECT_EQ(imported.certificate.IsValid(), c.imported);
  // In "KeyDoesNotLoad" the certificate itself is valid, yet neither part may be kept. A
  // certificate without its key must not be left in the platform.
  EXPECT_EQ(imported.privateKey != nullptr, c.imported);
  // Compared with the flag in both directions, so a message in a case that should stay silent
  // fails the test as well.
  EXPECT_EQ(log.Contains(L"Could not import certificate and key: exception: ", 300), c.logged);
}

// The flags follow the field order. "CertificateNotValid" is false, true, true, false, true: junk
// certificate, good key, certificate stored, nothing imported, failure logged. The names also
// become test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SecureNetworkImportTest,
                         ::testing::Values(ImportCase{"Both", true, true, true, true, false},
                                           ImportCase{"NoCertificate", true, true, false, false, false},
                                           ImportCase{"CertificateNotValid", false, true, true, false, true},
                                           ImportCase{"KeyDoesNotLoad", true, false, true, false, true}),
                         [](const ::testing::TestParamInfo<ImportCase>& info) { return std::string(info.param.name); });

TEST_F(SecureNetworkTest, TheHubSenderRefusesASendWithoutCommand) {
  Install(false);
  oxnetwork::SecureNetworkHubSender sender;
  Completion refused;
  sender.SendBCommand(5, nullptr, 13, refused.Callback());
  // The refusal arrives through the completion like any other result, so a caller needs no
  // separate path for a missing command.
  ASSERT_TRUE(Eventually([&] { return refused.Done(); }));
  // Comparing with the errc value tests for the portable condition, so it does not tie the test to
  // one error category.
  EXPECT_EQ(*refused.Error(), boost::system::errc::invalid_argument);
}

}  // namespace

}  // namespace oxtest::secure_network_test
