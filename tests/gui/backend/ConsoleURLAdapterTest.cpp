/*
 * Checks how console page addresses and log-on texts are taken from the configuration hub, and how
 * the base address is formed from the string table and a user setting. The texts can be read as
 * soon as Deliver has filled the hub, while the page table changes when Poll runs the hub's
 * notice. A list that loads also releases the one pending request, which then waits for Pump on
 * the main thread. A list that cannot be read leaves the table and the request as they were.
 */
#include "gui/backend/ConsoleURLAdapter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/MainThreadCall.h"
#include "core/settings/UserSettingsKeys.h"
#include "tests/gui/backend/ConsoleBackendWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::console_url_adapter_test {
namespace {

using namespace oxtest::console_backend;

using oxguibackend::ConsoleURLAdapter;

class ConsoleURLAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.SetUp();
    adapter = std::make_shared<ConsoleURLAdapter>(world.hub, &world.io);
    adapter->Init();
  }
  void TearDown() override {
    // The adapter is released before the world, whose hub and I/O service it was built on.
    adapter.reset();
    world.TearDown();
  }

  ConsoleBackendWorld world;
  std::shared_ptr<ConsoleURLAdapter> adapter;
};

TEST_F(ConsoleURLAdapterTest, BeforeAnyDataTheDefaultsAndNoPages) {
  EXPECT_FALSE(adapter->IsLoaded());
  EXPECT_EQ(adapter->GetLogOnPath(), L"Account/LogOnWithToken?");
  // The placeholders stand for the log-on path, user, token, token id and language, in that order;
  // the path is part of the format and is not put in front of it separately.
  EXPECT_EQ(adapter->GetLogOnQueryFormat(), L"%1%user=%2%&token=%3%&tokenId=%4%&lng=%5%");
  for (const wchar_t* key : {L"Console_MainPage", L"Console_ServiceQueue", L"", L"anything"}) {
    EXPECT_EQ(adapter->GetPageURL(key), L"") << key;
  }
  // The keys and types match what Deliver sends: key 1 is the page list as bytes, key 2 the log-on
  // path and key 3 the query format.
  EXPECT_EQ(adapter->GetKeyValueTypes(),
            (ConsoleURLAdapter::KeyValueTypes{{1, oxconfiguration::ConfigurationValue::ByteArray},
                                              {2, oxconfiguration::ConfigurationValue::Text},
                                              {3, oxconfiguration::ConfigurationValue::Text}}));
}

TEST_F(ConsoleURLAdapterTest, ALoadTakesThePageRecordsAndTheTextsAndANewListReplacesTheTable) {
  std::string noAddress = PageRecord("Console_AlertReport", "");
  // Console_MainPage appears twice to show that the later record wins, and a type 2 record and one
  // without a key stand among the good ones to show that they do not stop the load.
  world.Deliver(PageList({PageRecord("Console_MainPage", "first"), PageRecord("Console_ServiceQueue", "queue/%1%"),
                          PageRecord("Console_MainPage", "second"), PageRecord("Console_Cairnmind", "other type", 2),
                          PageRecord("", "no key"), noAddress}),
                "Path?", "%1%u=%2%&t=%3%&i=%4%&l=%5%");
  // The hub holds the texts at once; the getters read them before the load.
  EXPECT_EQ(adapter->GetLogOnPath(), L"Path?");
  EXPECT_FALSE(adapter->IsLoaded());
  world.Poll();
  EXPECT_TRUE(adapter->IsLoaded());
  EXPECT_EQ(adapter->GetPageURL(L"Console_MainPage"), L"second");
  EXPECT_EQ(adapter->GetPageURL(L"Console_ServiceQueue"), L"queue/%1%");
  EXPECT_EQ(adapter->GetPageURL(L"Console_Cairnmind"), L"") << "class 52 type 2 is no page record";
  EXPECT_EQ(adapter->GetPageURL(L""), L"");
  EXPECT_EQ(adapter->GetLogOnPath(), L"Path?");
  EXPECT_EQ(adapter->GetLogOnQueryFormat(), L"%1%u=%2%&t=%3%&i=%4%&l=%5%");

  // This delivery has no texts, and the hub replaces the feature's data as a whole, so the path
  // falls back to its default instead of staying "Path?".
  world.Deliver(PageList({PageRecord("Console_BackupPolicy", "backup")}));
  world.Poll();
  EXPECT_EQ(adapter->GetPageURL(L"Console_MainPage"), L"") << "the new list replaced the whole table";
  EXPECT_EQ(adapter->GetPageURL(L"Console_BackupPolicy"), L"backup");
  EXPECT_EQ(adapter->GetLogOnPath(), L"Account/LogOnWithToken?") << "the texts went with the data";

  // Data without a list leave the table; an empty text is kept as empty and
  // read again while it is.
  world.Deliver(std::nullopt, "");
  world.Poll();
  EXPECT_EQ(adapter->GetPageURL(L"Console_BackupPolicy"), L"backup");
  EXPECT_EQ(adapter->GetLogOnPath(), L"");
  world.Deliver(std::nullopt, "Later?");
  EXPECT_EQ(adapter->GetLogOnPath(), L"Later?");
}

TEST_F(ConsoleURLAdapterTest, AListThatDoesNotLoadChangesNothingAndKeepsThePendingRequest) {
  world.Deliver(PageList({PageRecord("Console_MainPage", "kept")}), "Kept?");
  world.Poll();
  ASSERT_EQ(adapter->GetPageURL(L"Console_MainPage"), L"kept");
  struct Case {
    std::string list;
    std::wstring reason;
  };
  // Three bytes are too few for the 4-byte length. Ten bytes hold that length and 6 bytes of a
  // record that claims more. In the last row the first record is good and the second is not, and
  // the good one must not be taken either.
  const Case cases[] = {
      {std::string("\x01\x02\x03", 3), L"ByteArrayHelper::ByteArrayTupleToVector(): length could not be read"},
      {PageList({PageRecord("Console_MainPage", "x")}).substr(0, 10),
       L"ByteArrayHelper::ByteArrayTupleToVector(): length is larger than bytes left in buffer"},
      {PageList({PageRecord("Console_MainPage", "x"), std::string("\x01\x05", 2)}), L"not enough data"},
  };
  int calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reason.begin(), c.reason.end()));
    // Each round replaces the waiting request with an equal one, so after three failed lists a
    // single request is left and the final count is 1, not 3.
    adapter->SetChangedCallback([&calls] { ++calls; });
    LogCapture log;
    world.Deliver(c.list, "Changed?");
    world.Poll();
    // Pumping gives a wrongly released request the chance to run before the count is checked.
    world.driver.Pump();
    EXPECT_TRUE(log.Contains(L"ConsoleURLAdapter: the console addresses did not load exception: " + c.reason, 300));
    EXPECT_EQ(adapter->GetPageURL(L"Console_MainPage"), L"kept");
    EXPECT_EQ(calls, 0);
  }
  // Not even the flag of a first load.
  auto fresh = std::make_shared<ConsoleURLAdapter>(world.hub, &world.io);
  fresh->Init();
  world.Deliver(std::string("\x01\x02\x03", 3));
  world.Poll();
  EXPECT_FALSE(fresh->IsLoaded());

  // A good list runs the request that waited, once, on the main thread.
  world.Deliver(PageList({PageRecord("Console_MainPage", "new")}));
  world.PollElsewhere();
  EXPECT_EQ(calls, 0) << "handed to the main thread";
  world.driver.Pump();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(fresh->IsLoaded());
  // The request was used up by the load before, so this one updates the table and calls nothing.
  world.Deliver(PageList({PageRecord("Console_MainPage", "again")}));
  world.Poll();
  world.driver.Pump();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(adapter->GetPageURL(L"Console_MainPage"), L"again");
}

TEST_F(ConsoleURLAdapterTest, OnlyTheLastPendingRequestRuns) {
  std::vector<int> ran;
  adapter->SetChangedCallback([&ran] { ran.push_back(1); });
  adapter->SetChangedCallback([&ran] { ran.push_back(2); });
  // A list without records still counts as a load and releases the waiting request.
  world.Deliver(PageList({}));
  world.Poll();
  world.driver.Pump();
  EXPECT_EQ(ran, std::vector<int>{2});
}

TEST_F(ConsoleURLAdapterTest, TheSettingPicksTheHostPrefixAndTheBaseAddress) {
  // 14 and 0xFFFFFFFF, which is stored as the signed value -1, have no label of their own and give
  // "console", just as 0 does.
  const std::pair<std::uint32_t, const wchar_t*> cases[] = {
      {0, L"console"}, {1, L"trunk"}, {3, L"rc2"}, {7, L"playground1"}, {13, L"preview2"}, {14, L"console"},
      {0xFFFFFFFFu, L"console"}};
  for (const auto& [value, label] : cases) {
    // The setting changes within one world and nothing is reloaded, so the prefix has to be read
    // from the settings again on each call.
    world.settings->SetProperty(oxshared::UserSettingsKeys::ConsoleUrlPrefix, SettingsValue(static_cast<std::int32_t>(value)), true,
                                oxhelper::ChangedByUser);
    EXPECT_EQ(oxguibackend::GetConsoleHostPrefix(), label) << value;
    EXPECT_EQ(oxguibackend::GetConsoleBaseURL(), std::wstring(L"https://") + label + L".oxbrindle.invalid/");
  }
}

TEST(ConsoleBaseURLTest, ABaseTextThatTakesNoOneArgumentIsLoggedAndGivenAsItIs) {
  // One argument is supplied, so two placeholders are too many and a text without any is too few;
  // both make the formatting throw.
  for (const std::string& text : {std::string("https://%1%.x/%2%/"), std::string("https://fixed.invalid/")}) {
    // The base text is fixed when the world is set up, so each text gets a world of its own, ended
    // by hand because there is no fixture.
    ConsoleBackendWorld world;
    world.SetUp("de", text);
    LogCapture log;
    EXPECT_EQ(oxguibackend::GetConsoleBaseURL(), std::wstring(text.begin(), text.end()));
    EXPECT_TRUE(log.Contains(L"GetConsoleBaseURL(): formatting the console address failed exception: ", 300));
    world.TearDown();
  }
}

}  // namespace
}  // namespace oxtest::console_url_adapter_test
