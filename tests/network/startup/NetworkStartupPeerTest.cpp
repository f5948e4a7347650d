#include "network/startup/NetworkStartup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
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
#include "network/session/SecureNetwork.h"
#include "network/keepalive/CKeepAliveClientClient.h"
#include "network/startup/OXRouterClock.h"
#include "encryption/securenetwork/SecureNetworkFactory.h"
#include "encryption/certificates/CertificateData.h"
#include "tests/peers/keepalive/CertificateService.h"
#include "platform/AppHome.h"
#include "platform/NetworkReachability.h"
#include "platform/NotificationCenter.h"
#include "platform/LittleEndian.h"
#include "tests/network/startup/StartWorld.h"
#include "tests/network/startup/StartupPeers.h"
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
using startworld::ConnectGui;
using startworld::CountOf;
using startworld::InChild;
using startworld::InTypes;
using startworld::kRouterTime;
using startworld::MasterFunctions;
using startworld::Peers;
using startworld::SetMilestoneASettings;
using startworld::RecordingSessionControl;
using startworld::StartWorld;

constexpr std::uint16_t kCmdPing = 16;
constexpr std::uint16_t kCmdMasterCommand = 18;

constexpr const char* kDeviceHomeVariable = "OX_STARTUP_DEVICE_HOME";

// The device's home, shared by the device's runs (each a child process).
std::filesystem::path DeviceHome() { return std::filesystem::path(std::getenv(kDeviceHomeVariable)); }

// Waits for the router time, moving the manual clock by nothing so that the
// clock's immediate request goes out.
bool RouterTimeKnown(StartWorld& world) {
  const auto client = std::dynamic_pointer_cast<oxnetwork::CKeepAliveClientClient>(
      Oxbrindle_ClientFunctions::CKeepAliveClient::GetInstance());
  if (!client) return false;
  return oxtest::Eventually([&] {
    world.clock->Advance(boost::posix_time::seconds(0));
    return !client->GetRouterClock()->GetRouterTime().is_not_a_date_time();
  });
}

struct CertificateAnswer {
  std::mutex mutex;
  bool called = false;
  oxencrypt::CertificateData data;
  bool Called() {
    std::lock_guard lock(mutex);
    return called;
  }
};

// Asks the network side's secure network for the certificate data.
std::shared_ptr<CertificateAnswer> RequestCertificateData() {
  auto answer = std::make_shared<CertificateAnswer>();
  const oxencrypt::SecureNetworkFactory factory = oxencrypt::GetSecureNetworkFactory();
  EXPECT_TRUE(factory);
  if (!factory) return answer;
  auto network = std::dynamic_pointer_cast<oxnetwork::SecureNetwork>(factory());
  EXPECT_TRUE(network);
  if (!network) return answer;
  network->GetCertificateData([answer](const oxencrypt::CertificateData& data, const oxhelper::CByteArrayWrapper&) {
    std::lock_guard lock(answer->mutex);
    answer->called = true;
    answer->data = data;
  });
  return answer;
}

// The device as milestone A has it: the application core's start with a
// recording network interface object, then the GUI side as a type-2 client
// of the command channel; the master and the keep-alive server (with its time
// and certificate services) are peers on loopback. The first run begins
// without a device ID; a second run on the same home finds the certificate
// the first one was given.
TEST(NetworkStartupPeer, MilestoneA) {
  // Each child runs this test from its start: only the parent empties the home.
  const std::filesystem::path home = std::filesystem::path(std::getenv("OX_HOME")).string() + "-device";
  const bool parent = std::getenv(kDeviceHomeVariable) == nullptr;
  if (parent) {
    std::filesystem::remove_all(home);
    ::setenv(kDeviceHomeVariable, home.c_str(), 1);
  }

  InChild([] {
    oxplatform::AppHome::SetRoot(DeviceHome());
    Peers peers;
    ASSERT_TRUE(peers.master.Listening());
    ASSERT_TRUE(peers.keepAlive.Listening());
    MasterPeer& master = peers.master;
    KeepAlivePeer& keepAlive = peers.keepAlive;

    StartWorld world(oxhelper::StringToWString(master.Host()));
    SetMilestoneASettings(world);
    world.Set(GK::ClientID, std::int32_t{0});
    oxtest::LogCapture log;

    // No GUI and not always online: started, offline, silent.
    ASSERT_TRUE(world.Start());
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Offline);
    EXPECT_TRUE(master.Log()->Frames().empty());
    EXPECT_TRUE(keepAlive.Log()->Frames().empty());

    // The GUI registers: online, registration, upload of the keys made in
    // this fresh home, login, keep-alive.
    const auto gui = ConnectGui();
    ASSERT_TRUE(oxtest::Eventually([&] { return keepAlive.Log()->Frames(FrameDirection::In).size() >= 2; }));
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Online);
    EXPECT_EQ(MasterFunctions(master), (std::vector<std::string>{"Reg", "SetPublicKey", "SetSignatureKey", "Login"}));
    const std::vector<std::uint16_t> masterIn = InTypes(*master.Log());
    ASSERT_FALSE(masterIn.empty());
    EXPECT_EQ(masterIn.front(), kCmdPing);
    EXPECT_FALSE(master.StoredPublicKey().empty());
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

    // The router keeps answering: half an hour later the device is still logged in.
    ASSERT_TRUE(oxtest::Eventually([&] { return world.settings->GetBool(CK::Is_Logged_In); }));
    ASSERT_TRUE(oxtest::Eventually([&] { return keepAlive.PingCount() >= 1; }));
    const std::size_t pings = keepAlive.PingCount();
    world.clock->Advance(boost::posix_time::seconds(1800));
    ASSERT_TRUE(oxtest::Eventually([&] { return keepAlive.PingCount() > pings; }));
    EXPECT_TRUE(world.settings->GetBool(CK::Is_Logged_In));

    // The certificate service signs the device's certificate.
    ASSERT_TRUE(RouterTimeKnown(world));
    const auto answer = RequestCertificateData();
    ASSERT_TRUE(oxtest::Eventually([&] { return answer->Called(); }));
    {
      std::lock_guard lock(answer->mutex);
      EXPECT_TRUE(answer->data.certificate.IsValid());
    }
    EXPECT_EQ(peers.certificates->Requests(13), 1u);

    // The network goes (reachable, but a connection would be required) and comes back.
    const std::size_t loginsBefore = CountOf(MasterFunctions(master), "Login");
    oxplatform::NetworkReachability::InjectFlags(oxplatform::kReachabilityFlagReachable |
                                                 oxplatform::kReachabilityFlagConnectionRequired);
    // The LAN line is the disconnection's last step: the keep-alive's stop is
    // queued before it, so the wait below covers it.
    ASSERT_TRUE(oxtest::Eventually([&] { return log.Contains(L"NetWatchdog: LAN is now disconnected", 100); }));
    EXPECT_TRUE(log.Contains(L"NetWatchdog: Completely disconnected. Going offline.", 100));
    oxnetwork::WaitForNetworkTransitions();
    EXPECT_FALSE(world.settings->GetBool(CK::Is_Logged_In));
    const auto keepAliveClient = Oxbrindle_ClientFunctions::CKeepAliveClient::GetInstance();
    ASSERT_TRUE(keepAliveClient);
    EXPECT_NE(keepAliveClient->GetState(), oxasiolib::KeepAliveSessionOutgoing::State_Running);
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

    // The stop: offline for good, the session ended with reason 9, the GUI's
    // channel closed.
    ASSERT_EQ(gui->GetState(), 3);
    world.Stop();
    EXPECT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Stopped);
    EXPECT_NE(gui->GetState(), 3);
    EXPECT_TRUE(log.Contains(L"Oxbrindle is going offline!", 100));
    std::lock_guard lock(world.record->mutex);
    EXPECT_EQ(world.record->endReasons, (std::vector<std::int32_t>{10, 9}));
  });

  // The device again, on the same home: its certificate is imported and only
  // checked.
  InChild([] {
    oxplatform::AppHome::SetRoot(DeviceHome());
    Peers peers;
    ASSERT_TRUE(peers.master.Listening());
    ASSERT_TRUE(peers.keepAlive.Listening());
    StartWorld world(oxhelper::StringToWString(peers.master.Host()));
    SetMilestoneASettings(world);
    const std::int32_t id = world.settings->GetInt(GK::ClientID);
    ASSERT_NE(id, 0);
    peers.master.AddAccount({static_cast<std::uint32_t>(id), world.settings->GetUInt(GK::ClientIC)});
    ASSERT_TRUE(world.Start());
    const auto gui = ConnectGui();
    ASSERT_TRUE(oxtest::Eventually([&] { return world.settings->GetBool(CK::Is_Logged_In); }));
    EXPECT_EQ(CountOf(MasterFunctions(peers.master), "Reg"), 0u);
    ASSERT_TRUE(RouterTimeKnown(world));
    // The peer's CA is made anew in every process, so its proof cannot fit
    // the certificate signed in the first run: the requests are what counts.
    const auto answer = RequestCertificateData();
    ASSERT_TRUE(oxtest::Eventually([&] { return answer->Called(); }));
    EXPECT_EQ(peers.certificates->Requests(13), 0u);
    EXPECT_EQ(peers.certificates->Requests(15), 1u);
    world.Stop();
  });
  if (parent) {
    std::filesystem::remove_all(home);
    ::unsetenv(kDeviceHomeVariable);
  }
}

}  // namespace

}  // namespace oxtest::network_startup_peer_test
