/*
 * Tests the queue of configuration profiles that wait to be fetched from an install page, and the
 * receiver routine that fills it. Most tests drive a store of their own: they add profiles under
 * an identifier, get or take the next one, and remove it by its key. The fixture at the end goes
 * through the process-wide store and web server instead. Both of these outlive a test unless they
 * are destroyed, so whoever starts them must end them. URLs the application opens go to a
 * recording, where they are compared with the page expected.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/Preferences.h"
#include "remotesupport/configuration/CConfigurationReceiverBaseiOS.h"
#include "remotesupport/configuration/HttpServer.h"
#include "remotesupport/configuration/MobileConfigManager.h"
#include "remotesupport/configuration/WifiPayloadContent.h"
#include "tests/support/ApplicationRecording.h"
#include "tests/support/LogCapture.h"

namespace oxtest::mobile_config_manager_test {

namespace {

using namespace oxremotesupport;

// Tests that do not care about sessions share this id, so all they queue counts against one
// session's budget.
constexpr std::int32_t kSession = 7;

// The process-wide install web server, running while this lives.
class RunningInstallServer {
 public:
  // EXPECT, because a gtest ASSERT returns from its function and cannot be used in a constructor.
  // A failed start marks the test as failed, but its body still runs.
  RunningInstallServer() { EXPECT_TRUE(HttpServer::getInstance()->start()); }
  ~RunningInstallServer() { HttpServer::destroyInstance(); }
  // A copy would destroy the shared server when it ends, while the first object still counts on
  // it.
  RunningInstallServer(const RunningInstallServer&) = delete;
  RunningInstallServer& operator=(const RunningInstallServer&) = delete;
};

// The install page of the store: on the running server's port, under the
// store's token.
std::string InstallURLOf(const MobileConfigManager& store) {
  // The port is read at the time of this call, so build the expected URL while the server that
  // opened the page is still running.
  return "http://localhost:" + std::to_string(HttpServer::InstancePort()) + "/" + store.Token() +
         "/installConfigs?done=Return%20to%20App";
}

// The URLs the application opened since it was made.
class OpenedURLs {
 public:
  OpenedURLs() : m_recording(ApplicationRecording::Install()) {}
  // Runs before the member is released, so the application lets go of the recorder first and later
  // tests do not record into it.
  ~OpenedURLs() { oxplatform::Application::Shared().setRecorder(nullptr); }
  std::vector<std::string> Since() const { return m_recording->Urls(); }

 private:
  const std::shared_ptr<ApplicationRecording> m_recording;
};

// Keeps the keys in the order reported, repeats included, so that a test can tell one call from
// two.
class RecordingDelegate : public MobileConfigManagerDelegate {
 public:
  void configInstalled(const std::wstring& key) override { keys.push_back(key); }
  std::vector<std::wstring> keys;
};

// Adds nothing, so InstallPayloads runs just as the base class has it.
class Receiver : public CConfigurationReceiverBaseiOS {};

TEST(MobileConfigManagerTest, ARepeatedIdentifierGetsTheNextFreeSuffix) {
  MobileConfigManager store;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(store.addMobileConfigFile("p", L"abc", kSession));
  EXPECT_TRUE(store.addMobileConfigFile("p", L"", kSession));
  EXPECT_TRUE(store.addMobileConfigFile("p", L"", kSession));
  // The empty identifier follows the same rule as any other: its repeat gets the bare suffix,
  // "_1".
  EXPECT_EQ(store.Keys(), (std::vector<std::wstring>{L"abc", L"abc_1", L"abc_2", L"", L"_1"}));
  // A key served and gone is free again; the suffix is always added to the identifier as given.
  store.removeConfigData(L"abc_1");
  // "abc" is still queued and "abc_1" was just freed, so this add becomes "abc_1". It goes to the
  // end of the queue, not to its old place.
  EXPECT_TRUE(store.addMobileConfigFile("p", L"abc", kSession));
  // "abc_1" is taken again, and the suffix goes on the whole text given: "abc_1_1", not "abc_3".
  EXPECT_TRUE(store.addMobileConfigFile("p", L"abc_1", kSession));
  EXPECT_EQ(store.Keys(), (std::vector<std::wstring>{L"abc", L"abc_2", L"", L"_1", L"abc_1", L"abc_1_1"}));
}

TEST(MobileConfigManagerTest, ProfilesAreServedInTheOrderQueuedAndLeaveOnceServed) {
  MobileConfigManager store;
  const auto delegate = std::make_shared<RecordingDelegate>();
  EXPECT_FALSE(store.getConfigData("/install"));
  ASSERT_TRUE(store.addMobileConfigFile("first", L"u", kSession));
  ASSERT_TRUE(store.addMobileConfigFile("second", L"u", kSession));
  // Asked again before it was served whole: the same profile.
  for (int i = 0; i < 2; ++i) {
    // Getting a profile does not take it out; only removeConfigData does. A fetch that breaks off
    // can therefore be repeated.
    const auto next = store.getConfigData("/install");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->key, L"u");
    EXPECT_EQ(next->bytes, "first");
  }
  store.removeConfigData(L"u");
  // Set after the first removal, so the delegate hears of the second profile alone.
  store.setDelegate(delegate);
  const auto next = store.getConfigData("/install");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->bytes, "second");
  store.removeConfigData(next->key);
  store.removeConfigData(next->key);  // gone: nothing, the delegate is told once
  EXPECT_FALSE(store.getConfigData("/install"));
  // The second profile became "u_1" because "u" was still queued when it was added.
  EXPECT_EQ(delegate->keys, std::vector<std::wstring>{L"u_1"});
  // Back to zero also shows that removing a missing key does not subtract its bytes a second time.
  EXPECT_EQ(store.QueuedBytes(), 0u);
}

TEST(MobileConfigManagerTest, TheInstallPageIsOpenedOnlyWhileSomethingWaitsAndTheServerRuns) {
  MobileConfigManager store;
  // Must exist before the first attempt, so that an attempt that is refused can be shown to open
  // nothing.
  const OpenedURLs opened;
  EXPECT_FALSE(store.TryInstallConfigs());
  EXPECT_TRUE(opened.Since().empty());
  ASSERT_TRUE(store.addMobileConfigFile("p", L"u", kSession));
  EXPECT_FALSE(store.TryInstallConfigs()) << "no server runs";
  // Declared last and so destroyed first: the server is gone before the recording and the store
  // are.
  const RunningInstallServer server;
  EXPECT_TRUE(store.TryInstallConfigs());
  EXPECT_EQ(opened.Since(), std::vector<std::string>{InstallURLOf(store)});
  // The port is not the customary 8080, so a URL has to take it from the running instance.
  EXPECT_NE(HttpServer::InstancePort(), 8080);
}

// Each store has a token of its own from the secure random source: the
// install page's URL carries it, and no other store's is the same.
TEST(MobileConfigManagerTest, EachStoreHasARandomTokenOfItsOwn) {
  const MobileConfigManager first;
  const MobileConfigManager second;
  // Each random byte is written as two lower-case hex digits.
  EXPECT_EQ(first.Token().size(), 2 * MobileConfigManager::kTokenBytes);
  EXPECT_EQ(first.Token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first.Token(), second.Token());
  // The port is only put into the text; no server has to run for it.
  EXPECT_EQ(first.InstallURL(4711),
            "http://localhost:4711/" + first.Token() + "/installConfigs?done=Return%20to%20App");
}

// A profile whose answer has started is offered to no other request; a
// failed answer offers it again, a written one takes it out.
TEST(MobileConfigManagerTest, ATakenProfileIsOfferedToNoOtherRequest) {
  MobileConfigManager store;
  ASSERT_TRUE(store.addMobileConfigFile("first", L"u", kSession));
  ASSERT_TRUE(store.addMobileConfigFile("second", L"u", kSession));
  // Unlike getConfigData, which gives the same profile until it is removed, this marks the profile
  // as being served.
  const auto taken = store.TakeConfigData();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->bytes, "first");
  const auto next = store.TakeConfigData();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->bytes, "second");
  // Both profiles are still queued, but each is taken, so there is nothing to offer.
  EXPECT_FALSE(store.TakeConfigData());
  store.ReleaseConfigData(taken->key);
  // The released profile comes first again, so a release keeps its place in the queue.
  EXPECT_EQ(store.TakeConfigData()->bytes, "first");
  store.removeConfigData(next->key);
  // "u" was taken once more just above and is listed all the same: only removal drops a key.
  EXPECT_EQ(store.Keys(), std::vector<std::wstring>{L"u"});
}

// A session's budget is bounded in profiles and bytes; an add that would
// pass either queues nothing of its batch.
TEST(MobileConfigManagerTest, AnAddPastEitherCapQueuesNothing) {
  struct Case {
    const char* name;
    std::size_t queued;      // profiles of 1 byte queued first
    std::size_t firstBytes;  // and one of this size (0: none)
    std::vector<std::size_t> batch;
    bool taken;
  };
  const std::size_t cap = MobileConfigManager::kMaxBytes;
  // The sums lie right at the caps: 30 + 2 = 32 profiles and 31 + 2 = 33; cap - 2 + 1 + 1 = cap
  // bytes and cap - 2 + 1 + 2 = cap + 1. The last case is too large even for an empty store.
  const Case cases[] = {
      {"32 profiles fit", 30, 0, {1, 1}, true},
      {"the 33rd does not", 31, 0, {1, 1}, false},
      {"8 MiB fit", 0, cap - 2, {1, 1}, true},
      {"a byte more does not", 0, cap - 2, {1, 2}, false},
      {"one profile past the cap", 0, 0, {cap + 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MobileConfigManager store;
    for (std::size_t i = 0; i < c.queued; ++i) ASSERT_TRUE(store.addMobileConfigFile("p", L"q", kSession));
    if (c.firstBytes != 0) ASSERT_TRUE(store.addMobileConfigFile(std::string(c.firstBytes, 'x'), L"big", kSession));
    const std::vector<std::wstring> before = store.Keys();
    std::vector<std::string> batch;
    for (const std::size_t size : c.batch) batch.emplace_back(size, 'b');
    // Starts after the store was filled, so only the batch under test can have logged the refusal.
    LogCapture log;
    EXPECT_EQ(store.AddMobileConfigFiles(batch, L"new", kSession), c.taken);
    // With 31 queued, the first profile of the batch alone would fit; the count must still not
    // move.
    EXPECT_EQ(store.Keys().size(), before.size() + (c.taken ? c.batch.size() : 0));
    EXPECT_EQ(log.Contains(
                  L"MobileConfigManager: store full, " + std::to_wstring(c.batch.size()) + L" profiles refused", 300),
              !c.taken);
  }
}

// One partner's session that fills its budget (the browser never fetches)
// refuses no other session's profiles; the store's own caps hold over all
// sessions; a session's end frees its share, and what it left is not served.
TEST(MobileConfigManagerTest, EachSessionHasABudgetOfItsOwn) {
  struct Case {
    const char* name;
    std::size_t profileSize;  // each session queues profiles of this size up to its budget
  };
  // The profile size at which both caps are met at once: 8 MiB / 32 = 256 KiB. Twice that reaches
  // the byte cap at 16 profiles, well before the profile cap.
  const std::size_t perSession = MobileConfigManager::kMaxBytes / MobileConfigManager::kMaxProfiles;
  for (const Case& c : {Case{"by profiles", 1}, Case{"by bytes", 2 * perSession}}) {
    SCOPED_TRACE(c.name);
    MobileConfigManager store;
    // Adds until the store refuses and answers how many went in, so it ends only because the caps
    // hold.
    const auto fill = [&](std::int32_t session) {
      std::size_t taken = 0;
      while (store.addMobileConfigFile(std::string(c.profileSize, 'p'), L"s" + std::to_wstring(session), session)) {
        ++taken;
      }
      return taken;
    };
    const std::size_t budget = fill(1);
    EXPECT_EQ(budget, std::min(MobileConfigManager::kMaxProfiles, MobileConfigManager::kMaxBytes / c.profileSize));
    const std::size_t sessions = MobileConfigManager::kMaxStoredProfiles / MobileConfigManager::kMaxProfiles;
    for (std::int32_t session = 2; session <= static_cast<std::int32_t>(sessions); ++session) {
      EXPECT_EQ(fill(session), budget) << session;
    }
    // In the byte case each session holds 16 profiles, half its number, so this refusal has to
    // come from the store's byte cap and not from its count.
    EXPECT_EQ(fill(static_cast<std::int32_t>(sessions) + 1), 0u) << "the store is full";
    EXPECT_LE(store.QueuedBytes(), MobileConfigManager::kMaxStoredBytes);

    store.RemoveSessionConfigs(1);
    EXPECT_EQ(store.Keys().size(), (sessions - 1) * budget);
    EXPECT_EQ(store.QueuedBytes(), (sessions - 1) * budget * c.profileSize);
    const auto next = store.getConfigData("");
    ASSERT_TRUE(next);
    // The sessions were filled in ascending order, so with session 1 gone the oldest profile is
    // one of session 2.
    EXPECT_EQ(next->session, 2) << "the ended session's profiles are not served";
    // The session refused before now gets a full budget, from the share that session 1 gave back.
    EXPECT_EQ(fill(static_cast<std::int32_t>(sessions) + 1), budget);
  }
}

TEST(MobileConfigManagerTest, TheProcessWideStoreGoesWithItsProfiles) {
  // Drops whatever an earlier test may have left in the process-wide store.
  MobileConfigManager::destoryInstance();
  // Holding the old store keeps its address in use, so the later comparison cannot meet a new
  // store at the same place.
  const std::shared_ptr<MobileConfigManager> store = MobileConfigManager::getInstance();
  EXPECT_EQ(MobileConfigManager::getInstance(), store);
  ASSERT_TRUE(store->addMobileConfigFile("p", L"u", kSession));
  MobileConfigManager::destoryInstance();
  EXPECT_NE(MobileConfigManager::getInstance(), store);
  EXPECT_TRUE(MobileConfigManager::getInstance()->Keys().empty());
  MobileConfigManager::destoryInstance();
}

// The install routine of the receivers.
class InstallPayloadsTest : public ::testing::Test {
 protected:
  // The store starts empty and the server runs, as without a server the install page is not
  // opened. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    MobileConfigManager::destoryInstance();
    ASSERT_TRUE(HttpServer::getInstance()->start());
  }
  void TearDown() override {
    HttpServer::destroyInstance();
    MobileConfigManager::destoryInstance();
  }

  // Returns a copy, since the builder ends with this function. Without a builder it gives an empty
  // array, so the caller still has a valid list.
  static oxplatform::PlistPtr WifiProfiles(const std::wstring& document) {
    const auto builder = WifiPayloadContent::initWithFile(document);
    EXPECT_TRUE(builder);
    return oxplatform::PlistPtr(builder ? plist_copy(builder->GetWifiConfig()) : plist_new_array());
  }

  Receiver receiver;
  OpenedURLs opened;
};

TEST_F(InstallPayloadsTest, EachProfileIsQueuedUnderTheIdentifierAndTheInstallPageOpened) {
  const auto profiles = WifiProfiles(LR"([{"MWC_SSID": "A"}, {"MWC_SSID": "B"}, {"MWC_SSID": "C"}])");
  // The answer is 1 for three profiles: it tells that something was queued, not how many.
  EXPECT_EQ(receiver.InstallPayloads(profiles.get(), L"w1", L"Ann", kSession), 1);
  const auto store = MobileConfigManager::getInstance();
  EXPECT_EQ(store->Keys(), (std::vector<std::wstring>{L"w1", L"w1_1", L"w1_2"}));
  const auto first = store->getConfigData("");
  ASSERT_TRUE(first);
  EXPECT_NE(first->bytes.find("<string>Oxbrindle KQ: Ann</string>"), std::string::npos);
  EXPECT_NE(first->bytes.find("<string>A</string>"), std::string::npos);
  // One page for the whole batch, not one for each profile.
  EXPECT_EQ(opened.Since(), std::vector<std::string>{InstallURLOf(*MobileConfigManager::getInstance())});
}

TEST_F(InstallPayloadsTest, NothingToQueueAnswersZeroButOffersWhatWaits) {
  EXPECT_EQ(receiver.InstallPayloads(nullptr, L"w", L"Ann", kSession), 0);
  EXPECT_TRUE(opened.Since().empty());
  const auto none = WifiProfiles(L"[]");
  EXPECT_EQ(receiver.InstallPayloads(none.get(), L"w", L"Ann", kSession), 0);
  EXPECT_TRUE(opened.Since().empty()) << "nothing queued: no install page";
  ASSERT_TRUE(MobileConfigManager::getInstance()->addMobileConfigFile("earlier", L"e", kSession));
  // The answer speaks of this call's batch alone; the page is opened for the profile queued
  // earlier.
  EXPECT_EQ(receiver.InstallPayloads(none.get(), L"w", L"Ann", kSession), 0);
  EXPECT_EQ(opened.Since().size(), 1u) << "the waiting profile is offered again";
}

// A partner's name a profile cannot carry refuses the whole batch.
TEST_F(InstallPayloadsTest, AProfileThatCannotBeMadeQueuesNoneOfTheBatch) {
  const auto profiles = WifiProfiles(LR"([{"MWC_SSID": "A"}, {"MWC_SSID": "B"}])");
  LogCapture log;
  EXPECT_EQ(receiver.InstallPayloads(profiles.get(), L"w", std::wstring(L"An\u0001n"), kSession), 0);
  EXPECT_TRUE(MobileConfigManager::getInstance()->Keys().empty());
  EXPECT_TRUE(log.Contains(L"Wifi configuration: PayloadOrganization holds a character a profile cannot carry", 300));
}

TEST_F(InstallPayloadsTest, AFullStoreRefusesTheBatchAndStillOffersWhatWaits) {
  const auto store = MobileConfigManager::getInstance();
  // 31 + 2 = 33 is one past the session's 32, so both are refused although one would fit.
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(store->addMobileConfigFile("p", L"q", kSession));
  const auto profiles = WifiProfiles(LR"([{"MWC_SSID": "A"}, {"MWC_SSID": "B"}])");
  LogCapture log;
  EXPECT_EQ(receiver.InstallPayloads(profiles.get(), L"w", L"Ann", kSession), 0);
  EXPECT_TRUE(log.Contains(L"MobileConfigManager: store full, 2 profiles refused", 300));
  EXPECT_EQ(store->Keys().size(), 31u);
  EXPECT_EQ(opened.Since(), std::vector<std::string>{InstallURLOf(*MobileConfigManager::getInstance())});
}

}  // namespace
}  // namespace oxtest::mobile_config_manager_test
