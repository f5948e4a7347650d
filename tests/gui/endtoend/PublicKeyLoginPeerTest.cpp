// A manager's public-key login on the wire, with the GUI side made as the
// application makes it: the login asks the product's control centre for the
// manager's rights over the command channel, the network side answers at
// once that it knows none, and the partner is refused on each attempt
// instead of waiting for the lookup's time-out.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/runtime/Edition.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"
#include "ipc/ControlCenterIPCImplementation.h"
#include "ipc/ControlCenterImplementationInterface.h"
#include "tests/gui/endtoend/GuiEndToEndWorld.h"
#include "tests/peers/keys/TestPkiKeys.h"
#include "tests/support/LogCapture.h"

namespace oxtest::public_key_login_peer_test {

namespace {

using namespace oxtest::gui_endtoend;
using peers::LoginOutcome;
using peers::LoginScript;

TEST(PublicKeyLoginPeer, AManagerTheControlCentreKnowsNothingOfIsRefusedAtOnce) {
  InChild([] {
    oxtest::LogCapture log;
    Peers peers;
    ASSERT_TRUE(peers.master.Listening());
    ScriptedUser user;
    GuiDevice device(peers, user.Collaborators());
    ASSERT_TRUE(device.Ready());
    // The product's control centre is the channel's.
    ASSERT_TRUE(std::dynamic_pointer_cast<oxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation>(
        oxclientbase::DeviceManagement::ControlCenterImplementationInterface::GetInstance()));
    const auto client = oxclientbase::GetClientSettingsInstance();
    ASSERT_TRUE(client);
    // Managers may enter by their key (type 7 is offered), addressing the device's ID.
    client->SetProperty(oxclientbase::ClientSettingsKeys::OwningManagerAccountRights, SettingsValue(2), true,
                        oxhelper::ChangedByLogic);
    client->SetProperty(oxclientbase::ClientSettingsKeys::ClientIdOfSession,
                        SettingsValue(static_cast<std::int32_t>(milestone_b::kDevice)), true, oxhelper::ChangedByLogic);
    // An edition whose logins run the challenge loop (this product's asks
    // the user instead), for a remote-control partner.
    oxhelper::SetEdition(1);
    ASSERT_TRUE(device.ConnectPartner());

    oxencrypt::RandomSource random;
    const oxencrypt::CryptoKeyRSA key(oxtest::keys::TestMachinePrivateKey(0), random);
    peers::ManagerIdentity manager;
    for (std::size_t i = 0; i < manager.managementId.size(); ++i) manager.managementId[i] = static_cast<std::uint8_t>(0x40 + i);
    manager.sourceData = "the manager's own source data";
    manager.target = milestone_b::kDevice;
    manager.source = milestone_b::kPartner;
    manager.privateKey = *key.GetPrivateKey();
    LoginScript script;
    script.sessionInformation.AddParamInt(2, 1);
    script.authentication = LoginScript::Authentication::Password;
    script.chosenType = 7;
    script.manager = manager;
    const LoginOutcome outcome = device.RunPartnerLogin(script);

    EXPECT_EQ(outcome.end, LoginOutcome::End::Refused) << outcome.failure;
    EXPECT_EQ(outcome.keyChallenges, 0);
    EXPECT_GE(outcome.keyRefusals, 1);
    EXPECT_TRUE(log.Contains(L"AuthenticationPublicKey_Passive::SendChallenge: no right", 300));
    EXPECT_FALSE(log.Contains(L"LookupPublicKey: no answer from the control centre"));
  });
}

}  // namespace

}  // namespace oxtest::public_key_login_peer_test
