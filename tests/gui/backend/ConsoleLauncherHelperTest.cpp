/*
 * Follows a console page request from the launcher to the address it hands to an opener, which
 * here only records it. With a logged-in account the launcher first asks for a token, and the
 * answer decides between the log-on address and the plain base address. Requests made before the
 * page addresses have loaded are kept and run later on the main thread. The tests therefore
 * deliver data to the hub, poll the world's I/O service and pump the driver, in that order, and
 * then compare the opened addresses and the captured log.
 */
#include "gui/backend/ConsoleLauncherHelper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/backend/Account.h"
#include "tests/gui/backend/ConsoleBackendWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::console_launcher_helper_test {
namespace {

using namespace oxtest::console_backend;

using oxguibackend::ConsoleLauncherHelper;
using Page = oxguibackend::IConsoleLauncherHelper::TargetConsolePage;
namespace Account = oxguibackend::Account;

// What the world's base format gives when %1% becomes "console", the host label in effect while a
// test stores no other prefix setting.
constexpr wchar_t kBase[] = L"https://console.oxbrindle.invalid/";

// An account that records its token requests; the test answers them.
class RecordingAccount : public Account::IAccount {
 public:
  // Holds the two user texts an account offers; the launcher takes the second when it is not empty
  // and the first otherwise.
  class Data : public Account::IAccountData {
   public:
    Data(std::wstring first, std::wstring second) : first_(std::move(first)), second_(std::move(second)) {}
    std::wstring GetFirstUserText() const override { return first_; }
    std::wstring GetSecondUserText() const override { return second_; }

   private:
    std::wstring first_;
    std::wstring second_;
  };
  using Callback = std::shared_ptr<oxguibackend::ResultAndErrorCallback<const Account::LoginToken&>>;

  // State 1 makes the launcher ask for a token; with state 0 it opens the page without asking.
  RecordingAccount(int state, std::wstring first, std::wstring second)
      : state_(state), data_(std::make_shared<Data>(std::move(first), std::move(second))) {}
  std::shared_ptr<Account::IAccountData> GetAccountData() override { return data_; }
  int GetLoginState() override { return state_; }
  // Keeps the callback and answers nothing, so a test chooses between OnResult and OnError and can
  // drop the launcher before it answers.
  void RequestLoginToken(const Callback& callback) override { requests.push_back(callback); }

  std::vector<Callback> requests;

 private:
  int state_;
  std::shared_ptr<Data> data_;
};

class ConsoleLauncherHelperTest : public ::testing::Test {
 protected:
  // Called by the tests instead of a SetUp override, because the language has to be in the string
  // table before the launcher is used and differs between tests.
  void Start(const std::string& language = "de") {
    // The world comes first: it creates the hub that the next statement passes on, and that
    // pointer is null until then.
    world.SetUp(language);
    launcher = ConsoleLauncherHelper::Create([this](const std::wstring& address) { opened.push_back(address); },
                                             world.hub, &world.io);
  }
  void TearDown() override {
    // The launcher goes while the hub, the settings and the main-thread call still exist; the
    // world's TearDown then polls and pumps what is left without it.
    launcher.reset();
    world.TearDown();
  }
  // The console addresses arrive with the main page at `address`.
  void Load(const std::string& address) {
    // Deliver puts the data into the hub, Poll runs the change notice that loads them, and Pump
    // runs what the load handed to the main thread. Without Pump a kept request would stay
    // waiting.
    world.Deliver(PageList({PageRecord("Console_MainPage", address)}));
    world.Poll();
    world.driver.Pump();
  }

  ConsoleBackendWorld world;
  std::shared_ptr<ConsoleLauncherHelper> launcher;
  std::vector<std::wstring> opened;
};

TEST_F(ConsoleLauncherHelperTest, ALoggedInAccountOpensTheConsoleThroughItsLogOnAddressAndTheLogHidesTheToken) {
  Start("zhTW");
  Load("x");
  auto account = std::make_shared<RecordingAccount>(1, L"a b&c", L"");
  LogCapture log;
  launcher->LaunchConsole(account, Page::MainPage, {});
  ASSERT_EQ(account->requests.size(), 1u);
  EXPECT_TRUE(opened.empty()) << "nothing before the token";
  account->requests[0]->OnResult(Account::LoginToken{7, L"t"});
  // The second user text is empty, so the first is used, and "a b&c" becomes a%20b%26c, which
  // keeps its & from starting a new parameter. The page address "x" is appended after the query,
  // and zhTW is written as zh-TW.
  EXPECT_EQ(opened, std::vector<std::wstring>{std::wstring(kBase) +
                                               L"Account/LogOnWithToken?user=a%20b%26c&token=t&tokenId=7&lng=zh-TW" +
                                               L"x"});
  EXPECT_TRUE(log.Contains(L"ConsoleLauncher::Launch(): Open website \"x\"", 70));
  EXPECT_TRUE(log.Contains(L"ConsoleLauncher::LaunchConsoleWithLoginInformation(): Open website \"" +
                               std::wstring(kBase) +
                               L"Account/LogOnWithToken?user=***&token=***&tokenId=***&lng=zh-TW" + L"x\"",
                           70));
  // Looks through all captured lines, not just the two expected ones, for the token and the
  // encoded user.
  for (const auto& [level, line] : log.Lines()) {
    EXPECT_EQ(line.find(L"token=t"), std::wstring::npos) << "the log carries the token: " << std::string(line.begin(), line.end());
    EXPECT_EQ(line.find(L"a%20b"), std::wstring::npos) << "the log carries the user";
  }

  // The second user text wins when it is there; "zhCN" goes as zh-CN, other codes as they are.
  auto second = std::make_shared<RecordingAccount>(1, L"first", L"second");
  // This overload takes the page address itself, so "page" is used as it stands and no page key is
  // looked up.
  launcher->LaunchConsole(second, L"page");
  second->requests.at(0)->OnResult(Account::LoginToken{1, L"u v"});
  EXPECT_EQ(opened.back(),
            std::wstring(kBase) + L"Account/LogOnWithToken?user=second&token=u%20v&tokenId=1&lng=zh-TW" + L"page");
}

TEST_F(ConsoleLauncherHelperTest, WithoutALoggedOnTokenThePageOpensFromTheBaseAddress) {
  Start();
  Load("x");
  // No account; an account not logged in; token id 0; a failed token request.
  launcher->LaunchConsole(nullptr, Page::MainPage, {});
  launcher->LaunchConsole(std::make_shared<RecordingAccount>(0, L"a", L"b"), Page::MainPage, {});
  auto zeroId = std::make_shared<RecordingAccount>(1, L"a", L"b");
  launcher->LaunchConsole(zeroId, Page::MainPage, {});
  zeroId->requests.at(0)->OnResult(Account::LoginToken{0, L"t"});
  auto failing = std::make_shared<RecordingAccount>(1, L"a", L"b");
  launcher->LaunchConsole(failing, Page::MainPage, {});
  failing->requests.at(0)->OnError(oxguibackend::ErrorRecord{5, L"no", 0});
  // Four launches give four equal addresses; one that opened nothing, or opened twice, would
  // change the length.
  EXPECT_EQ(opened, std::vector<std::wstring>(4, std::wstring(kBase) + L"x"));

  // A token answered after the launcher went opens nothing.
  auto late = std::make_shared<RecordingAccount>(1, L"a", L"b");
  // The token id 3 would be good for a log-on, so the missing launcher is the one reason why
  // nothing opens. The callback held by the account must not keep the launcher alive.
  launcher->LaunchConsole(late, L"y");
  launcher.reset();
  late->requests.at(0)->OnResult(Account::LoginToken{3, L"t"});
  EXPECT_EQ(opened.size(), 4u);
}

TEST_F(ConsoleLauncherHelperTest, APageWithoutAnAddressOpensTheBaseAddress) {
  Start();
  struct Case {
    std::string address;  // of the main page
    Page page;
    std::vector<std::wstring> arguments;
    std::wstring opened;
    std::wstring logged;  // at 300, empty for none
  };
  // The opened text is what follows the base address, so an empty one means the base address
  // alone. An address that is just "%1%" counts as none even with an argument at hand, while an
  // empty argument does fill a placeholder: "a%1%" gives "a".
  const Case cases[] = {
      {"%1%", Page::MainPage, {L"a"}, L"", L"Could not find matching URL for console page : Console_MainPage"},
      {"", Page::MainPage, {}, L"", L"Could not find matching URL for console page : Console_MainPage"},
      {"x", Page::ServiceQueue, {}, L"", L"Could not find matching URL for console page : Console_ServiceQueue"},
      // A value the key table lacks is a page without an address.
      {"x", static_cast<Page>(11), {}, L"", L"Could not find matching URL for console page : 11"},
      {"x", static_cast<Page>(40), {}, L"", L"Could not find matching URL for console page : 40"},
      {"dev/%1%/item/%2%", Page::MainPage, {L"7", L"b"}, L"dev/7/item/b", L""},
      {"a%1%", Page::MainPage, {L""}, L"a", L""},
      // Arguments that do not fit the placeholders.
      {"dev/%1%/item/%2%", Page::MainPage, {L"7"}, L"", L"the address of console page Console_MainPage takes other arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Loading replaces the whole page table, so one launcher can serve all rows without an earlier
    // row's address showing through.
    Load(c.address);
    opened.clear();
    // The capture starts after the load, so the checks below see the lines of the launch alone.
    LogCapture log;
    launcher->LaunchConsole(nullptr, c.page, c.arguments);
    EXPECT_EQ(opened, std::vector<std::wstring>{kBase + c.opened});
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.Contains(L"ConsoleLauncherHelper::LaunchConsole : " + c.logged, 300));
    } else {
      for (const auto& [level, line] : log.Lines()) EXPECT_LT(level, 300);
    }
  }
}

TEST_F(ConsoleLauncherHelperTest, ARequestBeforeTheLoadOpensOnceAfterItOnTheMainThread) {
  Start();
  // Two requests: only the second opens. A value the table lacks, asked for
  // before the load, opens the base address after it (no exception on the main queue).
  launcher->LaunchConsole(nullptr, Page::ServiceQueue, {});
  launcher->LaunchConsole(nullptr, static_cast<Page>(11), {});
  // A later request takes the place of the one kept before it, so after the load the main page
  // opens and the service queue does not.
  launcher->LaunchConsole(nullptr, Page::MainPage, {});
  auto account = std::make_shared<RecordingAccount>(1, L"a", L"");
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(account->requests.empty());

  // A list that does not load: nothing opens.
  world.Deliver(std::string("\x01\x02\x03", 3));
  world.PollElsewhere();
  world.driver.Pump();
  EXPECT_TRUE(opened.empty());

  world.Deliver(PageList({PageRecord("Console_MainPage", "main"), PageRecord("Console_ServiceQueue", "queue")}));
  // The notice runs on a second thread here, so an address opened before Pump would mean that the
  // launcher skipped the main thread.
  world.PollElsewhere();
  EXPECT_TRUE(opened.empty()) << "handed to the main thread";
  world.driver.Pump();
  EXPECT_EQ(opened, std::vector<std::wstring>{std::wstring(kBase) + L"main"});
  world.Deliver(PageList({PageRecord("Console_MainPage", "main")}));
  world.Poll();
  world.driver.Pump();
  EXPECT_EQ(opened.size(), 1u) << "the request ran once";
}

TEST_F(ConsoleLauncherHelperTest, ARequestKeptForALauncherThatWentOpensNothing) {
  Start();
  // User, token and id are given directly, so no account is asked; the request is kept only
  // because the addresses have not loaded.
  launcher->LaunchConsoleWithLoginInformation(L"a", L"", L"t", 7, L"x");
  launcher.reset();
  Load("x");
  EXPECT_TRUE(opened.empty());
}

TEST_F(ConsoleLauncherHelperTest, TheFixedPagesOpenWithTheLanguageCodeAsItIs) {
  // No addresses are loaded in this test: the fixed pages open at once and do not wait for the
  // page table. Their lng stays zhTW, unlike the zh-TW of the log-on address.
  Start("zhTW");
  launcher->OpenPasswordRequestPage();
  launcher->OpenAccountValidationPage();
  launcher->OpenTwoFactorRecoveryPage();
  EXPECT_EQ(opened, (std::vector<std::wstring>{std::wstring(kBase) + L"requestpassword.aspx?lng=zhTW",
                                               std::wstring(kBase) + L"validation.aspx?lng=zhTW",
                                               L"https://console.oxbrindle.invalid/tfa-recovery"}));
  // The language comes from the world's string table, so another code needs a world set up anew;
  // the fixture's TearDown later ends that second one.
  world.TearDown();
  opened.clear();
  Start("de");
  launcher->OpenPasswordRequestPage();
  EXPECT_EQ(opened, std::vector<std::wstring>{std::wstring(kBase) + L"requestpassword.aspx?lng=de"});
}

TEST_F(ConsoleLauncherHelperTest, AQueryFormatThatTakesOtherArgumentsOpensFromTheBaseAddress) {
  Start();
  // This format has two placeholders where the default has five, so filling it with path, user,
  // token, id and language fails. The page then opens without the log-on part.
  world.Deliver(PageList({PageRecord("Console_MainPage", "x")}), std::nullopt, "%1%user=%2%");
  world.Poll();
  LogCapture log;
  launcher->LaunchConsoleWithLoginInformation(L"a", L"", L"t", 7, L"x");
  EXPECT_EQ(opened, std::vector<std::wstring>{std::wstring(kBase) + L"x"});
  EXPECT_TRUE(log.Contains(L"formatting the console address with its parameters failed exception: ", 300));
}

}  // namespace
}  // namespace oxtest::console_launcher_helper_test
