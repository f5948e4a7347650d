/*
 * Checks the transport settings object: its defaults, the fast copies behind its typed getters,
 * the flags of its keys, what reaches storage, and how the external listen address is found.
 * Values arrive through SetProperty or LoadFromStorage, and the getters must agree with them
 * afterwards. The address tests replace the process-wide list of network interfaces, so their
 * results do not depend on the machine that runs them.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/NetworkUtilities.h"
#include "core/settings/AsioSettings.h"
#include "tests/core/settings/RecordingStorage.h"
#include "tests/support/LogCapture.h"

namespace oxtest::asio_settings_test {

using oxasiolib::AsioSettings;
namespace K = oxasiolib::AsioSettingsKeys;

namespace {

// The device's interfaces for the test: fixed "en" entries.
class AsioSettingsTest : public ::testing::Test {
 protected:
  // The starting list has one private address, so no external address exists until a test supplies
  // one.
  void SetUp() override { SetAddresses({"192.168.1.20"}); }
  // The enumerator is shared by the whole process, so the fixed list must not stay behind for
  // other tests.
  void TearDown() override { oxhelper::SetInterfaceEnumerator({}); }

  static void SetAddresses(const std::vector<std::string>& addresses) {
    // The list is captured by value because the function is called long after the caller's vector
    // is gone.
    oxhelper::SetInterfaceEnumerator([addresses]() -> std::optional<std::vector<oxhelper::InterfaceEntry>> {
      std::vector<oxhelper::InterfaceEntry> entries;
      int index = 0;
      for (const auto& text : addresses) {
        // Names count up in list order: en0, en1 and so on.
        entries.push_back({"en" + std::to_string(index++), oxhelper::ParseAddressText(text)});
      }
      return entries;
    });
  }
};

// Throws on malformed text, so a typing error in an expected address cannot pass as the
// unspecified address.
boost::asio::ip::address Address(const char* text) { return boost::asio::ip::make_address(text); }

}  // namespace

TEST_F(AsioSettingsTest, CopiesHoldTheDefaultsBeforeAnyLoadAndFollowEverySet) {
  AsioSettings settings;
  // These getters must work before any load. The defaults are 1024 * 1024 bytes for the maximum
  // send and a quarter of that for the chunk.
  EXPECT_EQ(settings.GetKeepAliveSessionMaxSend(), 1048576u);
  EXPECT_EQ(settings.GetKeepAliveSessionChunkSize(), 262144u);
  EXPECT_EQ(settings.GetRemoteSessionChunkSize(), 0u);
  EXPECT_EQ(settings.GetAckAfterNumCmds(), 10u);
  EXPECT_TRUE(settings.IsSROOff());

  // Properties are set as signed 32-bit values while the getters return unsigned ones, and the
  // copy must change with the set itself, without a reload.
  settings.SetProperty(K::AckAfterNumCmds, std::int32_t{20}, true, oxhelper::ChangedByUser);
  EXPECT_EQ(settings.GetAckAfterNumCmds(), 20u);
  settings.SetProperty(K::RemoteSessionChunkSize, std::int32_t{4096}, true, oxhelper::ChangedByUser);
  // 77 and 88 differ so that two copies updated from each other's key would show.
  settings.SetProperty(K::KeepAliveSessionMaxSend, std::int32_t{77}, true, oxhelper::ChangedByUser);
  settings.SetProperty(K::KeepAliveSessionChunkSize, std::int32_t{88}, true, oxhelper::ChangedByUser);
  EXPECT_EQ(settings.GetRemoteSessionChunkSize(), 4096u);
  EXPECT_EQ(settings.GetKeepAliveSessionMaxSend(), 77u);
  EXPECT_EQ(settings.GetKeepAliveSessionChunkSize(), 88u);
}

TEST_F(AsioSettingsTest, CopiesTakeTheStoredValuesOnLoad) {
  AsioSettings settings;
  auto storage = std::make_shared<oxtest::RecordingStorage>();
  // Two keys are stored and the chunk size is left out, so the last check shows that a missing key
  // keeps its default through a load.
  storage->Put(K::AckAfterNumCmds, std::int32_t{3});
  storage->Put(K::KeepAliveSessionMaxSend, std::int32_t{2048});
  ASSERT_TRUE(settings.LoadFromStorage(storage, {}));
  EXPECT_EQ(settings.GetAckAfterNumCmds(), 3u);
  EXPECT_EQ(settings.GetKeepAliveSessionMaxSend(), 2048u);
  EXPECT_EQ(settings.GetRemoteSessionChunkSize(), 0u);
}

TEST_F(AsioSettingsTest, KeyTableHasTheTransportDefaultsFlagsAndTypeCodes) {
  AsioSettings settings;
  struct Row {
    const wchar_t* name;
    std::uint32_t flags;
    std::uint32_t typeCode;
  };
  // The numbers are written out and not taken from named constants, so a changed constant fails
  // here too. The two ping destinations are the rows with nothing set in the low bits, and the
  // next test shows that such a key stays out of storage.
  const Row rows[] = {
      {K::ExternalListenIP, 0x40000201, 8},      {K::AdditionalInternalListenIPs, 0x40000201, 72},
      {K::DisableNagle, 0x40000001, 16},         {K::MaxConnectionsIPC, 0x40000001, 2},
      {K::IPCPassword, 0x40000001, 136},         {K::UDPPingdestination1, 0x40000000, 8},
      {K::UDPPingdestination2, 0x40000000, 8},   {K::MIDGeneratedGUID, 0x40000601, 8},
      {K::CLIENT_CERT_KEY, 0x40000001, 32},      {K::UseUDPFlowControlv2, 0x40001701, 16},
      {K::VoIPChannelSelectionNumberOfChannels, 0x40000601, 2},
  };
  for (const Row& row : rows) {
    const auto flags = settings.GetPropertyFlagsRecord(row.name);
    EXPECT_EQ(flags.flags, row.flags) << row.name;
    EXPECT_EQ(flags.typeCode, row.typeCode) << row.name;
  }
  EXPECT_TRUE(settings.GetBool(K::DisableNagle));
  EXPECT_TRUE(settings.GetBool(K::UseUDPFlowControlv2));
  EXPECT_FALSE(settings.GetBool(K::ReestablishCarrier));
  EXPECT_EQ(settings.GetInt(K::MaxConnectionsTcp), 150000);
  EXPECT_EQ(settings.GetInt(K::MaxConnectionsRouterMasterSSL), 5000);
  EXPECT_EQ(settings.GetInt(K::MaxConnectionsFlash), 1000);
  EXPECT_EQ(settings.GetInt(K::DoSPreventionTimeInterval), 300);
  EXPECT_EQ(settings.GetInt(K::DoSPreventionConnectLimitHttp), 10000);
  EXPECT_EQ(settings.GetInt(K::VoIPChannelSelectionMode), 1);
  EXPECT_EQ(settings.GetInt(K::VoIPChannelSelectionNumberOfChannels), 10);
  // The client and global keys are there too, under the machine kind.
  EXPECT_TRUE(settings.HasProperty(L"LanOnly"));
  EXPECT_TRUE(settings.HasProperty(L"ClientIC"));
}

TEST_F(AsioSettingsTest, PingDestinationsChangeTheValueButAreNeverStored) {
  AsioSettings settings;
  auto storage = std::make_shared<oxtest::RecordingStorage>();
  ASSERT_TRUE(settings.LoadFromStorage(storage, {}));
  storage->ClearCalls();
  settings.SetProperty(K::UDPPingdestination1, std::wstring(L"1.2.3.4:5000"), false, oxhelper::ChangedByLogic);
  EXPECT_EQ(settings.GetString(K::UDPPingdestination1), L"1.2.3.4:5000");
  // The new value is visible through the getter, yet storage must have no entry for it.
  EXPECT_FALSE(oxhelper::IsDefined(storage->Stored(K::UDPPingdestination1)));
  // A machine-kind key of the same table is written.
  settings.SetProperty(K::OutgoingSourceIP, std::wstring(L"10.0.0.1"), false, oxhelper::ChangedByLogic);
  // Without this counterpart, the check above would also pass if the settings object wrote nothing
  // at all.
  EXPECT_TRUE(oxhelper::IsDefined(storage->Stored(K::OutgoingSourceIP)));
}

TEST_F(AsioSettingsTest, ExternalListenAddressFollowsTheSettingOrTheOneExternalInterface) {
  SetAddresses({"192.168.1.20", "203.0.113.7"});
  AsioSettings settings;
  // Nothing is configured yet, so the address comes from the interfaces: the first is private,
  // which leaves one candidate.
  EXPECT_EQ(settings.GetExternalListenAddress(), Address("203.0.113.7"));

  // The configured address belongs to none of the listed interfaces; it is used as given.
  settings.SetProperty(K::ExternalListenIP, std::wstring(L"198.51.100.9"), true, oxhelper::ChangedByUser);
  EXPECT_EQ(settings.GetExternalListenAddress(), Address("198.51.100.9"));
  EXPECT_EQ(settings.GetExternalListenText(), L"198.51.100.9");

  // Text that is no address gives the unspecified address. It does not fall back to the interface,
  // although exactly one external address is still available.
  settings.SetProperty(K::ExternalListenIP, std::wstring(L"not an address"), true, oxhelper::ChangedByUser);
  EXPECT_TRUE(settings.GetExternalListenAddress().is_unspecified());

  // The list changes before the setting is emptied, so the expected address can only come from a
  // new look at the interfaces, not from one remembered since construction.
  SetAddresses({"198.51.100.1"});
  settings.SetProperty(K::ExternalListenIP, std::wstring(), true, oxhelper::ChangedByUser);
  EXPECT_EQ(settings.GetExternalListenAddress(), Address("198.51.100.1"));
}

TEST_F(AsioSettingsTest, FindExternalIPWantsExactlyOneExternalAddress) {
  struct Case {
    std::vector<std::string> addresses;
    const char* expected;  // null: unspecified
    int loggedCount;       // -1: nothing logged
  };
  // Private, loopback and link-local addresses do not count, so the first row has one candidate
  // left. With two external addresses none is picked, not even the first, and the log gives the
  // count. No interfaces at all is treated like having only internal ones.
  const Case cases[] = {
      {{"10.1.2.3", "203.0.113.7", "169.254.1.1"}, "203.0.113.7", -1},
      {{"203.0.113.7", "198.51.100.1"}, nullptr, 2},
      {{"192.168.0.2", "127.0.0.1", "172.20.0.1"}, nullptr, 0},
      {{}, nullptr, 0},
  };
  for (const Case& c : cases) {
    SetAddresses(c.addresses);
    // A new capture for each row keeps a line logged for an earlier row from satisfying this one.
    oxtest::LogCapture log;
    const auto found = AsioSettings::FindExternalIP();
    if (c.expected) {
      EXPECT_EQ(found, Address(c.expected));
    } else {
      EXPECT_TRUE(found.is_unspecified());
    }
    if (c.loggedCount >= 0) {
      EXPECT_TRUE(log.Contains(L"AsioSettings::FindExternalIP: found " + std::to_wstring(c.loggedCount) +
                                   L" external IPs instead of 1!",
                               200));
    } else {
      // Success must be silent, so even the function's name may not appear in the log.
      EXPECT_FALSE(log.Contains(L"FindExternalIP"));
    }
  }
}

}  // namespace oxtest::asio_settings_test
