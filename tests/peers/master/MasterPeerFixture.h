#pragma once
// A device set up to talk to the master peer: remote sessions made by the
// transport's factory, machine settings over an in-memory storage with
// "Gatewayname" the peer's address and TCP as the only allowed protocol
// (the "Gatewayname" hook resets "ConnectionProtocol" to the preferred allowed
// one), a machine identifier, and a manual clock for the timers.

#include <gtest/gtest.h>

#include <memory>

#include "core/runtime/MasterHostTable.h"
#include "core/runtime/PropertyFlags.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "tests/peers/master/MasterPeer.h"
#include "tests/peers/master/MasterTestMid.h"
#include "tests/peers/master/NetworkSettingsFixture.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "core/runtime/StringConversion.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualClock.h"
#include "transport/session/RemoteSession.h"
#include "transport/session/RemoteSessionFactory.h"

namespace oxtest::mastertest {

class MasterPeerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = oxtest::ManualClock::Create();
    clock->InstallAsDefault();
    oxasiolib::RemoteSession::InstallFactoryHook();
    peer = std::make_unique<oxtest::peers::MasterPeer>(block, 1);
    ASSERT_TRUE(peer->Listening());
    published.Put(oxnetwork::MachineSettingsKeys::AllowedConnectionProtocols, std::int32_t{8});
    published.Load();
    SetSetting(oxhelper::GlobalSettingsKeys::Gatewayname, oxhelper::StringToWString(peer->Host()));
    mid = std::make_unique<PublishedMid>(std::map<std::int32_t, std::wstring>{{0, L"mac0"}, {1, L"mid1"}}, 1);
  }
  void TearDown() override {
    peer.reset();
    mid.reset();
    oxhelper::StopMasterConnectWorker();
    // The factory's hook is the process's: a later test of this process
    // would get sessions it never asked for.
    oxasiolib::RemoteSessionFactory::SetHook({});
    oxtest::ManualClock::UninstallDefault();
  }
  void SetSetting(const std::wstring& key, const SettingsValue& value) {
    published.settings->SetProperty(key, value, false, oxhelper::ChangedByLogic);
  }
  // Waits until the device armed a wait of this length, then moves the clock by it.
  bool AdvanceWhenArmed(const oxtest::ManualClock::Duration& delay) {
    const bool armed = oxtest::Eventually([&] {
      for (const auto& requested : clock->RequestedDelays()) {
        if (requested == delay) return true;
      }
      return false;
    });
    if (armed) clock->Advance(delay);
    return armed;
  }

  oxtest::peers::LoopbackBlock block;
  std::shared_ptr<oxtest::ManualClock> clock;
  std::unique_ptr<oxtest::peers::MasterPeer> peer;
  oxtest::networksettings::PublishedMachineSettings published;
  std::unique_ptr<PublishedMid> mid;
};

}  // namespace oxtest::mastertest
