#include "network/startup/NetworkStartup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/BasicIOService.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "ipc/InterProcessShared.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "platform/AppHome.h"
#include "platform/NetworkReachability.h"
#include "platform/NotificationCenter.h"
#include "platform/LittleEndian.h"
#include "tests/network/startup/StartWorld.h"
#include "tests/peers/keepalive/KeepAlivePeer.h"
#include "tests/peers/master/MasterPeer.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestClientEndpoint.h"

namespace oxtest::network_startup_peer_test {

namespace {

namespace CK = oxclientbase::ClientSettingsKeys;
namespace GK = oxhelper::GlobalSettingsKeys;
namespace MK = oxnetwork::MachineSettingsKeys;
using peers::FrameDirection;
using peers::FrameRecord;
using peers::KeepAlivePeer;
using peers::MasterPeer;
using startworld::InChild;
using startworld::RecordingSessionControl;
using startworld::StartWorld;

constexpr std::uint16_t kCmdPing = 16;
constexpr std::uint16_t kCmdMasterCommand = 18;

// The functions of the master requests, in order, and whether a ping came first.
std::vector<std::string> MasterFunctions(const MasterPeer& master) {
  std::vector<std::string> functions;
  for (const MasterPeer::Request& request : master.Requests()) {
    const auto f = request.parameters.find("f");
    functions.push_back(f == request.parameters.end() ? "?" : f->second);
  }
  return functions;
}

std::size_t CountOf(const std::vector<std::string>& functions, const std::string& function) {
  std::size_t count = 0;
  for (const std::string& f : functions) count += f == function;
  return count;
}

std::vector<std::uint16_t> InTypes(const peers::FrameLog& log) {
  std::vector<std::uint16_t> types;
  for (const FrameRecord& frame : log.Frames(FrameDirection::In)) types.push_back(frame.Type());
  return types;
}

// The device as milestone A has it: the application core's start with a
// recording network interface object, then the GUI side as a type-2 client
// of the command channel; the master and the keep-alive server (with its time
// service) are peers on loopback. The device has no ID yet.
TEST(NetworkStartupPeer, MilestoneA) {
  InChild([] {
    const std::filesystem::path home = std::filesystem::path(std::getenv("OX_HOME")) / "milestone-a";
    oxplatform::AppHome::SetRoot(home);

    peers::LoopbackBlock block;
    MasterPeer master(block, 1);
    KeepAlivePeer::Options keepAliveOptions;
    keepAliveOptions.host = 4;
    keepAliveOptions.port = 5938;
    KeepAlivePeer keepAlive(block, keepAliveOptions);
    ASSERT_TRUE(master.Listening());
    ASSERT_TRUE(keepAlive.Listening());
    master.SetKeepAliveEndpoint(keepAlive.Endpoint().address().to_string() + ":5938");
    master.SetGatewayName(master.Host());
    // On failure: every peer's frames.
    struct DumpOnFailure {
      const MasterPeer& master;
      const KeepAlivePeer& keepAlive;
      ~DumpOnFailure() {
        if (::testing::Test::HasFailure()) {
          std::fprintf(stderr, "master:\n%s\nkeep-alive:\n%s\n", master.Log()->Dump().c_str(),
                       keepAlive.Log()->Dump().c_str());
        }
      }
    } dump{master, keepAlive};

    StartWorld world(oxhelper::StringToWString(master.Host()));
    world.Set(GK::UseTestMasterKeys, true);
    world.Set(MK::AllowedConnectionProtocols, std::int32_t{8});
    world.Set(MK::ConnectionProtocol, std::int32_t{8});
    world.Set(CK::useUDP, false);
    world.Set(GK::ClientID, std::int32_t{0});
    oxtest::LogCapture log;

    // No GUI and not always online: started, offline, silent.
    ASSERT_TRUE(world.Start());
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Offline);
    EXPECT_TRUE(master.Log()->Frames().empty());
    EXPECT_TRUE(keepAlive.Log()->Frames().empty());

    // The GUI registers: online, registration, upload of the keys made in
    // this fresh home, login, keep-alive.
    auto endpoint = oxshared::InterProcessShared::Create<oxtest::TestClientEndpoint>(2, [] {
      oxinterprocessbase::ClientEndpointCollaborators c;
      c.service = &oxhelper::GetIOService();
      return c;
    }());
    endpoint->StartIntraProcessConnection(*oxnetwork::GetInterProcessNetwork(), oxhelper::GetIOService());
    ASSERT_TRUE(oxtest::Eventually([&] { return keepAlive.Log()->Frames(FrameDirection::In).size() >= 2; }));
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Online);
    EXPECT_EQ(MasterFunctions(master),
              (std::vector<std::string>{"Reg", "SetPublicKey", "SetSignatureKey", "Login"}));
    const std::vector<std::uint16_t> masterIn = InTypes(*master.Log());
    ASSERT_FALSE(masterIn.empty());
    EXPECT_EQ(masterIn.front(), kCmdPing);
    EXPECT_EQ(master.StoredPublicKey().empty(), false);
    const std::vector<FrameRecord> keepAliveIn = keepAlive.Log()->Frames(FrameDirection::In);
    EXPECT_EQ(keepAliveIn[0].Type(), KeepAlivePeer::kIdentify);
    ASSERT_EQ(keepAliveIn[0].body.size(), 32u);
    EXPECT_EQ(oxplatform::GetUInt32LE(keepAliveIn[0].body.data() + 12), 2u);
    EXPECT_EQ(oxplatform::GetUInt32LE(keepAliveIn[0].body.data() + 16), 41u);
    EXPECT_EQ(keepAliveIn[1].Type(), KeepAlivePeer::kRequestKeepAlive2);
    EXPECT_TRUE(log.Contains(L"Thread: OnlineInternal_Network", 70));
    EXPECT_TRUE(log.Contains(L"Oxbrindle is going online!", 100));
    EXPECT_TRUE(keepAlive.Problems().empty());

    // A second start changes nothing.
    EXPECT_TRUE(world.Start());
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Online);

    // The network goes (reachable, but a connection would be required) and comes back.
    const std::size_t loginsBefore = CountOf(MasterFunctions(master), "Login");
    oxplatform::NetworkReachability::InjectFlags(oxplatform::kReachabilityFlagReachable |
                                                 oxplatform::kReachabilityFlagConnectionRequired);
    ASSERT_TRUE(oxtest::Eventually([&] {
      return log.Contains(L"NetWatchdog: Completely disconnected. Going offline.", 100);
    }));
    oxnetwork::WaitForNetworkTransitions();
    EXPECT_FALSE(world.settings->GetBool(CK::Is_Logged_In));
    oxplatform::NetworkReachability::InjectFlags(oxplatform::kReachabilityFlagReachable);
    ASSERT_TRUE(oxtest::Eventually([&] { return CountOf(MasterFunctions(master), "Login") > loginsBefore; }));
    EXPECT_TRUE(log.Contains(L"NetWatchdog: LAN is now connected", 100));

    // Suspend ends the sessions (reason 10); becoming active logs in again.
    std::shared_ptr<oxnetwork::OXSessionInformation> session =
        oxnetwork::OXSessionInformationManager::GetInstance()->CreateSessionInformation(0, 0, false);
    ASSERT_TRUE(session);
    session->sessionControl = std::make_unique<RecordingSessionControl>(*session, world.record);
    const std::size_t loginsBeforeSuspend = CountOf(MasterFunctions(master), "Login");
    oxplatform::NotificationCenter::DefaultCenter().PostNotification("OXApplicationWillSuspend");
    EXPECT_TRUE(log.Contains(L"NetWatchdog: OnStandby going to sleep", 100));
    oxnetwork::WaitForNetworkTransitions();
    oxplatform::NotificationCenter::DefaultCenter().PostNotification("OXApplicationDidBecomeActive");
    EXPECT_TRUE(log.Contains(L"NetWatchdog: OnStandby woke up", 100));
    ASSERT_TRUE(
        oxtest::Eventually([&] { return CountOf(MasterFunctions(master), "Login") > loginsBeforeSuspend; }));

    // The stop: offline for good, the session ended with reason 9.
    world.Stop();
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Stopped);
    EXPECT_TRUE(log.Contains(L"Oxbrindle is going offline!", 100));
    {
      std::lock_guard lock(world.record->mutex);
      EXPECT_EQ(world.record->endReasons, (std::vector<std::int32_t>{10, 9}));
    }
  });
}

}  // namespace

}  // namespace oxtest::network_startup_peer_test
