/*
 * Checks how the client's identifier is set up from the machine settings and published as the
 * process-wide MID instance. Each test stores a version, calls InitializeClientMID and then
 * compares the instance with the stored setting, since the version is written back as well as
 * read. Later changes to "ClientIC" show whether an instance still follows the client settings.
 * The fixture supplies both settings objects and clears the global pointers afterwards, so the
 * tests don't depend on their order.
 */
#include "network/startup/InitializeClientMID.h"

#include "core/settings/CClientMID.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MID.h"
#include "tests/peers/master/NetworkSettingsFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace oxtest::initialize_client_mid_test {

namespace {

namespace keys = oxhelper::GlobalSettingsKeys;

class InitializeClientMIDTest : public ::testing::Test {
 protected:
  InitializeClientMIDTest() {
    machine.Load();
    oxclientbase::SetClientSettingsInstance(settings);
  }
  ~InitializeClientMIDTest() override {
    // The first test expects no instance before its first call, so none may be left over from
    // another test.
    oxhelper::MID::SetInstance(nullptr);
    oxclientbase::SetClientSettingsInstance(nullptr);
  }

  void SetMIDVersion(std::int32_t version) {
    machine.settings->SetProperty(keys::MIDVersion, version, false, oxhelper::ChangedByLogic);
  }
  void ChangeClientIC(std::int32_t value) {
    settings->SetProperty(keys::ClientIC, value, false, oxhelper::ChangedByLogic);
  }

  std::shared_ptr<oxclientbase::ClientSettings> settings = std::make_shared<oxclientbase::ClientSettings>(
      oxhelper::PropertyFlags{1, 0}, oxclientbase::ClientSettings::ConverterList{}, 0);
  networksettings::PublishedMachineSettings machine;
};

TEST_F(InitializeClientMIDTest, PublishesAnIdentifierOfBothGenerationsWithAKnownVersion) {
  struct Case {
    std::int32_t stored;
    std::int32_t version;
  };
  // Versions 0 and 1 are kept. Others fall back to 0, so a stored 5 gives an instance of version 0
  // and the setting is overwritten with 0.
  const std::vector<Case> cases = {{0, 0}, {1, 1}, {5, 0}, {-1, 0}};
  EXPECT_FALSE(oxhelper::MID::GetInstance());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    SetMIDVersion(c.stored);
    oxnetwork::InitializeClientMID();
    const std::shared_ptr<oxhelper::MID> mid = oxhelper::MID::GetInstance();
    ASSERT_TRUE(mid);
    ASSERT_TRUE(std::dynamic_pointer_cast<oxnetwork::CClientMID>(mid));
    const oxhelper::MID::History history = mid->GetHistory();
    EXPECT_EQ(history.size(), 2u);
    EXPECT_EQ(history.count(0), 1u);
    EXPECT_EQ(history.count(1), 1u);
    EXPECT_EQ(mid->GetVersion(), c.version);
    EXPECT_EQ(machine.settings->GetInt(keys::MIDVersion), c.version);
  }
}

TEST_F(InitializeClientMIDTest, AClientICChangeRecomputesGenerationZeroAndKeepsTheVersion) {
  SetMIDVersion(1);
  oxnetwork::InitializeClientMID();
  const std::shared_ptr<oxhelper::MID> mid = oxhelper::MID::GetInstance();
  const oxhelper::MID::History before = mid->GetHistory();
  // Changed behind the instance's back: the change writes the instance's version again.
  SetMIDVersion(0);
  ChangeClientIC(12345);
  // The history comes out the same for this "ClientIC", so it can't show that the change was
  // noticed. The stored version going from 0 back to 1 does.
  EXPECT_EQ(mid->GetHistory(), before);
  EXPECT_EQ(mid->GetVersion(), 1);
  EXPECT_EQ(machine.settings->GetInt(keys::MIDVersion), 1);
}

// A start retried after a failed one makes a new instance: the old one no
// longer follows "ClientIC" (nor writes its version) and is released.
TEST_F(InitializeClientMIDTest, ARepeatedStartReleasesTheEarlierInstance) {
  SetMIDVersion(1);
  oxnetwork::InitializeClientMID();
  // Held weakly, so that the test itself doesn't keep the first instance alive and expired() below
  // tells whether anything else does.
  std::weak_ptr<oxhelper::MID> first = oxhelper::MID::GetInstance();
  ASSERT_EQ(first.lock()->GetVersion(), 1);

  SetMIDVersion(0);
  oxnetwork::InitializeClientMID();
  const std::shared_ptr<oxhelper::MID> second = oxhelper::MID::GetInstance();
  EXPECT_EQ(second->GetVersion(), 0);
  EXPECT_TRUE(first.expired());

  // Differs from the second instance's version on purpose: the change below must make that
  // instance write 0 over this 1. A first instance that still followed "ClientIC" would have its
  // own version, 1, to write.
  SetMIDVersion(1);
  ChangeClientIC(777);
  EXPECT_EQ(machine.settings->GetInt(keys::MIDVersion), 0);
}

}  // namespace

}  // namespace oxtest::initialize_client_mid_test
