/*
 * Checks that values put in a storage come out of the typed getters of the globally published
 * settings, and how the external listen address is chosen. Both tests fill a recording storage,
 * pass it to Publish and read back through the global getter. The published pointer and the
 * interface enumerator are process-wide, so the fixture sets up and resets them around each test.
 */
#include "core/runtime/NetworkUtilities.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/MachineSettings.h"
#include "tests/core/settings/RecordingStorage.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace oxtest::transport_settings_test {

namespace {

namespace K = oxasiolib::AsioSettingsKeys;

// The transport reads its settings through the machine settings that the
// network start-up publishes; before that there are none.
class TransportSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetInterfaceEnumerator([]() -> std::optional<std::vector<oxhelper::InterfaceEntry>> {
      return std::vector<oxhelper::InterfaceEntry>{{"en0", oxhelper::ParseAddressText("192.168.7.2")},
                                                   {"en1", oxhelper::ParseAddressText("198.51.100.23")}};
    });
  }
  void TearDown() override {
    // Without this reset a test that runs later would still find these settings, and the null
    // check that opens the first test could fail.
    oxnetwork::SetGlobalMachineSettings(nullptr);
    oxhelper::SetInterfaceEnumerator({});
  }

  std::shared_ptr<oxnetwork::MachineSettings> Publish(const std::shared_ptr<oxtest::RecordingStorage>& storage) {
    auto settings = std::make_shared<oxnetwork::MachineSettings>();
    // The lambda holds its own reference, so the storage lives as long as the factory does.
    settings->SetStorageFactory([storage] { return storage; });
    // An ASSERT cannot be used in a function that returns a value; on failure the test is marked
    // failed but publishing goes on.
    EXPECT_EQ(settings->Initialize(0, 0), 1);
    oxnetwork::SetGlobalMachineSettings(settings);
    return settings;
  }
};

TEST_F(TransportSettingsTest, CopiesAndExternalAddressReadThroughThePublishedMachineSettings) {
  EXPECT_EQ(oxnetwork::GetGlobalMachineSettings(), nullptr) << "nothing before the network start";

  auto storage = std::make_shared<oxtest::RecordingStorage>();
  storage->Put(K::RemoteSessionChunkSize, std::int32_t{16384});
  storage->Put(K::KeepAliveSessionMaxSend, std::int32_t{524288});
  storage->Put(K::KeepAliveSessionChunkSize, std::int32_t{65536});
  storage->Put(K::AckAfterNumCmds, std::int32_t{3});
  Publish(storage);

  std::shared_ptr<oxasiolib::AsioSettings> transport = oxnetwork::GetGlobalMachineSettings();
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transport->GetRemoteSessionChunkSize(), 16384u);
  EXPECT_EQ(transport->GetKeepAliveSessionMaxSend(), 524288u);
  EXPECT_EQ(transport->GetKeepAliveSessionChunkSize(), 65536u);
  EXPECT_EQ(transport->GetAckAfterNumCmds(), 3u);
  EXPECT_EQ(transport->GetExternalListenAddress(), boost::asio::ip::make_address("198.51.100.23"))
      << "the one external address of the device";

  // A change reaches every reader of the published object at once.
  transport->SetProperty(K::AckAfterNumCmds, std::int32_t{12}, true, oxhelper::ChangedByUser);
  // The address came from the interface list until now; the stored text replaces it without
  // another Publish.
  transport->SetProperty(K::ExternalListenIP, std::wstring(L"203.0.113.5"), true, oxhelper::ChangedByUser);
  EXPECT_EQ(oxnetwork::GetGlobalMachineSettings()->GetAckAfterNumCmds(), 12u);
  EXPECT_EQ(oxnetwork::GetGlobalMachineSettings()->GetExternalListenAddress(),
            boost::asio::ip::make_address("203.0.113.5"));
}

TEST_F(TransportSettingsTest, AStoredExternalListenAddressWinsOverTheInterfaces) {
  auto storage = std::make_shared<oxtest::RecordingStorage>();
  storage->Put(K::ExternalListenIP, std::wstring(L"203.0.113.77"));
  Publish(storage);
  EXPECT_EQ(oxnetwork::GetGlobalMachineSettings()->GetExternalListenAddress(),
            boost::asio::ip::make_address("203.0.113.77"));
  // Only the address was stored, so 0 and 10 are what the getters give for absent keys.
  EXPECT_EQ(oxnetwork::GetGlobalMachineSettings()->GetRemoteSessionChunkSize(), 0u) << "the default";
  EXPECT_EQ(oxnetwork::GetGlobalMachineSettings()->GetAckAfterNumCmds(), 10u);
}

}  // namespace

}  // namespace oxtest::transport_settings_test
