// The four configuration modules of the device's factory in the device's
// incoming session, played by the scripted partner: the provided-feature
// subscription, the operations and their answers on the configuration
// stream, the chat-view lines, the install page opened, and the profiles as
// the device's browser (the stand-in) fetches them from the local install
// web server, which listens on a loopback address of each test's own.
#include <gtest/gtest.h>
#include <json/value.h>

#include <boost/signals2/connection.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "platform/Application.h"
#include "platform/MainQueue.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "remotesupport/RSModuleServerFactory.h"
#include "remotesupport/configuration/HttpResponseHandler.h"
#include "remotesupport/configuration/HttpServer.h"
#include "remotesupport/configuration/MobileConfigManager.h"
#include "tests/peers/browser/BrowserStandIn.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/remotesupport/RemoteSupportNegotiationWorld.h"
#include "tests/remotesupport/configuration/ProfilesByPython.h"
#include "tests/remotesupport/configuration/WhileServing.h"
#include "tests/support/ApplicationRecording.h"
#include "tests/support/Eventually.h"
#include "tests/support/HexText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RequiredTool.h"

namespace oxtest::configuration_modules_test {

namespace {

using oxhelper::BCommand;
using oxremotesupport::HttpServer;
using oxremotesupport::MobileConfigManager;
using peers::BrowserStandIn;
using peers::RsPartnerScript;
using Module = RsPartnerScript::ConfigurationModule;
using World = RemoteSupportNegotiationWorld;

// The install page the application opens: on the running server's port,
// under the store's token.
std::string InstallURL() {
  return MobileConfigManager::getInstance()->InstallURL(HttpServer::InstancePort());
}
// A page of the install pages as the browser asks for it.
std::string PageURL(const std::string& page) {
  return "http://localhost:" + std::to_string(HttpServer::InstancePort()) + "/" +
         MobileConfigManager::getInstance()->Token() + "/" + page;
}
// The operation number the tests send for an add. It is also the feature number they subscribe,
// and an answer repeats it in parameter 5 as four little-endian bytes: 102 is 0x66, hence
// "66000000".
constexpr std::int32_t kAdd = 102;

// "w1" as the answers carry it: UTF-16LE with its terminator.
constexpr char kW1[] = "770031000000";

// Shows the raw bytes of a parameter, so the checks cover the encoding on the wire and not only
// the decoded value. The number 1 reads "01000000", and an empty text reads "0000", its terminator
// alone.
std::string Hex(const BCommand& command, std::uint8_t id) { return HexText(command.GetParam(id)); }

// The texts of the session's chat-view lines (hub event 1045), with their
// session and kind.
class ChatViewLines {
 public:
  // The handler captures this, so the object has to stay where it was built as long as the
  // connection lives; the world therefore holds it by pointer.
  explicit ChatViewLines(oxshared::CEventHub& hub)
      : m_connection(hub.ConnectEvent(
            oxshared::EventRemoteSupportMessage,
            [this](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>& properties) {
              std::lock_guard lock(m_mutex);
              m_lines.push_back({properties->GetString(oxshared::EventParam::MessageText),
                                 properties->GetInt(oxshared::EventParam::SessionId),
                                 properties->GetInt(oxshared::EventParam::MessageKind)});
            })) {}

  // Equality covers all three fields, so a line with the right text but another session or kind
  // fails a comparison of whole vectors.
  struct Line {
    std::wstring text;
    std::int32_t session;
    std::int32_t kind;
    bool operator==(const Line& other) const {
      return text == other.text && session == other.session && kind == other.kind;
    }
  };
  std::vector<Line> Take() {
    std::lock_guard lock(m_mutex);
    // Hands the lines out and leaves the list empty under the same lock, so a call returns just
    // what arrived since the previous one and no line is lost in between.
    return std::exchange(m_lines, {});
  }

 private:
  std::mutex m_mutex;
  std::vector<Line> m_lines;
  // Declared last on purpose: it is initialised after the mutex and the list that the handler
  // uses, and it disconnects before they are destroyed.
  boost::signals2::scoped_connection m_connection;
};

// The world with the device's module factory, the modules 6, 7, 8 and 15
// subscribed (RS 7) and started (RS 9), the install web server on `address`.
class ConfigurationWorld {
 public:
  explicit ConfigurationWorld(const std::string& address) {
    oxplatform::AdoptMainThread();
    // Set before the modules exist, since a receiver may start the server while it handles its
    // first configuration.
    EXPECT_TRUE(HttpServer::SetBindAddress(address));
    m_address = address;
    World::Options options;
    options.moduleFactory = std::make_shared<oxgui::RSModuleServerFactory>();
    world = std::make_unique<World>(options);
    // Connected before the script runs, so the line about the partner's connection lands here,
    // where it can be taken out below.
    lines = std::make_unique<ChatViewLines>(*world->hub);
    RsPartnerScript::Options scriptOptions;
    scriptOptions.subscribe = std::vector<std::int32_t>{6, 7, 8, 15};
    // Paired with the module list by position: 6, 7 and 8 get 3, and 15 gets 1.
    scriptOptions.subscribeFlags = std::vector<std::int64_t>{3, 3, 3, 1};
    scriptOptions.self = World::Partner();
    // The script ends at the subscription, so the start command that follows is sent by hand.
    scriptOptions.stopAfter = RsPartnerScript::Step::Subscription;
    script = std::make_unique<RsPartnerScript>(*world->transport, scriptOptions);
    EXPECT_TRUE(script->Run()) << script->Failure();
    BCommand confirm = World::RS(9);
    confirm.AddParamVectorOfInt(1, {6, 7, 8, 15});
    world->PartnerSends(confirm);
    const auto manager = world->session->GetModuleManager();
    // Proves the start for each of the four, so a later missing answer cannot come from a module
    // that never ran. A failure prints the module number.
    for (const std::int32_t type : {6, 7, 8, 15}) {
      const auto module = manager->GetModule(type);
      EXPECT_TRUE(module && module->GetRunState() == oxremotesupport::RunState_Started) << type;
    }
    lines->Take();  // the partner-connected line
  }
  // Tears down in order of dependence: the script uses the world's transport and the lines use its
  // hub, so both go before the world. The resets are explicit, although reverse member order would
  // give the same sequence, because the main queue has to be run after the world is gone and still
  // within this test.
  ~ConfigurationWorld() {
    oxplatform::Application::Shared().setRecorder(nullptr);
    script.reset();
    lines.reset();
    world.reset();
    oxplatform::RunMainQueueUntilIdle();
  }

  // An operation of a configuration module and its answer, if one came.
  std::optional<BCommand> Operation(Module module, RsPartnerScript::ConfigurationOperation operation) {
    // Sending has to succeed even when the module is expected to ignore the operation. An empty
    // result therefore means that no answer came, not that nothing was sent.
    EXPECT_TRUE(script->SendConfigurationOperation(module, operation));
    return script->AwaitConfigurationResponse(module);
  }
  std::optional<BCommand> Add(Module module, const std::string& document, const std::wstring& identifier = L"w1") {
    return Operation(module, {kAdd, identifier, document});
  }
  // The URLs opened since the last call.
  std::vector<std::string> NewURLs() {
    // Urls() returns the whole record, and m_opened counts how many of its entries were already
    // handed out. After one URL has been returned m_opened is 1, so the next call starts at the
    // second entry and gives an empty list if nothing was opened since.
    const std::vector<std::string> all = m_application->Urls();
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(m_opened), all.end());
    m_opened = all.size();
    return fresh;
  }
  // The device's browser opens the URL: "localhost" with the server's port
  // is the server's address, the URL stays as opened.
  BrowserStandIn::Visit Browse(const std::string& url) {
    BrowserStandIn::Options options;
    const std::string port = std::to_string(HttpServer::InstancePort());
    options.connectTo = "localhost:" + port + ":" + m_address + ":" + port;
    // Waits after an answer until the server has no open connection, so the next request does not
    // overlap the one before.
    options.afterAnswer = [] {
      EXPECT_TRUE(Eventually([] { return HttpServer::getInstance()->OpenConnections() == 0; }));
    };
    const BrowserStandIn browser(options);
    // The browser is captured by reference, which holds because it lives until WhileServing has
    // returned the finished visit.
    return WhileServing([&browser, url] { return browser.Open(url); });
  }

  // Public members are declared in order of dependence; the lines and the script both refer to
  // parts of the world.
  std::unique_ptr<World> world;
  std::unique_ptr<ChatViewLines> lines;
  std::unique_ptr<RsPartnerScript> script;

 private:
  std::string m_address;
  // Installed by the member initialiser, thus before the constructor body builds the world, so no
  // URL opened from then on escapes the record.
  const std::shared_ptr<ApplicationRecording> m_application = ApplicationRecording::Install();
  std::size_t m_opened = 0;
};

// Walks one module through three states of its subscription: nothing asked for, the add granted,
// and a further operation granted on top. An operation that was not granted gets a log line and no
// answer, while a granted one that cannot be carried out is answered with a refusal.
TEST(ConfigurationModulesTest, TheWifiModuleServesOnlyWhatThePartnerSubscribed) {
  VerboseTestLines verbose;
  ConfigurationWorld run("127.0.69.1");
  RsPartnerScript& script = *run.script;
  const std::wstring notSubscribed =
      L"WifiConfigurationModule_Server::Received_WifiConfiguration received a not subscribed operation";
  {
    LogCapture log;
    // The module is started, but no feature was requested yet, so even the add is dropped.
    EXPECT_FALSE(run.Operation(Module::Wifi, {kAdd, L"w1", R"({"MWC_SSID":"Lab"})"}));
    EXPECT_TRUE(log.Contains(notSubscribed, 300));
  }
  // Two features are requested and one is granted: the reply keeps 102 and leaves out 101.
  EXPECT_EQ(script.RequestProvidedFeatures(6, {101, 102}), std::vector<std::int32_t>{102}) << script.Failure();
  {
    LogCapture log;
    // Having asked for 101 is not enough. Since it was not granted, the module treats it like an
    // operation nobody subscribed.
    EXPECT_FALSE(run.Operation(Module::Wifi, {101, L"w1", R"({"MWC_SSID":"Lab"})"}));
    EXPECT_TRUE(log.Contains(notSubscribed, 300));
  }
  EXPECT_TRUE(script.ReceivedOf(43).empty());
  // Neither dropped operation reached the receiver, which would have opened the install page.
  EXPECT_TRUE(run.NewURLs().empty());

  const std::optional<BCommand> added = run.Add(Module::Wifi, R"({"MWC_SSID":"Lab"})");
  ASSERT_TRUE(added) << script.Failure();
  EXPECT_EQ(added->GetCommandClass(), 12);
  // Parameter 1 carries the outcome, 1 for done and 2 for refused. Parameters 4 and 5 repeat the
  // identifier and the operation, so the partner can match the answer to its request.
  EXPECT_EQ(Hex(*added, 1), "01000000");
  EXPECT_EQ(Hex(*added, 4), kW1);
  EXPECT_EQ(Hex(*added, 5), "66000000");
  EXPECT_EQ(run.lines->Take(),
            (std::vector<ChatViewLines::Line>{
                {oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_WLAN_ADDED")), World::kSessionId, 0}}));
  EXPECT_EQ(run.NewURLs(), std::vector<std::string>{InstallURL()});
  EXPECT_EQ(MobileConfigManager::getInstance()->Keys(), std::vector<std::wstring>{L"w1"});
  const auto queued = MobileConfigManager::getInstance()->getConfigData("");
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->session, World::kSessionId) << "charged to the session it came in";
  EXPECT_TRUE(HttpServer::getInstance()->isRunning());

  // Without a document: refused without asking the receiver (which would
  // have opened the install page again).
  const std::optional<BCommand> empty = run.Operation(Module::Wifi, {kAdd, L"w1", std::nullopt});
  ASSERT_TRUE(empty) << script.Failure();
  EXPECT_EQ(Hex(*empty, 1), "02000000");
  EXPECT_EQ(Hex(*empty, 4), kW1);
  EXPECT_EQ(Hex(*empty, 5), "66000000");
  EXPECT_TRUE(run.NewURLs().empty());

  // A subscribed operation other than the add.
  EXPECT_EQ(script.RequestProvidedFeatures(6, {1}), (std::vector<std::int32_t>{1, 102})) << script.Failure();
  const std::optional<BCommand> other = run.Operation(Module::Wifi, {1, std::nullopt, std::nullopt});
  ASSERT_TRUE(other) << script.Failure();
  EXPECT_EQ(Hex(*other, 1), "02000000");
  // The operation carried no identifier, so the answer holds an empty text: the two zero bytes of
  // the terminator.
  EXPECT_EQ(Hex(*other, 4), "0000");
  EXPECT_EQ(Hex(*other, 5), "01000000");
  // The line of the successful add was taken above, so an entry here could come only from one of
  // the two refusals.
  EXPECT_TRUE(run.lines->Take().empty());
}

// Here the outcome depends on what the receiver could do with the document. A document with
// nothing in it and one with an incomplete account are both answered with 2, but only the
// incomplete one leaves an Error line.
TEST(ConfigurationModulesTest, TheMailAndExchangeModulesAnswerWhatTheirReceiversDid) {
  VerboseTestLines verbose;
  ConfigurationWorld run("127.0.69.2");
  RsPartnerScript& script = *run.script;
  EXPECT_EQ(script.RequestProvidedFeatures(7, {kAdd}), std::vector<std::int32_t>{kAdd}) << script.Failure();
  // Each module keeps a subscription of its own, so the add has to be granted for 7 and for 8
  // separately.
  EXPECT_EQ(script.RequestProvidedFeatures(8, {kAdd}), std::vector<std::int32_t>{kAdd}) << script.Failure();

  // A document without configurations: the receiver is asked, queues
  // nothing and opens nothing.
  {
    LogCapture log;
    const std::optional<BCommand> none = run.Add(Module::Email, "{}");
    ASSERT_TRUE(none) << script.Failure();
    EXPECT_EQ(Hex(*none, 1), "02000000");
    EXPECT_FALSE(log.Contains(L"Email configuration", 300));
    EXPECT_TRUE(run.NewURLs().empty());
    EXPECT_TRUE(HttpServer::getInstance()->isRunning()) << "the receiver starts the server first";
  }
  // Both documents hold one configuration without an address. The second differs from the "{}"
  // above: an empty object inside an array counts as a configuration and fails for its missing
  // address, while an empty object on its own counts as none.
  for (const char* document : {R"({"MMC_ACCOUNT_TYPE": 51})", "[{}]"}) {
    LogCapture log;
    const std::optional<BCommand> refused = run.Add(Module::Email, document);
    ASSERT_TRUE(refused) << script.Failure();
    EXPECT_EQ(Hex(*refused, 1), "02000000") << document;
    EXPECT_TRUE(log.Contains(L"Email configuration: emailaddress is missing", 300)) << document;
  }
  EXPECT_TRUE(run.lines->Take().empty());

  const std::optional<BCommand> exchange =
      run.Add(Module::Exchange,
              R"({"MEC_EMAILADDRESS": "ann@x.org", "MEC_HOSTADDRESS": "mail.x.org", "MEC_USERNAME": "ann"})", L"x1");
  ASSERT_TRUE(exchange) << script.Failure();
  EXPECT_EQ(Hex(*exchange, 1), "01000000");
  EXPECT_EQ(Hex(*exchange, 5), "66000000");
  EXPECT_EQ(run.lines->Take(),
            (std::vector<ChatViewLines::Line>{
                {oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_EXCHANGE_CREATED")), World::kSessionId, 0}}));
  // The URLs were last taken before the two incomplete mail accounts, so the single entry also
  // shows that those opened no page.
  EXPECT_EQ(run.NewURLs(), std::vector<std::string>{InstallURL()});
}

TEST(ConfigurationModulesTest, AFinishedProfileIsQueuedAsItCame) {
  VerboseTestLines verbose;
  ConfigurationWorld run("127.0.69.3");
  RsPartnerScript& script = *run.script;
  // Nothing to queue: refused, and the web server is not started for it.
  ASSERT_TRUE(script.SendMobileConfiguration(L"u1", ""));
  const std::optional<BCommand> empty = script.AwaitMobileConfigurationResponse();
  ASSERT_TRUE(empty) << script.Failure();
  EXPECT_EQ(Hex(*empty, 1), "02000000");
  // "u1" in UTF-16LE: 7500 for the letter, 3100 for the digit, 0000 for the terminator.
  EXPECT_EQ(Hex(*empty, 4), "750031000000");
  // Unlike the mail receiver, which starts the server before it looks at the document, this path
  // checks for content first.
  EXPECT_FALSE(HttpServer::getInstance()->isRunning());
  EXPECT_TRUE(run.lines->Take().empty());

  // Five letters are no profile, yet they are accepted: the content is queued without being
  // parsed.
  ASSERT_TRUE(script.SendMobileConfiguration(L"u1", "abcde"));
  const std::optional<BCommand> queued = script.AwaitMobileConfigurationResponse();
  ASSERT_TRUE(queued) << script.Failure();
  EXPECT_EQ(queued->GetCommandClass(), 12);
  EXPECT_EQ(Hex(*queued, 1), "01000000");
  EXPECT_EQ(Hex(*queued, 4), "750031000000");
  EXPECT_EQ(run.lines->Take(),
            (std::vector<ChatViewLines::Line>{
                {oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_MOBILECONFIG_ADDED")), World::kSessionId, 0}}));
  EXPECT_EQ(run.NewURLs(), std::vector<std::string>{InstallURL()});

  ASSERT_TRUE(script.SendMobileConfiguration(std::nullopt, "fghij"));
  const std::optional<BCommand> unnamed = script.AwaitMobileConfigurationResponse();
  ASSERT_TRUE(unnamed) << script.Failure();
  EXPECT_EQ(Hex(*unnamed, 1), "01000000");
  EXPECT_EQ(Hex(*unnamed, 4), "0000");
  // The profile without a name is stored under an empty key and stands behind "u1", the one that
  // came first.
  EXPECT_EQ(MobileConfigManager::getInstance()->Keys(), (std::vector<std::wstring>{L"u1", L""}));
  const auto first = MobileConfigManager::getInstance()->getConfigData("");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->session, World::kSessionId) << "charged to the session it came in";
}

// The supporter adds a Wi-Fi network, a mail account, an Exchange account
// and a finished profile; after each the device's browser opens the page
// the application opened and installs what waits.
TEST(ConfigurationModulesTest, EachConfigurationReachesTheBrowserAsAProfile) {
  VerboseTestLines verbose;
  ConfigurationWorld run("127.0.69.4");
  RsPartnerScript& script = *run.script;
  // Module 15 is left out because its profiles are taken without a feature request.
  for (const std::int32_t type : {6, 7, 8}) {
    EXPECT_EQ(script.RequestProvidedFeatures(type, {kAdd}), std::vector<std::int32_t>{kAdd}) << script.Failure();
  }
  const std::string finished =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>PayloadType</key>"
      "<string>Configuration</string></dict></plist>\n";
  std::vector<std::string> profiles;
  // One round of adding, opening and installing. An ASSERT in here leaves only the lambda and not
  // the test, so a broken round stores no profile and the count of four after the last round
  // catches it.
  const auto install = [&](const std::function<bool()>& add) {
    ASSERT_TRUE(add()) << script.Failure();
    const std::vector<std::string> urls = run.NewURLs();
    ASSERT_EQ(urls, std::vector<std::string>{InstallURL()});
    const BrowserStandIn::Visit visit = run.Browse(urls[0]);
    // One opened URL leads to three answers: the page itself, the profile under "install" and the
    // closing page under "done".
    ASSERT_EQ(visit.answers.size(), 3u);
    EXPECT_EQ(visit.answers[0].status, 200);
    EXPECT_EQ(visit.answers[1].url, PageURL("install"));
    // The content type by which iOS recognises a configuration profile; with another one the body
    // would be shown or saved as an ordinary file.
    EXPECT_EQ(visit.answers[1].Header("Content-Type"), std::string("application/x-apple-aspen-config"));
    EXPECT_EQ(visit.answers[2].url, PageURL("done"));
    EXPECT_EQ(visit.answers[2].status, 200);
    EXPECT_EQ(visit.otherLinks, std::vector<std::string>{"oxsqcustomer1:return"});
    profiles.push_back(visit.answers[1].body);
    // Fetching empties the store. The next round depends on it, since its visit must deliver the
    // newly added profile and not an old one.
    EXPECT_TRUE(MobileConfigManager::getInstance()->Keys().empty());
  };
  // True only if an answer came and its outcome is 1; a missing answer counts as a failure.
  const auto answered = [](const std::optional<BCommand>& answer) { return answer && Hex(*answer, 1) == "01000000"; };
  install([&] {
    return answered(run.Add(Module::Wifi, R"({"MWC_SSID": "Lab", "MWC_ENCRYPTION_TYPE": 23, "MWC_PASSWORD": "pw"})"));
  });
  install([&] {
    return answered(run.Add(Module::Email, R"({"MMC_ADDRESS": "ann@x.org", "MMC_ACCOUNT_TYPE": 51,
                                               "MMC_IN_HOSTNAME": "in", "MMC_OUT_HOSTNAME": "out"})"));
  });
  install([&] {
    return answered(
        run.Add(Module::Exchange,
                R"({"MEC_EMAILADDRESS": "bob@x.org", "MEC_HOSTADDRESS": "mail.x.org", "MEC_USERNAME": "bob"})"));
  });
  install([&] {
    // The answer is awaited only if the profile could be sent.
    return script.SendMobileConfiguration(L"m1", finished) && answered(script.AwaitMobileConfigurationResponse());
  });
  ASSERT_EQ(profiles.size(), 4u);
  // The finished profile arrives byte for byte as the partner sent it, down to the last line
  // break.
  EXPECT_EQ(profiles[3], finished);

  // Only the three generated profiles are read back by an independent plist reader. The result has
  // one entry for each of them and a fourth that says whether the PayloadUUIDs are all different,
  // which is why four entries are expected for three inputs.
  const std::vector<Json::Value> read = ReadByPython({profiles[0], profiles[1], profiles[2]});
  // Without python3 the cross-check skips, except under CI, where the missing tool fails the test.
  if (read.empty() && !oxtest::ToolPresent("python3", "python3 --version")) GTEST_SKIP() << "python3 is not available";
  ASSERT_FALSE(read.empty()) << "python3 read none of the profiles";
  ASSERT_EQ(read.size(), 4u);
  // In the order of the install rounds above, so index i names the same configuration in types,
  // profiles and read.
  const char* types[] = {"com.apple.wifi.managed", "com.apple.mail.managed", "com.apple.eas.account"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read[i]["PayloadType"], "Configuration") << i;
    EXPECT_EQ(read[i]["PayloadOrganization"], "Oxbrindle KQ: Ann") << i;
    EXPECT_EQ(read[i]["PayloadContent"][0]["PayloadType"], types[i]) << i;
  }
  EXPECT_EQ(read[0]["PayloadContent"][0]["SSID_STR"], "Lab");
  EXPECT_EQ(read[0]["PayloadContent"][0]["Password"], "pw");
  EXPECT_EQ(read[1]["PayloadContent"][0]["EmailAddress"], "ann@x.org");
  EXPECT_EQ(read[2]["PayloadContent"][0]["EmailAddress"], "bob@x.org");
  EXPECT_EQ(read[3], Json::Value(true)) << "a PayloadUUID repeats";
}

// The install web server and the profile store serve every session: the
// end of one session keeps another's profiles (and takes its own, which the
// browser did not fetch), the last one's takes the store and the server.
TEST(ConfigurationModulesTest, TheLastSessionsManagerTakesTheStoreAndTheServerAlong) {
  oxplatform::AdoptMainThread();
  ASSERT_TRUE(HttpServer::SetBindAddress("127.0.69.5"));
  // Asking for a session's manager is enough to create it, so the returned value is not needed.
  // Both have to exist before the first is removed, or session 71 would already be the last.
  oxremotesupport::RSModuleManager_Server::GetInstanceForSession(71);
  oxremotesupport::RSModuleManager_Server::GetInstanceForSession(72);
  // Started by hand, because no receiver runs here to do it.
  ASSERT_TRUE(HttpServer::getInstance()->start());
  ASSERT_TRUE(MobileConfigManager::getInstance()->addMobileConfigFile("p", L"gone", 71));
  ASSERT_TRUE(MobileConfigManager::getInstance()->addMobileConfigFile("p", L"u", 72));
  oxremotesupport::RSModuleManager_Server::RemoveInstanceForSession(71);
  // The profile charged to 71 goes with its session although nobody fetched it; the one charged to
  // 72 stays, and so does the running server.
  EXPECT_EQ(MobileConfigManager::getInstance()->Keys(), std::vector<std::wstring>{L"u"});
  EXPECT_TRUE(HttpServer::getInstance()->isRunning());
  oxremotesupport::RSModuleManager_Server::RemoveInstanceForSession(72);
  EXPECT_TRUE(MobileConfigManager::getInstance()->Keys().empty());
  EXPECT_FALSE(HttpServer::getInstance()->isRunning());
  // The checks above went through getInstance() again after the last manager had gone, so the
  // instance is given up by hand.
  HttpServer::destroyInstance();
}

}  // namespace
}  // namespace oxtest::configuration_modules_test
