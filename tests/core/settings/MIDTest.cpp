/*
 * Checks how the client MID is put together from providers of numbered generations, how the
 * version that selects one of them is kept in the settings, and what the finished texts look like.
 * Providers are added first, then Initialize collects their texts into a history keyed by
 * generation, and GetCurrentMID looks up the entry for the current version. The first tests use
 * fixed providers and a recording settings object; the last one uses the real providers over a
 * temporary home directory with a set vendor identifier.
 */
#include "core/settings/MID.h"

#include "RecordingIdentitySettings.h"
#include "core/runtime/CException.h"
#include "core/runtime/Edition.h"
#include "core/runtime/Logging.h"
#include "core/settings/CClientMID.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MIDHandling.h"
#include "core/settings/MachineIdentifiers.h"
#include "platform/AppHome.h"
#include "platform/DeviceProfile.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace oxtest::mid_test {

namespace fs = std::filesystem;
namespace keys = oxhelper::GlobalSettingsKeys;
using oxhelper::MID;
using oxnetwork::CClientMID;

namespace {

// A provider with a fixed text.
class FixedProvider : public oxhelper::MIDHandling {
 public:
  FixedProvider(std::int32_t version, std::wstring text) : MIDHandling(nullptr), m_version(version), m_text(text) {}
  std::wstring GetMID() override {
    // The count lets a test prove that a provider was not asked again.
    ++calls;
    return m_text;
  }
  std::int32_t GetMIDVersion() override { return m_version; }
  void Set(std::wstring text) { m_text = std::move(text); }
  int calls = 0;

 private:
  std::int32_t m_version;
  std::wstring m_text;
};

class FixedRebootHash : public oxhelper::IRebootHash {
 public:
  std::wstring GetRebootHash() override { return L"{reboot}"; }
};

// Builds a CClientMID without providers, so each test decides which generations exist.
std::shared_ptr<CClientMID> MakeMID(std::shared_ptr<oxtest::RecordingIdentitySettings> settings) {
  return std::make_shared<CClientMID>(std::make_shared<oxnetwork::MACAddressSelectioniOS>(),
                                      std::make_shared<FixedRebootHash>(), settings);
}

// Takes the place of the OEM hash in a build that is not customised; 32 characters, as long as an
// MD5 digest in hex.
const std::wstring kFiller(32, L'~');
// MD5 of "OXED_MKQ_IOS", computed independently.
const std::wstring kScopeDigest = L"d81fa2d14882a8fb53b2189c4205bf02";

}  // namespace

TEST(MIDTest, HistoryAndCurrentText) {
  auto settings = std::make_shared<oxtest::RecordingIdentitySettings>();
  auto mid = MakeMID(settings);
  // Before Initialize and without providers the current text is empty. MissingHistoryEntryThrows
  // shows the other outcome, after version 1 has been set.
  EXPECT_EQ(mid->GetCurrentMID(), L"");
  EXPECT_EQ(MID::FormatHistory(mid->GetHistory()), L"");
  EXPECT_EQ(mid->GetRebootHash(), L"{reboot}");

  auto zero = std::make_shared<FixedProvider>(0, L"first0");
  auto laterZero = std::make_shared<FixedProvider>(0, L"zero");
  auto one = std::make_shared<FixedProvider>(1, L"one");
  // Two providers share generation 0, and the one added last supplies the text, so the history
  // reads "zero" and not "first0".
  mid->AddMIDHandling(zero);
  mid->AddMIDHandling(one);
  mid->AddMIDHandling(laterZero);
  // The version has to be in the settings before Initialize, which reads it to choose the current
  // generation.
  settings->values[keys::MIDVersion] = std::int32_t{1};
  mid->Initialize();
  EXPECT_EQ(MID::FormatHistory(mid->GetHistory()), L"zero|one");
  EXPECT_EQ(mid->GetVersion(), 1);
  EXPECT_EQ(mid->GetCurrentMID(), L"one");

  // Only generation 0 is recomputed; the version is stored again.
  zero->Set(L"z0");
  // Both generation 0 providers get new texts. Ending with "z1" shows that the order of adding
  // still decides after a refresh.
  laterZero->Set(L"z1");
  // Forgets the sets made by Initialize, so the count below covers the refresh alone.
  settings->sets.clear();
  const int oneCalls = one->calls;
  mid->RefreshMIDv0();
  EXPECT_EQ(one->calls, oneCalls);
  EXPECT_EQ(mid->GetHistory().at(0), L"z1");
  ASSERT_EQ(settings->sets.size(), 1u);
  EXPECT_EQ(settings->sets[0].first, keys::MIDVersion);
  EXPECT_EQ(std::get<std::int32_t>(settings->sets[0].second), 1);
}

TEST(MIDTest, OnlyKnownGenerationsAreKept) {
  struct Case {
    std::int32_t given;
    std::int32_t kept;
  };
  // Versions 0 and 1 are kept, and the rest fall back to 0, negative ones included. Thus 2 becomes
  // 0, and so does INT32_MIN.
  const Case cases[] = {{0, 0}, {1, 1}, {2, 0}, {5, 0}, {-1, 0}, {INT32_MIN, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // Set by the server.
    auto settings = std::make_shared<oxtest::RecordingIdentitySettings>();
    auto mid = MakeMID(settings);
    mid->AddMIDHandling(std::make_shared<FixedProvider>(0, L"zero"));
    mid->AddMIDHandling(std::make_shared<FixedProvider>(1, L"one"));
    mid->Initialize();
    // The call reports success even when the given version is replaced by 0.
    EXPECT_TRUE(mid->SetVersion(c.given));
    EXPECT_EQ(mid->GetVersion(), c.kept);
    EXPECT_EQ(settings->GetInt(keys::MIDVersion), c.kept);
    EXPECT_NO_THROW(mid->GetCurrentMID());

    // Read back at the next start: written back as kept.
    auto restarted = std::make_shared<oxtest::RecordingIdentitySettings>();
    restarted->values[keys::MIDVersion] = c.given;
    auto next = MakeMID(restarted);
    next->AddMIDHandling(std::make_shared<FixedProvider>(0, L"zero"));
    next->AddMIDHandling(std::make_shared<FixedProvider>(1, L"one"));
    next->Initialize();
    EXPECT_EQ(next->GetVersion(), c.kept);
    EXPECT_EQ(next->GetCurrentMID(), c.kept == 1 ? L"one" : L"zero");
    // The last set must carry the kept version, so a stored 5 has been overwritten with 0 and does
    // not come back at the following start.
    ASSERT_FALSE(restarted->sets.empty());
    EXPECT_EQ(std::get<std::int32_t>(restarted->sets.back().second), c.kept);
  }
}

TEST(MIDTest, MissingHistoryEntryThrows) {
  auto mid = MakeMID(std::make_shared<oxtest::RecordingIdentitySettings>());
  // SetVersion does not check that a provider exists. The gap shows when the text is looked up.
  mid->SetVersion(1);  // no provider of generation 1
  EXPECT_THROW(mid->GetCurrentMID(), oxhelper::MIDHistoryNotFoundException);
}

TEST(MIDTest, FlagsAndVersionsLiveInTheSettings) {
  auto settings = std::make_shared<oxtest::RecordingIdentitySettings>();
  settings->values[keys::MIDForceUpdate] = std::int32_t{1};
  settings->values[keys::MIDBetaVersion] = std::int32_t{7};
  auto mid = MakeMID(settings);
  EXPECT_EQ(mid->GetForceUpdate(), 1u);
  mid->ClearForceUpdate();
  EXPECT_EQ(mid->GetForceUpdate(), 0u);
  EXPECT_EQ(mid->GetBetaVersion(), 7);
  // The supported version is the highest generation that is kept, not the stored beta version 7.
  EXPECT_EQ(mid->GetSupportedVersion(), 1);
}

TEST(MIDScopeTest, ScopeNamesAndHashes) {
  EXPECT_EQ(oxhelper::GetEdition(), 21u);
  EXPECT_EQ(oxhelper::MIDScopeiOS::GetScope(), L"OXED_MKQ_IOS");
  EXPECT_EQ(oxhelper::GetScopeMIDHash(), kScopeDigest);
  // An empty part is hashed like any other text, giving the MD5 of no input. It is not replaced by
  // the filler.
  EXPECT_EQ(oxhelper::HashMIDPart(L""), L"d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(oxhelper::GetOemMIDHash(), kFiller);
  // The flag is process-wide and has to be cleared again below, or later tests would see the OEM
  // hash in place of the filler.
  oxhelper::SetCustomisedBuildFlag(true);
  EXPECT_EQ(oxhelper::GetOemMIDHash(), oxhelper::HashMIDPart(L"Oxbrindle"));
  oxhelper::SetCustomisedBuildFlag(false);
}

namespace {

// Gives each test an empty home directory and a known vendor identifier. The process ID in the
// path keeps test processes that run at the same time apart.
class ClientMIDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("ox-clientmid-" + std::to_string(getpid()));
    fs::remove_all(m_dir);
    oxplatform::AppHome::SetRoot(m_dir);
    oxplatform::DeviceProfile profile = oxplatform::DefaultDeviceProfile();
    profile.vendorIdentifier = "ABCDEF01-2345-4678-9ABC-DEF012345678";
    oxplatform::SetDeviceProfile(profile);
  }
  void TearDown() override {
    oxplatform::ResetDeviceProfile();
    oxplatform::AppHome::SetRoot({});
    fs::remove_all(m_dir);
  }
  fs::path m_dir;
};

}  // namespace

TEST_F(ClientMIDTest, TextsOfBothGenerations) {
  MachineIdentifiers ids;
  // Both entries are filled before the providers run, so neither generation adopts the vendor
  // identifier.
  ids.uuidKeychainEntry()->writeStringToKeychain(L"Saved-V0-UPPER");
  ids.uuidKeychainEntryV1()->writeStringToKeychain(L"Saved-V1-UPPER");

  auto settings = std::make_shared<oxtest::RecordingIdentitySettings>();
  auto mid = oxnetwork::CreateClientMID(settings);
  mid->Initialize();
  const auto history = mid->GetHistory();
  ASSERT_EQ(history.size(), 2u);
  // Generation 0 keeps the case of the saved identifier and adds "_iPhone". Generation 1 puts "i"
  // in front and lowers the case. Both end with "<", the OEM part and the scope digest, 32
  // characters each.
  EXPECT_EQ(history.at(0), L"Saved-V0-UPPER_iPhone<" + kFiller + kScopeDigest);
  EXPECT_EQ(history.at(1), L"isaved-v1-upper<" + kFiller + kScopeDigest);
  // No version is stored, so generation 0 is the current one.
  EXPECT_EQ(mid->GetCurrentMID(), history.at(0));
  EXPECT_EQ(settings->GetInt(keys::MIDVersion), 0);

  // Empty saved identifier for generation 1 (no vendor identifier to adopt).
  ids.uuidKeychainEntryV1()->removeFromKeychain();
  oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
  // With a vendor identifier present, generation 1 would adopt it and the text would not be empty
  // between "i" and "<".
  profile.vendorIdentifier.reset();
  oxplatform::SetDeviceProfile(profile);
  EXPECT_EQ(oxhelper::MIDHandlingiOSV1(nullptr).GetMID(), L"i<" + kFiller + kScopeDigest);
}

}  // namespace oxtest::mid_test
