#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/verb.hpp>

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
    if (HttpResponseHandler::InstallPageServed()) ExpectPage(Get("/done"), "openKQApp");
  }
  void TearDown() override {
    m_server->stop();
    oxplatform::RunMainQueueUntilIdle();
    MobileConfigManager::destoryInstance();
  }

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

TEST_F(HttpResponseHandlerTest, OnlyTheLastPathComponentCounts) {
  const std::pair<const char*, const char*> cases[] = {
      {"/installConfigs?done=Return%20to%20App", "installConfigs"},
      {"/foo/installConfigs", "installConfigs"},
      {"/a/install?done=x/done", "install"},
      {"/done#top", "done"},
      {"http://localhost:8080/x/install", "install"},
      {"http://localhost:8080", ""},
      {"/", ""},
      {"/install/", ""},
      {"", ""},
      {"install", "install"},
  };
  for (const auto& [target, component] : cases) {
    EXPECT_EQ(HttpResponseHandler::LastPathComponent(target), component) << target;
  }
}

// The install page, each queued profile in turn, the return page once; the
// rest unanswered.
TEST_F(HttpResponseHandlerTest, TheBrowserGetsThePagesAndTheProfilesInOrder) {
  const auto store = MobileConfigManager::getInstance();
  ASSERT_TRUE(store->addMobileConfigFile("<plist>first</plist>", L"u1", /*session=*/1));
  ASSERT_TRUE(store->addMobileConfigFile("<plist>second</plist>", L"u1", /*session=*/1));

  ExpectPage(Get("/installConfigs?done=Return%20to%20App"), "installConfigs");
  EXPECT_TRUE(HttpResponseHandler::InstallPageServed());
  for (const char* profile : {"<plist>first</plist>", "<plist>second</plist>"}) {
    const BrowserStandIn::Answer answer = Get("/install");
    EXPECT_EQ(answer.status, 200) << answer.error;
    EXPECT_EQ(answer.Header("Content-Type"), std::string("application/x-apple-aspen-config"));
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(std::string(profile).size()));
    EXPECT_EQ(answer.body, profile);
  }
  EXPECT_TRUE(store->Keys().empty()) << "each profile leaves once written";
  ExpectNothing(Get("/install"));
  ExpectPage(Get("/done"), "openKQApp");
  EXPECT_FALSE(HttpResponseHandler::InstallPageServed());
  ExpectNothing(Get("/done"));
  ExpectNothing(Get("/"));
  ExpectNothing(Get("/installConfigsX"));
  ExpectPage(Get("/foo/installConfigs"), "installConfigs");
  ExpectPage(Get("/bar/done"), "openKQApp");
}

// Followed as a browser does: the install page leads to the profile, then
// to the return page, which leads back into the application.
TEST_F(HttpResponseHandlerTest, TheInstallPageLeadsToTheProfileAndBackToTheApplication) {
  ASSERT_TRUE(MobileConfigManager::getInstance()->addMobileConfigFile("<plist/>", L"u", /*session=*/1));
  const BrowserStandIn::Visit visit =
      WhileServing([this] { return m_visitor.Open(Url("/installConfigs?done=Return%20to%20App")); });
  ASSERT_EQ(visit.answers.size(), 3u);
  EXPECT_EQ(visit.answers[1].url, Url("/install"));
  EXPECT_EQ(visit.answers[1].body, "<plist/>");
  EXPECT_EQ(visit.answers[2].url, Url("/done"));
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
  const std::string request = "GET /install HTTP/1.1\r\nHost: localhost\r\n\r\n";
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
  EXPECT_EQ(Get("/install").body, "<plist/>");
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
  const auto answer = [&](const char* target, const std::shared_ptr<HttpConnection>& connection) {
    const HttpRequestReader::Request request(boost::beast::http::verb::get, target, 11);
    HttpResponseHandler(request, connection, m_systemLog.Writer()).respondToClientRequest();
  };
  ASSERT_FALSE(HttpResponseHandler::InstallPageServed());
  tcp::socket pageClient(io), doneClient(io);
  answer("/installConfigs", connect(pageClient));
  EXPECT_TRUE(HttpResponseHandler::InstallPageServed()) << "before the page's write completed";
  answer("/done", connect(doneClient));
  EXPECT_FALSE(HttpResponseHandler::InstallPageServed());

  // The return page's browser resets its connection: its write fails.
  const linger reset{1, 0};
  ASSERT_EQ(setsockopt(doneClient.native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  doneClient.close();
  io.run();
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_EQ(m_systemLog.Lines(), std::vector<std::wstring>{L"Client closed connection"});
  EXPECT_TRUE(HttpResponseHandler::InstallPageServed());
  ExpectPage(Get("/done"), "openKQApp");
  EXPECT_FALSE(HttpResponseHandler::InstallPageServed());
}

// A page missing from the bundle is not served as an empty one.
TEST_F(HttpResponseHandlerTest, APageMissingFromTheBundleAnswersNothing) {
  TemporaryBundle bundle;
  oxplatform::Bundle::SetMainBundleForTesting(bundle.MakeBundle());
  ExpectNothing(Get("/installConfigs"));
  oxplatform::Bundle::SetMainBundleForTesting(nullptr);
}

}  // namespace
}  // namespace oxtest::http_response_handler_test
