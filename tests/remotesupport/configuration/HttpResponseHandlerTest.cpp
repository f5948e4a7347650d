#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Bundle.h"
#include "platform/MainQueue.h"
#include "remotesupport/configuration/HttpResponseHandler.h"
#include "remotesupport/configuration/HttpServer.h"
#include "remotesupport/configuration/MobileConfigManager.h"
#include "tests/peers/browser/BrowserStandIn.h"
#include "tests/remotesupport/configuration/WhileServing.h"
#include "tests/support/Eventually.h"
#include "tests/support/TemporaryBundle.h"

namespace oxtest::http_response_handler_test {

namespace {

using namespace oxremotesupport;
using peers::BrowserStandIn;

std::string BundlePage(const std::string& name) {
  const std::filesystem::path path = oxplatform::Bundle::mainBundle()->pathForResource(name, "html");
  EXPECT_FALSE(path.empty()) << name;
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class SystemLogLines {
 public:
  HttpResponseHandler::SystemLogWriter Writer() {
    return [this](const std::wstring& text) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back(text);
    };
  }
  std::vector<std::wstring> Lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::wstring> m_lines;
};

class HttpResponseHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxplatform::AdoptMainThread();
    MobileConfigManager::destoryInstance();
    HttpServer::Settings settings;
    settings.port = 0;
    settings.systemLog = [](const std::wstring&) {};
    settings.handlers = [this, inner = HttpResponseHandler::Factory(m_systemLog.Writer())](
                            const HttpRequestReader::Request& request,
                            const std::shared_ptr<HttpConnection>& connection) {
      if (m_beforeAnswer) m_beforeAnswer();
      return inner(request, connection);
    };
    m_server = HttpServer::Create(std::move(settings));
    ASSERT_TRUE(m_server->start());
    // The install-page flag lives as long as the process: an earlier test
    // may have left it set, and the return page clears it.
    if (HttpResponseHandler::InstallPageServed()) ExpectPage(Get(T("/done")), "openKQApp");
  }
  void TearDown() override {
    m_server->stop();
    oxplatform::RunMainQueueUntilIdle();
    MobileConfigManager::destoryInstance();
  }

  // The path under the store's token.
  static std::string T(const std::string& path) { return "/" + MobileConfigManager::getInstance()->Token() + path; }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_server->port()) + path;
  }

  // One request, and the server done with it: the completion of its answer
  // has run before the connection closes.
  BrowserStandIn::Answer Get(const std::string& path) {
    BrowserStandIn::Answer answer = WhileServing([this, path] { return m_browser.Fetch(Url(path)); });
    Settle();
    return answer;
  }
  void Settle() {
    EXPECT_TRUE(
        oxplatform::RunMainQueueUntil([this] { return m_server->OpenConnections() == 0; }, std::chrono::seconds(120)));
  }

  static void ExpectPage(const BrowserStandIn::Answer& answer, const std::string& name) {
    const std::string page = BundlePage(name);
    EXPECT_EQ(answer.status, 200) << answer.url << " " << answer.error;
    EXPECT_EQ(
        answer.headers,
        (std::vector<std::pair<std::string, std::string>>{
            {"Content-Type", "text/html"}, {"Connection", "close"}, {"Content-Length", std::to_string(page.size())}}))
        << answer.url;
    EXPECT_EQ(answer.body, page) << answer.url;
  }
  static void ExpectNothing(const BrowserStandIn::Answer& answer) {
    EXPECT_TRUE(answer.nothing) << answer.url << ": " << answer.status << " " << answer.error;
    EXPECT_TRUE(answer.body.empty());
  }

  SystemLogLines m_systemLog;
  std::function<void()> m_beforeAnswer;
  std::shared_ptr<HttpServer> m_server;
  BrowserStandIn m_browser{BrowserStandIn::Options{}};
  // A visit waits for the server after each answer (its thread is not the main one).
  BrowserStandIn m_visitor{
      BrowserStandIn::Options{{}, std::chrono::milliseconds(60000), 16, [this] {
                                EXPECT_TRUE(Eventually([this] { return m_server->OpenConnections() == 0; }));
                              }}};
};

TEST_F(HttpResponseHandlerTest, OnlyAPageUnderTheTokenCounts) {
  const std::pair<const char*, const char*> cases[] = {
      {"/t0k3n/installConfigs?done=Return%20to%20App", "installConfigs"},
      {"/t0k3n/install?done=x/done", "install"},
      {"/t0k3n/done#top", "done"},
      {"http://localhost:8080/t0k3n/install", "install"},
      {"/installConfigs", ""},
      {"/install", ""},
      {"/foo/install", ""},
      {"/t0k3n/x/install", ""},
      {"/t0k3nx/install", ""},
      {"/x/t0k3n/install", ""},
      {"http://localhost:8080", ""},
      {"/t0k3n/", ""},
      {"/t0k3n", ""},
      {"", ""},
      {"install", ""},
  };
  for (const auto& [target, page] : cases) {
    EXPECT_EQ(HttpResponseHandler::PageUnderToken(target, "t0k3n"), page) << target;
  }
  EXPECT_EQ(HttpResponseHandler::PageUnderToken("//install", ""), "") << "no token: nothing";
}

// The install page, each queued profile in turn, the return page once; the
// rest unanswered.
TEST_F(HttpResponseHandlerTest, TheBrowserGetsThePagesAndTheProfilesInOrder) {
  const auto store = MobileConfigManager::getInstance();
  ASSERT_TRUE(store->addMobileConfigFile("<plist>first</plist>", L"u1", /*session=*/1));
  ASSERT_TRUE(store->addMobileConfigFile("<plist>second</plist>", L"u1", /*session=*/1));

  ExpectPage(Get(T("/installConfigs?done=Return%20to%20App")), "installConfigs");
  EXPECT_TRUE(HttpResponseHandler::InstallPageServed());
  for (const char* profile : {"<plist>first</plist>", "<plist>second</plist>"}) {
    const BrowserStandIn::Answer answer = Get(T("/install"));
    EXPECT_EQ(answer.status, 200) << answer.error;
    EXPECT_EQ(answer.Header("Content-Type"), std::string("application/x-apple-aspen-config"));
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(std::string(profile).size()));
    EXPECT_EQ(answer.body, profile);
  }
  EXPECT_TRUE(store->Keys().empty()) << "each profile leaves once written";
  ExpectNothing(Get(T("/install")));
  ExpectPage(Get(T("/done")), "openKQApp");
  EXPECT_FALSE(HttpResponseHandler::InstallPageServed());
  ExpectNothing(Get(T("/done")));
  ExpectNothing(Get("/"));
  ExpectNothing(Get(T("/installConfigsX")));
  ExpectPage(Get(T("/installConfigs")), "installConfigs");
  ExpectPage(Get(T("/done")), "openKQApp");
}

// Followed as a browser does: the install page leads to the profile, then
// to the return page, which leads back into the application.
TEST_F(HttpResponseHandlerTest, TheInstallPageLeadsToTheProfileAndBackToTheApplication) {
  ASSERT_TRUE(MobileConfigManager::getInstance()->addMobileConfigFile("<plist/>", L"u", /*session=*/1));
  const BrowserStandIn::Visit visit =
      WhileServing([this] { return m_visitor.Open(Url(T("/installConfigs?done=Return%20to%20App"))); });
  ASSERT_EQ(visit.answers.size(), 3u);
  EXPECT_EQ(visit.answers[1].url, Url(T("/install")));
  EXPECT_EQ(visit.answers[1].body, "<plist/>");
  EXPECT_EQ(visit.answers[2].url, Url(T("/done")));
  ExpectPage(visit.answers[2], "openKQApp");
  EXPECT_EQ(visit.otherLinks, std::vector<std::string>{"oxsqcustomer1:return"});
}

// The browser gone before the answer: the system log says so, and the
// profile stays for the next request.
TEST_F(HttpResponseHandlerTest, AClientThatClosedKeepsTheProfileQueued) {
  ASSERT_TRUE(MobileConfigManager::getInstance()->addMobileConfigFile("<plist/>", L"u", /*session=*/1));
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(m_server->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string request =
      "GET " + T("/install") + " HTTP/1.1\r\nHost: localhost:" + std::to_string(m_server->port()) + "\r\n\r\n";
  ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  bool closed = false;
  // Once the request is read, before anything is written: the client resets the connection.
  m_beforeAnswer = [&] {
    const linger reset{1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(client);
    closed = true;
  };
  EXPECT_TRUE(oxplatform::RunMainQueueUntil([&] { return !m_systemLog.Lines().empty(); }, std::chrono::seconds(120)));
  EXPECT_TRUE(closed);
  EXPECT_EQ(m_systemLog.Lines(), std::vector<std::wstring>{L"Client closed connection"});
  EXPECT_EQ(MobileConfigManager::getInstance()->Keys(), std::vector<std::wstring>{L"u"});
  m_beforeAnswer = nullptr;
  EXPECT_EQ(Get(T("/install")).body, "<plist/>");
}

// A browser asks for "done" as soon as it has read the install page, which
// may be before this side has run the completion of the page's write: the
// page counts as served once it is handed to its connection. The return
// page's send clears the flag, and its failure sets it again. (The
// connections' service is never run here, so no write completes before the
// test lets it.)
TEST_F(HttpResponseHandlerTest, TheInstallPageCountsAsServedOnceItIsHandedToItsConnection) {
  using boost::asio::ip::tcp;
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  const auto connect = [&](tcp::socket& client) {
    client.connect(acceptor.local_endpoint());
    return HttpConnection::Create(io, acceptor.accept(), HttpConnection::Settings{});
  };
  const auto answer = [&](const std::string& target, const std::shared_ptr<HttpConnection>& connection) {
    HttpRequestReader::Request request(boost::beast::http::verb::get, target, 11);
    request.set(boost::beast::http::field::host, "localhost:" + std::to_string(acceptor.local_endpoint().port()));
    HttpResponseHandler(request, connection, m_systemLog.Writer()).respondToClientRequest();
  };
  ASSERT_FALSE(HttpResponseHandler::InstallPageServed());
  tcp::socket pageClient(io), doneClient(io);
  answer(T("/installConfigs"), connect(pageClient));
  EXPECT_TRUE(HttpResponseHandler::InstallPageServed()) << "before the page's write completed";
  answer(T("/done"), connect(doneClient));
  EXPECT_FALSE(HttpResponseHandler::InstallPageServed());

  // The return page's browser resets its connection: its write fails.
  const linger reset{1, 0};
  ASSERT_EQ(setsockopt(doneClient.native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  doneClient.close();
  io.run();
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_EQ(m_systemLog.Lines(), std::vector<std::wstring>{L"Client closed connection"});
  EXPECT_TRUE(HttpResponseHandler::InstallPageServed());
  ExpectPage(Get(T("/done")), "openKQApp");
  EXPECT_FALSE(HttpResponseHandler::InstallPageServed());
}

// A page missing from the bundle is not served as an empty one.
TEST_F(HttpResponseHandlerTest, APageMissingFromTheBundleAnswersNothing) {
  TemporaryBundle bundle;
  oxplatform::Bundle::SetMainBundleForTesting(bundle.MakeBundle());
  ExpectNothing(Get(T("/installConfigs")));
  oxplatform::Bundle::SetMainBundleForTesting(nullptr);
}

// Whatever the path, a request whose Host field does not name the server
// (a page of another site whose name was rebound to the loopback address,
// another port) gets nothing; the token's paths alone are served, and a
// profile goes to no request outside them.
TEST_F(HttpResponseHandlerTest, OnlyTheServersOwnHostAndTheTokensPathsAreAnswered) {
  const auto store = MobileConfigManager::getInstance();
  ASSERT_TRUE(store->addMobileConfigFile("<plist>secret</plist>", L"u", /*session=*/1));
  const std::string port = std::to_string(m_server->port());
  struct Case {
    const char* name;
    std::string url;
    std::string connectTo;
  };
  const Case cases[] = {
      {"a rebound name", "http://attacker.example:" + port + T("/install"),
       "attacker.example:" + port + ":127.0.0.1:" + port},
      {"localhost on another port", "http://localhost:1" + T("/install"), "localhost:1:127.0.0.1:" + port},
      {"no token", Url("/install"), ""},
      {"another token", Url("/0123456789abcdef0123456789abcdef/install"), ""},
      {"one level deeper", Url(T("/a/install")), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserStandIn::Options options;
    options.connectTo = c.connectTo;
    const BrowserStandIn browser(options);
    ExpectNothing(WhileServing([&] { return browser.Fetch(c.url); }));
    Settle();
    EXPECT_EQ(store->Keys(), std::vector<std::wstring>{L"u"});
  }
  BrowserStandIn::Options localOptions;
  localOptions.connectTo = "localhost:" + port + ":127.0.0.1:" + port;
  const BrowserStandIn local(localOptions);
  const BrowserStandIn::Answer answer =
      WhileServing([&] { return local.Fetch("http://localhost:" + port + T("/install")); });
  Settle();
  EXPECT_EQ(answer.body, "<plist>secret</plist>");
  EXPECT_TRUE(store->Keys().empty());
}

// Two requests at once: the profile is taken out of the offer when the
// first one's answer starts, so the second gets nothing (not the same
// profile); a failed answer offers it again.
TEST_F(HttpResponseHandlerTest, AProfileGoesToOneRequestOnly) {
  using boost::asio::ip::tcp;
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  const auto connect = [&](tcp::socket& client) {
    client.connect(acceptor.local_endpoint());
    return HttpConnection::Create(io, acceptor.accept(), HttpConnection::Settings{});
  };
  const auto answer = [&](const std::shared_ptr<HttpConnection>& connection) {
    HttpRequestReader::Request request(boost::beast::http::verb::get, T("/install"), 11);
    request.set(boost::beast::http::field::host, "localhost:" + std::to_string(acceptor.local_endpoint().port()));
    HttpResponseHandler(request, connection, m_systemLog.Writer()).respondToClientRequest();
  };
  const auto store = MobileConfigManager::getInstance();
  ASSERT_TRUE(store->addMobileConfigFile("<plist>only</plist>", L"u", /*session=*/1));
  tcp::socket first(io), second(io);
  const auto firstConnection = connect(first);
  const auto secondConnection = connect(second);
  answer(firstConnection);
  answer(secondConnection);
  EXPECT_FALSE(store->getConfigData("")) << "offered while its answer runs";
  // The first browser resets its connection: the profile is offered again.
  const linger reset{1, 0};
  ASSERT_EQ(setsockopt(first.native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  first.close();
  io.run();
  oxplatform::RunMainQueueUntilIdle();
  // Nothing was written to the second browser.
  second.non_blocking(true);
  boost::system::error_code error;
  std::array<char, 256> bytes{};
  const std::size_t read = second.read_some(boost::asio::buffer(bytes), error);
  EXPECT_EQ(error, boost::asio::error::would_block) << std::string(bytes.data(), read);
  ASSERT_TRUE(store->getConfigData(""));
  EXPECT_EQ(store->getConfigData("")->bytes, "<plist>only</plist>");
}

}  // namespace
}  // namespace oxtest::http_response_handler_test
