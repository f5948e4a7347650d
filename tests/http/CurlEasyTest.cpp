// One attempt on an easy handle against the HTTP server peer: the request the
// set-up makes (header lines, methods, bodies, redirects, proxy, TLS), its
// refusals and failed options, the callbacks' answers with and without a
// handler, the results read afterwards, a paused upload resumed, and the
// handle's return to the pool.
#include "core/runtime/Logging.h"
#include "core/runtime/ProxyOptions.h"
#include "http/CurlEasy.h"
#include "http/CurlMultiShared.h"
#include "http/HttpClientParameters.h"
#include "http/HttpHeaders.h"
#include "http/HttpRequestDescription.h"
#include "support/LogCapture.h"
#include "tests/http/CurlTestLoop.h"
#include "tests/http/RecordingCurlHandlers.h"
#include "tests/peers/http/HttpServerPeer.h"
#include "tests/peers/wire/LoopbackBlock.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <curl/curl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::curl_easy_test {
namespace {

using oxhttp::CurlEasy;
using oxhttp::HttpClientParameters;
using oxhttp::HttpHeaders;
using oxhttp::HttpMethod;
using oxhttp::HttpRequestDescription;
using peers::HttpPeerAnswer;
using peers::HttpPeerRequest;
using peers::HttpServerPeer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Level at which the refused set-ups and the bad seek calls are looked for in the captured log.
constexpr int kError = 300;
// Level of the library's debug lines. The debug test sets the logger to exactly this number and
// still gets them, and at 100 it gets none, so a lower setting lets more through.
constexpr int kVerbose = 70;

// Sets an environment variable (empty: unsets it) while it lives.
class ScopedEnvironment {
 public:
  // A null value unsets the variable, while an empty string would set it to an empty value. The
  // change holds for the whole process, not just for this thread.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    // Copied into a string before the change below, since setenv and unsetenv may invalidate what
    // getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    // An empty optional means the variable was not set before, which differs from having been set
    // to an empty string. Hence one is unset again and the other restored.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Just the pointer is kept and the destructor uses it again, so the caller's text must outlive
  // this object.
  const char* name_;
  std::optional<std::string> old_;
};

// The logger's level for a test; the old one after it.
class ScopedLogLevel {
 public:
  // The initializer reads the old level before the body sets the new one. Nested objects unwind in
  // reverse order, so the outermost restores the level the test began with.
  explicit ScopedLogLevel(int level) : old_(oxhelper::GetLogLevel()) { oxhelper::SetLogLevel(level); }
  ~ScopedLogLevel() { oxhelper::SetLogLevel(old_); }

 private:
  int old_;
};

HttpRequestDescription Get(std::string url) {
  return HttpRequestDescription(HttpMethod::Get, std::move(url), HttpHeaders());
}

// One loop and one multi handle serve all the transfers of a test, so kept connections and pooled
// handles carry over from one Run to the next. Tests that repeat a request with other settings
// depend on this.
class CurlEasyTest : public ::testing::Test {
 protected:
  void SetUp() override { multi_ = oxhttp::CurlMultiShared::Create(loop_.GetStrand()); }
  void TearDown() override {
    // Dropping the last reference may only queue the deletion on the strand, so the loop is
    // drained after the reset. In the other order the deletion could still be waiting when the
    // loop is destroyed.
    multi_.reset();
    loop_.Drain();
  }

  // One transfer to its end; the peer's record of the last request.
  CurlTransfer::Result Run(const HttpClientParameters& client, HttpRequestDescription description,
                           const std::optional<std::string>& streamed = std::nullopt) {
    CurlTransfer transfer(loop_, multi_);
    // The whole body and its end are queued before the start, so the read callback never runs dry
    // and the upload does not pause. The paused case has a test that drives the transfer by hand.
    if (streamed) {
      transfer.Handlers().AddBody(*streamed);
      transfer.Handlers().EndBody();
    }
    if (!transfer.Start(client, std::move(description))) {
      // Recorded as a failure without leaving the test: the caller goes on and compares an empty
      // result, so more failures may follow this first one.
      ADD_FAILURE() << "Setup failed";
      return {};
    }
    return transfer.Wait();
  }

  CurlTestLoop loop_;
  peers::LoopbackBlock block_;
  std::shared_ptr<oxhttp::CurlMultiShared> multi_;
};

TEST_F(CurlEasyTest, TheRequestCarriesTheMethodFieldsAndBodyOfItsDescription) {
  HttpServerPeer peer(block_);
  // At most one of body and streamed is set in a row. The name doubles as the path of the URL, so
  // it has to agree with the path in the expected request line.
  struct Case {
    const char* name;
    HttpMethod method;
    HttpHeaders headers;
    std::optional<std::string> body;      // in memory
    std::optional<std::string> streamed;  // through the read callback
    // Set for the one row that sends an Expect field itself: the peer is then told to give the
    // interim 100 answer such a client waits for before it sends the body.
    bool interim100;
    const char* line;
    std::vector<std::pair<std::string, std::string>> present;  // each exactly once
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      // "Expect:" keeps the library's "Expect: 100-continue" away: the body goes at once.
      {"post", HttpMethod::Post, HttpHeaders{{"X-A", "1"}}, "hello", std::nullopt, false, "POST /post HTTP/1.1",
       {{"X-A", "1"}, {"Content-Length", "5"}, {"User-Agent", "Mozilla/4.0 (compatible; MSIE 6.0; Wendrake)"}},
       {"Expect", "Transfer-Encoding"}},
      {"get", HttpMethod::Get, HttpHeaders{}, std::nullopt, std::nullopt, false, "GET /get HTTP/1.1",
       {{"User-Agent", "Mozilla/4.0 (compatible; MSIE 6.0; Wendrake)"}},
       {"Expect", "Content-Length", "Transfer-Encoding"}},
      {"empty", HttpMethod::Post, HttpHeaders{}, "", std::nullopt, false, "POST /empty HTTP/1.1",
       {{"Content-Length", "0"}}, {"Expect"}},
      // The caller's own Expect field, in any letter case, is the only one.
      {"expect", HttpMethod::Post, HttpHeaders{{"expect", "100-continue"}}, "x", std::nullopt, true,
       "POST /expect HTTP/1.1", {{"Expect", "100-continue"}}, {}},
      {"put", HttpMethod::Put, HttpHeaders{}, "abc", std::nullopt, false, "PUT /put HTTP/1.1",
       {{"Content-Length", "3"}}, {"Expect", "Transfer-Encoding"}},
      {"delete", HttpMethod::Delete, HttpHeaders{}, std::nullopt, std::nullopt, false, "DELETE /delete HTTP/1.1", {},
       {"Expect", "Transfer-Encoding"}},
      // A streamed body of announced length goes with that length only, not chunked beside it.
      {"streamed-length", HttpMethod::Post, HttpHeaders{{"Content-Length", "6"}}, std::nullopt, "stream", false,
       "POST /streamed-length HTTP/1.1", {{"Content-Length", "6"}}, {"Expect", "Transfer-Encoding"}},
      {"streamed-put", HttpMethod::Put, HttpHeaders{{"Content-Length", "4"}}, std::nullopt, "data", false,
       "PUT /streamed-put HTTP/1.1", {{"Content-Length", "4"}}, {"Expect", "Transfer-Encoding"}},
      {"streamed", HttpMethod::Post, HttpHeaders{}, std::nullopt, "chunks", false, "POST /streamed HTTP/1.1",
       {{"Transfer-Encoding", "chunked"}}, {"Expect", "Content-Length"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The other rows script nothing and get the peer's default answer, for which 200 is expected
    // below.
    if (c.interim100) {
      HttpPeerAnswer answer;
      answer.interim100 = true;
      peer.Script(answer);
    }
    // A copy, because the row is const and the description takes the headers by move.
    HttpHeaders headers = c.headers;
    std::string url = peer.Url(std::string("/") + c.name);
    // The choice depends on whether a body is present, not on its length. The row "empty" holds ""
    // and so passes a length of 0, which must go out as "Content-Length: 0"; a POST whose body is
    // absent counts as streamed.
    HttpRequestDescription description =
        c.body ? HttpRequestDescription(c.method, std::move(url), std::move(headers), c.body->data(), c.body->size())
               : HttpRequestDescription(c.method, std::move(url), std::move(headers));
    const CurlTransfer::Result result = Run(HttpClientParameters(), std::move(description), c.streamed);
    EXPECT_EQ(result.code, 0) << result.errorText;
    EXPECT_EQ(result.responseCode, 200);
    // Calling back() on an empty list would be undefined, so a request that never arrived ends the
    // test here.
    ASSERT_FALSE(peer.Requests().empty());
    // The peer is shared by all rows and its list keeps growing, so this row's request is the last
    // one.
    const HttpPeerRequest request = peer.Requests().back();
    EXPECT_EQ(request.requestLine, c.line);
    for (const auto& [name, value] : c.present) EXPECT_THAT(request.Values(name), ElementsAre(value)) << name;
    for (const std::string& name : c.absent) EXPECT_FALSE(request.Has(name)) << name;
    EXPECT_TRUE(request.complete);
    // A row with neither kind of body, such as "get", expects an empty one.
    EXPECT_EQ(request.body, c.body ? *c.body : c.streamed ? *c.streamed : "");
  }
}

TEST_F(CurlEasyTest, ARedirectIsFollowedOnlyWhenTheRequestAllowsRedirects) {
  HttpServerPeer peer(block_);
  struct Case {
    std::int32_t maxRedirects;
    std::int32_t responseCode;
    std::size_t requests;
  };
  // With 0 redirects allowed the 302 itself is the result after one request. With 3 allowed the
  // second request fetches /final, and its 200 is the result.
  for (const Case& c : std::vector<Case>{{0, 302, 1}, {3, 200, 2}}) {
    SCOPED_TRACE(c.maxRedirects);
    // The list holds the earlier row's request too. For the second row it starts at 1 and ends at
    // 3, and the difference of 2 is what is compared.
    const std::size_t before = peer.Requests().size();
    // One answer is scripted, so it serves /start. The request for /final, when it comes, finds
    // the script used up and gets the default answer.
    peer.Script(HttpPeerAnswer::Redirect(302, peer.Url("/final")));
    HttpClientParameters client;
    client.request.maxRedirects = c.maxRedirects;
    const CurlTransfer::Result result = Run(client, Get(peer.Url("/start")));
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.responseCode, c.responseCode);
    const std::vector<HttpPeerRequest> requests = peer.Requests();
    ASSERT_EQ(requests.size() - before, c.requests);
    if (c.requests == 2) EXPECT_EQ(requests.back().requestLine, "GET /final HTTP/1.1");
  }
}

// Three attempts in a row: the first puts a handle into the pool, the second takes it and is
// refused, and the third must get the same handle back. A refusal that kept or destroyed the
// handle would break this chain.
TEST_F(CurlEasyTest, AConnectRequestIsRefusedAndItsHandleGoesBackToThePool) {
  HttpServerPeer peer(block_);
  LogCapture log;
  CURL* first = nullptr;
  {
    CurlTransfer transfer(loop_, multi_);
    ASSERT_TRUE(transfer.Start(HttpClientParameters(), Get(peer.Url("/a"))));
    // Kept just to compare addresses later. The handle belongs to the transfer and then to the
    // pool, so it is not used through this pointer.
    first = transfer.Easy()->GetHandle();
    EXPECT_EQ(transfer.Wait().code, 0);
  }
  {
    CurlTransfer connect(loop_, multi_);
    EXPECT_FALSE(connect.Start(HttpClientParameters(),
                               HttpRequestDescription(HttpMethod::Connect, peer.Url("/c"), HttpHeaders())));
    // After the refusal the attempt holds no handle any more, so nothing can be run or read
    // through it.
    EXPECT_EQ(connect.Easy()->GetHandle(), nullptr);
    EXPECT_TRUE(log.Contains(L"CurlEasy::Setup(): CONNECT_ONLY not supported in this build", kError));
  }
  // The refused attempt's handle (the pooled one) waits in the pool again.
  CurlTransfer again(loop_, multi_);
  ASSERT_TRUE(again.Start(HttpClientParameters(), Get(peer.Url("/b"))));
  EXPECT_EQ(again.Easy()->GetHandle(), first);
  EXPECT_EQ(again.Wait().code, 0);
  // These are /a and /b; the refused CONNECT sent nothing.
  EXPECT_EQ(peer.Requests().size(), 2U);
}

TEST_F(CurlEasyTest, AnOptionTheLibraryRefusesEndsTheSetUpWithItsName) {
  HttpServerPeer peer(block_);
  struct Case {
    const char* name;
    HttpClientParameters client;
    HttpHeaders headers;
    const wchar_t* line;
  };
  // Made with its full size first, so that each row can be filled in and then have one nested
  // client parameter changed, which a braced row could not do as plainly.
  std::vector<Case> cases(4);
  // The expected text stops after "failed: ", so the library's own wording of the error, which may
  // differ between releases, is left open.
  cases[0] = {"connect", {}, {}, L"CurlEasy::Setup(): curl_easy_setopt(CURLOPT_CONNECTTIMEOUT) failed: "};
  cases[0].client.connectTimeout = boost::posix_time::seconds(-1);
  cases[1] = {"timeout", {}, {}, L"CurlEasy::Setup(): curl_easy_setopt(CURLOPT_TIMEOUT) failed: "};
  cases[1].client.request.transferTimeout = boost::posix_time::seconds(-1);
  cases[2] = {"redirects", {}, {}, L"CurlEasy::Setup(): curl_easy_setopt(CURLOPT_MAXREDIRS) failed: "};
  // For CURLOPT_MAXREDIRS the library reads -1 as no limit, so -2 is the nearest value below the
  // permitted range.
  cases[2].client.request.maxRedirects = -2;
  // A streamed body's length that is no number is refused, not sent chunked beside it.
  cases[3] = {"length", {}, HttpHeaders{{"Content-Length", "12a"}},
              L"CurlEasy::Setup(): the Content-Length of a streamed body is no single length"};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    CurlTransfer transfer(loop_, multi_);
    // No body pointer is given, which makes this a streamed POST, and the last row needs that for
    // its length to be checked. The headers are moved out, so a row can be used once.
    EXPECT_FALSE(transfer.Start(c.client, HttpRequestDescription(HttpMethod::Post, peer.Url("/x"), std::move(c.headers))));
    EXPECT_EQ(transfer.Easy()->GetHandle(), nullptr);
    EXPECT_TRUE(log.Contains(c.line, kError));
  }
  // A refused set-up must stop before the network, so none of the four attempts may appear at the
  // peer.
  EXPECT_THAT(peer.Requests(), IsEmpty());
}

TEST_F(CurlEasyTest, AConfiguredProxyCarriesEveryRequestAndTheEnvironmentReroutesNothing) {
  // Below kVerbose, so the library's verbose lines get through to the capture that is searched at
  // the end.
  ScopedLogLevel level(50);
  HttpServerPeer origin(block_, {.host = 2});
  // The host number is the last part of the peer's loopback address and must agree with the ".9"
  // that ends proxyHost below.
  HttpServerPeer proxy(block_, {.host = 9});
  HttpServerPeer::Options onIpv6;
  onIpv6.ipv6Loopback = true;
  HttpServerPeer proxy6(block_, onIpv6);
  // A proxy is sent this whole URL in the request line, whereas the server itself sees just "/x".
  // The expected lines tell the two routes apart by this.
  const std::string url = origin.Url("/x");
  const std::string proxyUrl = proxy.Url("");

  struct Case {
    const char* name;
    std::optional<oxhelper::ProxyOptions> proxy;
    // Without an "=" the text is a name alone, and the variable gets the proxy's URL, which is
    // known only at run time.
    const char* environment;  // a variable set while the request runs: name=value
    HttpServerPeer* reached;
    std::string line;
    std::optional<std::string> authorization;
  };
  const std::wstring proxyHost = std::wstring(L"127.") + std::to_wstring(block_.A()) + L"." +
                                 std::to_wstring(block_.B()) + L".9";
  const std::vector<Case> cases = {
      {"plain", oxhelper::ProxyOptions{proxyHost, proxy.Endpoint().port(), std::nullopt, std::nullopt}, nullptr,
       &proxy, "GET " + url + " HTTP/1.1", std::nullopt},
      // Set apart from each other, the ":" in the password survives.
      {"credentials", oxhelper::ProxyOptions{proxyHost, proxy.Endpoint().port(), L"u", L"p:w"}, nullptr, &proxy,
       "GET " + url + " HTTP/1.1", "Basic dTpwOnc="},
      {"ipv6", oxhelper::ProxyOptions{L"::1", proxy6.Endpoint().port(), std::nullopt, std::nullopt}, nullptr,
       &proxy6, "GET " + url + " HTTP/1.1", std::nullopt},
      {"exempted", oxhelper::ProxyOptions{proxyHost, proxy.Endpoint().port(), std::nullopt, std::nullopt},
       "no_proxy=*", &proxy, "GET " + url + " HTTP/1.1", std::nullopt},
      {"environment", std::nullopt, "http_proxy", &origin, "GET /x HTTP/1.1", std::nullopt},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.environment == nullptr ? "" : c.environment;
    std::string value = proxyUrl;
    // "no_proxy=*" splits into the name no_proxy and the value *. "http_proxy" has no equals sign,
    // so it stays whole and value keeps the proxy's URL. The value is cut out first, because the
    // next line shortens name.
    if (const std::size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    // A row without a variable passes a name of no importance with a null value, so that nothing
    // relevant changes. The object keeps the pointer into name, which is declared earlier in the
    // same pass and is therefore destroyed later.
    ScopedEnvironment environment(name.empty() ? "OXTEST_UNUSED" : name.c_str(), name.empty() ? nullptr : value.c_str());
    // Counted at the peer this row should reach. A request that took another route leaves the
    // count unchanged and fails the comparison below.
    const std::size_t before = c.reached->Requests().size();
    HttpClientParameters client;
    client.proxy = c.proxy;
    client.verboseLogging = true;
    const CurlTransfer::Result result = Run(client, Get(url));
    EXPECT_EQ(result.code, 0) << result.errorText;
    const std::vector<HttpPeerRequest> requests = c.reached->Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().requestLine, c.line);
    if (c.authorization) {
      EXPECT_THAT(requests.back().Values("Proxy-Authorization"), ElementsAre(*c.authorization));
    } else {
      EXPECT_FALSE(requests.back().Has("Proxy-Authorization"));
    }
  }
  // Only the request without a proxy reached the server itself; the proxies got the rest.
  EXPECT_EQ(origin.Requests().size(), 1U);
  // The rows plain, credentials and exempted. The IPv6 row went to proxy6, which is not counted
  // here.
  EXPECT_EQ(proxy.Requests().size(), 3U);
  // The verbose account shows the field, never the credentials.
  EXPECT_TRUE(log.Contains(L"Proxy-Authorization: ***", kVerbose));
  // The capture spans all the rows, and lines of every captured level are searched, both for the
  // password as given and for its encoded form in the header field.
  for (const auto& [lineLevel, text] : log.Lines()) {
    EXPECT_EQ(text.find(L"p:w"), std::wstring::npos) << std::string(text.begin(), text.end());
    EXPECT_EQ(text.find(L"dTpwOnc="), std::wstring::npos) << std::string(text.begin(), text.end());
  }
}

TEST(CurlEasyProxyTextTest, AnIPv6HostIsBracketed) {
  struct Case {
    std::wstring host;
    std::uint16_t port;
    std::string text;
  };
  // Brackets keep the colons of an IPv6 address apart from the one before the port. "::1" gains
  // them, "[::1]" must not get a second pair, and names and IPv4 addresses stay as they are.
  for (const Case& c : std::vector<Case>{{L"127.1.2.9", 8080, "127.1.2.9:8080"},
                                         {L"::1", 8080, "[::1]:8080"},
                                         {L"[::1]", 80, "[::1]:80"},
                                         {L"proxy.example", 3128, "proxy.example:3128"}}) {
    EXPECT_EQ(CurlEasy::ProxyText(oxhelper::ProxyOptions{c.host, c.port, std::nullopt, std::nullopt}), c.text);
  }
}

TEST(CurlEasyWholeSecondsTest, DurationsBecomeTruncatedSecondsAndSpecialValuesNone) {
  using namespace boost::posix_time;
  // 6.9 seconds give 6, not 7: the fraction is dropped, not rounded.
  EXPECT_EQ(CurlEasy::WholeSeconds(milliseconds(6900)), 6);
  EXPECT_EQ(CurlEasy::WholeSeconds(seconds(15)), 15);
  EXPECT_EQ(CurlEasy::WholeSeconds(milliseconds(999)), 0);
  // These special values hold no usable count of seconds, so they must be caught before any
  // division. CURLOPT_TIMEOUT reads the resulting 0 as no limit.
  EXPECT_EQ(CurlEasy::WholeSeconds(time_duration(not_a_date_time)), 0);
  EXPECT_EQ(CurlEasy::WholeSeconds(time_duration(pos_infin)), 0);
}

TEST_F(CurlEasyTest, TheServersCertificateIsCheckedAgainstTheClientsCaFile) {
  HttpServerPeer peer(block_, {.tls = true});
  struct Case {
    const char* name;
    std::string caFile;
    bool verifyPeer;
    std::int32_t code;
  };
  // The rows share one multi handle, so a connection kept from the first row must not serve the
  // second, whose TLS settings differ. If it did, the failure expected there would not occur.
  for (const Case& c : std::vector<Case>{{"trusted", HttpServerPeer::CaFile(), true, CURLE_OK},
                                         {"unknown", "", true, CURLE_PEER_FAILED_VERIFICATION},
                                         {"unchecked", "", false, CURLE_OK}}) {
    SCOPED_TRACE(c.name);
    HttpClientParameters client;
    client.caFile = c.caFile;
    client.verifyPeer = c.verifyPeer;
    const CurlTransfer::Result result = Run(client, Get(peer.Url("/tls")));
    EXPECT_EQ(result.code, c.code) << result.errorText;
  }
  const std::vector<HttpPeerRequest> requests = peer.Requests();
  // The handshake that failed verification ends before any request is sent, which leaves those of
  // "trusted" and "unchecked".
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_TRUE(requests[0].tls);
}

TEST_F(CurlEasyTest, ASecondConnectionResumesTheTlsSessionOfTheFirst) {
  HttpServerPeer peer(block_, {.tls = true});
  HttpPeerAnswer closing;
  closing.close = true;  // every request on a connection of its own
  peer.SetDefaultAnswer(closing);
  HttpClientParameters client;
  client.caFile = HttpServerPeer::CaFile();
  // Each run has a transfer of its own but the same multi handle, so the session has to outlive
  // both the first transfer and its closed connection.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Run(client, Get(peer.Url("/s"))).code, 0);
  const std::vector<HttpPeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2U);
  // Needed for the last check to mean anything: on a reused connection there would be no second
  // handshake to resume.
  EXPECT_NE(requests[0].connection, requests[1].connection);
  EXPECT_FALSE(requests[0].tlsResumed);
  EXPECT_TRUE(requests[1].tlsResumed);
}

TEST_F(CurlEasyTest, ResultsAreReadFromTheHandleAndNoneWithout) {
  HttpServerPeer peer(block_);
  peer.Script(HttpPeerAnswer::Status(201, std::string(1500, 'r')));
  CurlTransfer transfer(loop_, multi_);
  // The idle object is made, asked and destroyed on the strand, and it has never been set up, so
  // it holds no handle.
  loop_.OnStrand([&] {
    CurlEasy idle(&transfer.Handlers(), multi_);
    // The three getters return no value rather than 0, so a caller can tell "nothing to read" from
    // a real zero.
    EXPECT_FALSE(idle.GetResponseCode());
    EXPECT_FALSE(idle.GetDownloadSize());
    EXPECT_FALSE(idle.GetUploadSize());
    // The text is an empty string and not null, so it can be compared or logged as it is.
    EXPECT_STREQ(idle.GetErrorText(), "");
  });
  // The description receives a pointer and a length, so the string is kept in a variable that
  // lives until after the wait.
  const std::string body(700, 'p');
  ASSERT_TRUE(transfer.Start(HttpClientParameters(), HttpRequestDescription(HttpMethod::Post, peer.Url("/r"),
                                                                            HttpHeaders(), body.data(), body.size())));
  const CurlTransfer::Result result = transfer.Wait();
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.responseCode, 201);
  // The two sizes differ on purpose of the check: 1500 bytes down and 700 up would show it if they
  // were swapped.
  EXPECT_EQ(result.downloaded, 1500U);
  EXPECT_EQ(result.uploaded, 700U);
  EXPECT_EQ(transfer.Handlers().Body(), std::string(1500, 'r'));
  // Every header line reached the handler, with its line end.
  const std::vector<std::string> lines = transfer.Handlers().HeaderLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "HTTP/1.1 201 Created\r\n");
  // The blank line that ends the header block is passed on as well, so a handler can recognise the
  // end by it.
  EXPECT_EQ(lines.back(), "\r\n");
}

TEST_F(CurlEasyTest, APausedStreamedUploadCompletesOnceResumed) {
  HttpServerPeer peer(block_);
  CurlTransfer transfer(loop_, multi_);
  // Just the first part is queued and its end is not marked, so the read callback runs out of data
  // and pauses the upload.
  transfer.Handlers().AddBody("first,");
  ASSERT_TRUE(transfer.Start(HttpClientParameters(),
                             HttpRequestDescription(HttpMethod::Post, peer.Url("/up"), HttpHeaders())));
  // The rest may be added only after the pause has been seen. Added earlier, it could be read in
  // one go, and resuming would not be tested at all.
  ASSERT_TRUE(transfer.Handlers().WaitForPauses(1));
  transfer.Handlers().AddBody("second");
  transfer.Handlers().EndBody();
  // Comes after both the data and the end mark are in place, so the resumed read finds all that is
  // left and need not pause again.
  transfer.Resume();
  const CurlTransfer::Result result = transfer.Wait();
  EXPECT_EQ(result.code, 0) << result.errorText;
  EXPECT_EQ(result.responseCode, 200);
  ASSERT_EQ(peer.Requests().size(), 1U);
  EXPECT_EQ(peer.Requests()[0].body, "first,second");
}

TEST_F(CurlEasyTest, TheTransferTimeOutEndsAnAnswerThatNeverComes) {
  HttpServerPeer peer(block_);
  HttpPeerAnswer held;
  held.held = true;
  peer.Script(held);
  HttpClientParameters client;
  // The limit is set in whole seconds, so this is the shortest one that still counts as a limit.
  client.request.transferTimeout = boost::posix_time::seconds(1);
  EXPECT_EQ(Run(client, Get(peer.Url("/slow"))).code, CURLE_OPERATION_TIMEDOUT);
  // Released after the result is in. Done earlier, the held answer could arrive before the
  // time-out.
  peer.Release();
}

TEST_F(CurlEasyTest, WithIpv4OnlyANameIsNeverReachedOverIpv6) {
  HttpServerPeer::Options onIpv6;
  onIpv6.ipv6Loopback = true;
  HttpServerPeer peer(block_, onIpv6);
  // The name is used instead of an address, so that the choice of address family is left to the
  // resolver. The peer listens on the IPv6 loopback address alone.
  const std::string url = "http://localhost:" + std::to_string(peer.Endpoint().port()) + "/v";
  // The control run: it shows that the name does lead to the peer, so the failure below comes from
  // ipv4Only and not from the machine's name lookup.
  EXPECT_EQ(Run(HttpClientParameters(), Get(url)).code, CURLE_OK);
  HttpClientParameters client;
  client.ipv4Only = true;
  // The connection kept from the control run leads over IPv6 and must not be reused here either.
  EXPECT_EQ(Run(client, Get(url)).code, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(peer.Requests().size(), 1U);
}

// The library's callbacks, called as the library calls them.
class CurlEasyCallbackTest : public CurlEasyTest {};

TEST_F(CurlEasyCallbackTest, OnlyARewindToTheFirstByteIsAccepted) {
  struct Case {
    curl_off_t offset;
    int origin;
    bool rewindAnswer;
    int result;
    const wchar_t* line;
  };
  // The handler's own answer decides the result when the call asks for offset 0 from SEEK_SET. The
  // other two rows let the handler agree, and yet the call must fail.
  for (const Case& c : std::vector<Case>{
           {0, SEEK_SET, true, CURL_SEEKFUNC_OK, nullptr},
           {0, SEEK_SET, false, CURL_SEEKFUNC_FAIL, nullptr},
           {0, SEEK_CUR, true, CURL_SEEKFUNC_FAIL,
            L"CurlEasy::CurlSeekCallback(): called with unexpected values! origin=1 offset=0"},
           {5, SEEK_SET, true, CURL_SEEKFUNC_FAIL,
            L"CurlEasy::CurlSeekCallback(): called with unexpected values! origin=0 offset=5"}}) {
    LogCapture log;
    RecordingCurlHandlers handlers;
    handlers.SetRewindAnswer(c.rewindAnswer);
    loop_.OnStrand([&] {
      CurlEasy easy(&handlers, multi_);
      EXPECT_EQ(CurlEasy::CurlSeekCallback(&easy, c.offset, c.origin), c.result);
    });
    // A proper call asks the handler exactly once, even when it then declines. One with unexpected
    // values must not reach it.
    EXPECT_EQ(handlers.Rewinds(), c.line == nullptr ? 1 : 0);
    if (c.line != nullptr) EXPECT_TRUE(log.Contains(c.line, kError));
  }
}

TEST_F(CurlEasyCallbackTest, WithoutAHandlerEveryCallbackStopsTheTransfer) {
  RecordingCurlHandlers handlers;
  loop_.OnStrand([&] {
    CurlEasy easy(&handlers, multi_);
    // 17 bytes without the closing zero: 15 for the status line and 2 for the line end. The array
    // is not const because the callbacks take a plain char pointer.
    char data[] = "HTTP/1.1 200 OK\r\n";
    // Returning the full count, 1 times 4, tells the library that all the data was taken.
    EXPECT_EQ(CurlEasy::CurlWriteFunction(data, 1, 4, &easy), 4U);
    EXPECT_EQ(CurlEasy::CurlHeaderFunction(data, 1, 17, &easy), 17U);
    easy.DetachHandlers();
    // A count lower than the 4 bytes offered makes the library end the transfer with a write
    // error.
    EXPECT_EQ(CurlEasy::CurlWriteFunction(data, 1, 4, &easy), 0U);
    EXPECT_EQ(CurlEasy::CurlHeaderFunction(data, 1, 17, &easy), 0U);
    EXPECT_EQ(CurlEasy::CurlReadFunction(data, 1, 4, &easy), static_cast<std::size_t>(CURL_READFUNC_ABORT));
    EXPECT_EQ(CurlEasy::CurlSeekCallback(&easy, 0, SEEK_SET), CURL_SEEKFUNC_FAIL);
  });
  // Still the numbers from before the handlers were detached, so the later calls did not reach the
  // old handler.
  EXPECT_EQ(handlers.Received(), 4U);
  EXPECT_EQ(handlers.HeaderLines().size(), 1U);
  EXPECT_EQ(handlers.Rewinds(), 0);
}

TEST(CurlEasyDebugTest, TextAndHeadersAreLoggedTrimmedAndBodiesNever) {
  ScopedLogLevel level(kVerbose);
  struct Case {
    curl_infotype type;
    std::string data;
    const wchar_t* line;  // none: nothing is logged
  };
  const std::vector<Case> cases = {
      {CURLINFO_TEXT, "text\r\n", L"curl debug output: text"},
      {CURLINFO_HEADER_IN, "HTTP/1.1 200 OK\r\n", L"curl debug header in: HTTP/1.1 200 OK"},
      {CURLINFO_HEADER_OUT, "GET / HTTP/1.1\r\nHost: h\r\n\r\n", L"curl debug header out: GET / HTTP/1.1\r\nHost: h"},
      {CURLINFO_HEADER_OUT, "GET / HTTP/1.1\r\nproxy-authorization: Basic dTpwOnc=\r\nAuthorization: Bearer t\r\n\r\n",
       L"curl debug header out: GET / HTTP/1.1\r\nproxy-authorization: ***\r\nAuthorization: ***"},
      // A byte from 0x80 stops the trimming; it is no blank.
      {CURLINFO_TEXT, "caf\xC3\xA9\xA0 ", L"curl debug output: caf\u00E9"},
      {CURLINFO_DATA_IN, "body\r\n", nullptr},
      {CURLINFO_DATA_OUT, "body", nullptr},
      {CURLINFO_SSL_DATA_IN, "tls", nullptr},
      {CURLINFO_SSL_DATA_OUT, "tls", nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // A copy that can be written to, since the callback takes a plain char pointer and the row is
    // const.
    std::string data = c.data;
    // Neither the handle nor the user pointer is given, so the callback must work from the type
    // and the data alone. The library requires the return value 0.
    EXPECT_EQ(CurlEasy::CurlDebugCallback(nullptr, c.type, data.data(), data.size(), nullptr), 0);
    if (c.line == nullptr) {
      EXPECT_THAT(log.Lines(), IsEmpty()) << c.data;
    } else {
      // A block of several header lines arrives in one call and makes one log entry, with its
      // inner line ends kept.
      ASSERT_EQ(log.Lines().size(), 1U) << c.data;
      EXPECT_EQ(log.Lines()[0].first, kVerbose);
      EXPECT_THAT(log.Lines()[0].second, HasSubstr(c.line));
    }
  }
  // Above kVerbose, so the same kind of text that was logged in the first row is now dropped. It
  // is destroyed before the outer level object, which then restores the original level.
  ScopedLogLevel quieter(100);
  LogCapture log;
  std::string data = "text";
  CurlEasy::CurlDebugCallback(nullptr, CURLINFO_TEXT, data.data(), data.size(), nullptr);
  EXPECT_THAT(log.Lines(), IsEmpty());
}

}  // namespace
}  // namespace oxtest::curl_easy_test
