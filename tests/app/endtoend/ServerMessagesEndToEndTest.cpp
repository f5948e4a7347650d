// The servers' messages on the program's wiring, end to end: the device of
// milestone C (the real network start, the GUI side with the application's
// own session manager) online at the master and keep-alive peers. The
// keep-alive server's master message, as `oxlab --master-message` sends it,
// travels the network side's keep-alive channel, the hub and the GUI side's
// endpoint to the backend root's master-message handler, whose subscriber
// gets it on the backend's strand; the session manager answers the phone
// table while the application runs. Each scenario runs in a child process of
// its own with a home of its own; the test's thread is the main thread.
#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/AppSessionManager.h"
#include "app/BackendRootQuick.h"
#include "app/ModelLocator.h"
#include "core/commands/BCommand.h"
#include "core/runtime/IDispatcher.h"
#include "gui/backend/GlobalPhoneTable.h"
#include "gui/backend/InvitationCommandHandler.h"
#include "gui/backend/MessageLayerCommandHandler.h"
#include "tests/app/endtoend/RemoteSupportRoad.h"
#include "tests/support/LogCapture.h"

namespace oxtest::server_messages_end_to_end_test {
namespace {

using namespace oxtest::remote_support_road;
using oxhelper::BCommand;
using peers::KeepAlivePeer;

// What the root's handlers published: per signal, the commands' types and
// modes and whether each came on the backend's strand.
class RootSubscriber {
 public:
  struct Seen {
    char signal = '?';  // 'm' message, 'a' answer, 'i' invitation, 'd' direct
    std::uint8_t type = 0;
    std::int32_t mode = 0;
    bool onStrand = false;
  };

  explicit RootSubscriber(const oxmodellocator::Detail::BackendRootQuick& root)
      : m_strand(root.GetStrandDispatcher()) {
    const auto messages = root.GetMessageLayerCommandHandler();
    const auto invitations = root.GetInvitationCommandHandler();
    if (!messages || !invitations) return;
    m_connections.emplace_back(messages->GetMessageSignal().connect(
        [this](const std::shared_ptr<BCommand>& command) { Add('m', *command); }));
    m_connections.emplace_back(messages->GetAnswerSignal().connect(
        [this](const std::shared_ptr<BCommand>& command, auto) { Add('a', *command); }));
    m_connections.emplace_back(invitations->GetInvitationSignal().connect(
        [this](const std::shared_ptr<BCommand>& command) { Add('i', *command); }));
    m_connections.emplace_back(invitations->GetDirectSignal().connect(
        [this](const std::shared_ptr<BCommand>& command) { Add('d', *command); }));
  }
  bool Subscribed() const { return m_connections.size() == 4; }
  std::vector<Seen> All() const {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }

 private:
  void Add(char signal, const BCommand& command) {
    const bool onStrand = m_strand && m_strand->IsCurrent();
    std::lock_guard lock(m_mutex);
    m_seen.push_back({signal, command.GetCommandType(), command.GetParamInt(30).second, onStrand});
  }

  const std::shared_ptr<oxclientbase::IDispatcher> m_strand;
  mutable std::mutex m_mutex;
  std::vector<Seen> m_seen;
  std::vector<boost::signals2::scoped_connection> m_connections;
};

// The device's newest keep-alive channel at the peer.
std::optional<std::size_t> DeviceChannel(const KeepAlivePeer& keepAlive) {
  std::optional<std::size_t> found;
  for (std::size_t index = 0; index < keepAlive.ConnectionCount(); ++index) {
    if (keepAlive.DeviceId(index) == milestone_b::kDevice) found = index;
  }
  return found;
}

void MasterMessageRun() {
  ScenarioHome home;
  LogCapture log;
  RemoteSupportWorld world(1);
  ASSERT_TRUE(world.Ready());
  GuiDevice& device = world.device;

  // The application's session manager answers the phone table, made for the GUI side's endpoint.
  const std::shared_ptr<oxapplication::AppSessionManager> sessions = device.application.GetSessionManager();
  ASSERT_TRUE(sessions);
  const std::shared_ptr<oxguibackend::GlobalPhoneTable> phoneTable = sessions->GetGlobalPhoneTable();
  ASSERT_TRUE(phoneTable);
  EXPECT_EQ(phoneTable->GetEndpoint().lock(), device.gui);

  const auto root =
      std::dynamic_pointer_cast<oxmodellocator::Detail::BackendRootQuick>(oxmodellocator::ModelLocator::GetBackendRoot());
  ASSERT_TRUE(root);
  RootSubscriber subscriber(*root);
  ASSERT_TRUE(subscriber.Subscribed());

  ASSERT_TRUE(device.Eventually([&] { return DeviceChannel(world.peers.keepAlive).has_value(); }));
  const std::size_t channel = *DeviceChannel(world.peers.keepAlive);
  world.peers.keepAlive.SendMasterMessage(channel);
  ASSERT_TRUE(device.Eventually([&] { return !subscriber.All().empty(); })) << "the master message did not arrive";

  // Then an answer (mode 2) behind it: once it arrived, the message had no second.
  peers::WireBCommand answer = KeepAlivePeer::MasterMessage();
  answer.SetUInt(30, 2);
  world.peers.keepAlive.SendBuddy(channel, answer);
  ASSERT_TRUE(device.Eventually([&] { return subscriber.All().size() >= 2; })) << "the answer did not arrive";
  const std::vector<RootSubscriber::Seen> seen = subscriber.All();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].signal, 'm');
  EXPECT_EQ(seen[0].type, 31);
  EXPECT_EQ(seen[0].mode, 1);
  EXPECT_TRUE(seen[0].onStrand);
  EXPECT_EQ(seen[1].signal, 'a');
  EXPECT_EQ(seen[1].mode, 2);
  EXPECT_TRUE(seen[1].onStrand);
  EXPECT_FALSE(log.Contains(L"MessageLayerCommandHandler::HandleMasterMessage()"));
  EXPECT_TRUE(world.peers.keepAlive.Problems().empty());

  // The phone table is still there while the application runs.
  EXPECT_EQ(sessions->GetGlobalPhoneTable(), phoneTable);
}

TEST(ServerMessagesEndToEnd, TheKeepAliveServersMasterMessageReachesTheRootsSubscriberOnceOnItsStrand) {
  startworld::InChild(MasterMessageRun);
}

}  // namespace
}  // namespace oxtest::server_messages_end_to_end_test
