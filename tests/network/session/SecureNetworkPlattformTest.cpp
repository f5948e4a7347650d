/*
 * Checks which device IDs the platform object serves, which root certificate it returns, how it
 * stores the machine certificate and how its delayed calls run and are cancelled. Each test builds
 * the object with Make, over settings, an I/O context and a manual clock that the fixture owns, so
 * a test can change a setting or read a stored value behind the object's back. Time moves only
 * when a test advances the clock, and the test then runs the I/O context itself to let due calls
 * happen.
 */
#include "network/session/SecureNetworkPlattform.h"

#include "core/settings/ClientSettings.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "encryption/certificates/BuiltInRootCertificates.h"
#include "encryption/crypto/CryptoKey.h"
#include "support/ManualClock.h"
#include "tests/peers/certs/TestPki.h"
#include "tests/peers/master/NetworkSettingsFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace oxtest::secure_network_plattform_test {

namespace {

// A null buffer gives an empty vector, so a value that is missing and one that is empty compare
// equal.
std::vector<std::uint8_t> PlattformBytes(const oxhelper::CByteArrayWrapper& bytes) {
  const std::uint8_t* data = bytes.GetBuffer().get();
  return data ? std::vector<std::uint8_t>(data, data + bytes.GetSize()) : std::vector<std::uint8_t>();
}

class SecureNetworkPlattformTest : public ::testing::Test {
 protected:
  SecureNetworkPlattformTest() { machine.Load(); }

  // Writes the own ID to the shared settings before building the object. The object gets a bare
  // pointer to io, so it must not outlive the fixture; the tests hold it in a local variable.
  std::unique_ptr<oxnetwork::SecureNetworkPlattform> Make(std::int32_t ownId, std::vector<std::uint32_t> sessions) {
    settings->SetProperty(oxhelper::GlobalSettingsKeys::ClientID, ownId, false, oxhelper::ChangedByLogic);
    oxnetwork::SecureNetworkPlattform::Collaborators collaborators;
    collaborators.clientSettings = settings;
    collaborators.machineSettings = machine.settings;
    // Captured by value, because the callback is used after Make has returned and its parameter is
    // gone.
    collaborators.sessionIDs = [sessions] { return sessions; };
    collaborators.io = &io;
    collaborators.timers = timers->Factory();
    return std::make_unique<oxnetwork::SecureNetworkPlattform>(collaborators);
  }

  boost::asio::io_context io;
  std::shared_ptr<oxtest::ManualClock> timers = oxtest::ManualClock::Create();
  std::shared_ptr<oxclientbase::ClientSettings> settings = std::make_shared<oxclientbase::ClientSettings>(
      oxhelper::PropertyFlags{1, 0}, oxclientbase::ClientSettings::ConverterList{}, 0);
  networksettings::PublishedMachineSettings machine;
};

TEST_F(SecureNetworkPlattformTest, ServedIDsAreTheSessionsAndTheOwnIDOnceEachAscending) {
  using IDs = std::vector<std::uint32_t>;
  struct Case {
    std::int32_t own;
    IDs sessions;
    IDs served;
    IDs providers;
  };
  // In the second case the sessions 9, 0, 7, 3 lose the 0, and the 7 merges with the own ID,
  // giving 3, 7, 9; the providers also leave out the own 7. In the third, an own ID of 0 is not
  // served, so both lists are just 5.
  const std::vector<Case> cases = {
      {7, {}, {7}, {}},
      {7, {9, 0, 7, 3}, {3, 7, 9}, {3, 9}},
      {0, {5, 0}, {5}, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own);
    const auto plattform = Make(c.own, c.sessions);
    EXPECT_EQ(plattform->GetOwnID(), static_cast<std::uint32_t>(c.own));
    EXPECT_EQ(plattform->GetServedIDs(), c.served);
    // This list includes the own ID, unlike GetProviderIDs() below.
    EXPECT_EQ(plattform->GetOwnProviderIDs(), c.served);
    EXPECT_EQ(plattform->GetProviderIDs(), c.providers);
  }
}

TEST_F(SecureNetworkPlattformTest, TheTestRootIsTrustedOnlyWithTheTestKeys) {
  const auto plattform = Make(7, {});
  // Asks the object anew on each call, so the second check shows that a flag changed after
  // construction takes effect.
  const auto root = [&] { return PlattformBytes(plattform->GetRootCertificate().Serialize()); };
  EXPECT_EQ(root(), PlattformBytes(oxencrypt::GetBuiltInRootCertificate(0).Serialize()));
  settings->SetProperty(oxhelper::GlobalSettingsKeys::UseTestMasterKeys, true, false, oxhelper::ChangedByLogic);
  EXPECT_EQ(root(), PlattformBytes(oxencrypt::GetBuiltInRootCertificate(1).Serialize()));
}

TEST_F(SecureNetworkPlattformTest, TheMachineCertificateIsStoredInTheSettings) {
  const auto plattform = Make(7, {});
  const oxencrypt::CertificateData data = TestPki::Get().MachineCertificate(7, {}, 0);
  plattform->SetCertificateData(data);
  // Reads the machine settings directly, so the checks show what was written there and not what
  // the object may remember.
  const auto stored = [&](const wchar_t* key) { return PlattformBytes(machine.settings->GetByteArray(key)); };
  EXPECT_EQ(stored(oxnetwork::MachineSettingsKeys::Certificate), PlattformBytes(data.certificate.Serialize()));
  EXPECT_EQ(stored(oxnetwork::MachineSettingsKeys::CertificateKey), PlattformBytes(data.privateKey->ExportKey()));
  EXPECT_TRUE(plattform->GetCertificateData().certificate.IsValid());

  // An empty certificate (the key kept) empties "Certificate" only; no key empties "CertificateKey".
  plattform->SetCertificateData(oxencrypt::CertificateData(oxencrypt::Certificate(), data.privateKey));
  EXPECT_TRUE(stored(oxnetwork::MachineSettingsKeys::Certificate).empty());
  EXPECT_FALSE(stored(oxnetwork::MachineSettingsKeys::CertificateKey).empty());
  // Default data has neither certificate nor key, so now the key entry is emptied too.
  plattform->SetCertificateData(oxencrypt::CertificateData());
  EXPECT_TRUE(stored(oxnetwork::MachineSettingsKeys::CertificateKey).empty());
}

TEST_F(SecureNetworkPlattformTest, ADelayedCallRunsOnceAfterItsDelay) {
  const auto plattform = Make(7, {});
  int calls = 0;
  plattform->CallAfter([&] { ++calls; }, boost::posix_time::seconds(30));
  // One second short of the 30, so the run below must find nothing due.
  timers->Advance(boost::posix_time::seconds(29));
  io.run();
  // A run that ends for lack of work leaves the context stopped; without the restart the next run
  // would return at once and the due call would not happen.
  io.restart();
  EXPECT_EQ(calls, 0);
  timers->Advance(boost::posix_time::seconds(1));
  io.run();
  io.restart();
  EXPECT_EQ(calls, 1);
  // Well past the delay again, to show that the call does not repeat.
  timers->Advance(boost::posix_time::seconds(60));
  io.run();
  EXPECT_EQ(calls, 1);
}

// A waiting timer holds the I/O service: the program's stop would wait for it.
TEST_F(SecureNetworkPlattformTest, ACancelledCallNeverRunsAndLeavesNoTimerWaiting) {
  // The clock and the I/O context are shared by both passes, so the first must end with no wait
  // pending or the count of 2 in the second would be wrong.
  for (const bool atTheStop : {false, true}) {
    SCOPED_TRACE(atTheStop ? "all at the stop" : "by its caller");
    const auto plattform = Make(7, {});
    int calls = 0;
    const std::function<void()> cancel = plattform->CallAfter([&] { ++calls; }, boost::posix_time::seconds(30));
    // Adds 10 where the first call adds 1, so the total tells which ran: 10 means only this one,
    // 11 both. Its cancel function is not kept, so only CancelCalls() can stop it.
    plattform->CallAfter([&] { calls += 10; }, boost::posix_time::seconds(40));
    EXPECT_EQ(timers->PendingWaits(), 2u);
    if (atTheStop) {
      plattform->CancelCalls();
      EXPECT_EQ(timers->PendingWaits(), 0u);
    } else {
      cancel();
      EXPECT_EQ(timers->PendingWaits(), 1u);
    }
    // Passes both delays, 30 and 40 seconds, so a call that was not really cancelled would show in
    // the total.
    timers->Advance(boost::posix_time::seconds(60));
    io.run();
    io.restart();
    EXPECT_EQ(calls, atTheStop ? 0 : 10);
    // Cancelling what has run or gone does nothing.
    cancel();
    EXPECT_EQ(calls, atTheStop ? 0 : 10);
  }
}

}  // namespace

}  // namespace oxtest::secure_network_plattform_test
