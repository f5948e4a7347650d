/*
 * Requests "/selftest" from a CHttpConnection over loopback and compares the HTML page it sends
 * back. The network test is a replaceable function set on the CSelftest class: it receives a
 * callback and reports rows, text and a verdict through it, at once or later. Tests that keep the
 * callback decide when the answer comes and move the clock to reach the time-out. Host name,
 * network test and device ID are set from outside the connection and put back in TearDown.
 */
#include "transport/connection/CSelftest.h"

#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/ProductVersion.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/OwnWendrakeID.h"
#include "support/LogCapture.h"
#include "tests/peers/http/TunnelClientPeer.h"
#include "tests/transport/LoopbackAcceptor.h"
#include "tests/transport/TransportFixture.h"
#include "transport/connection/CHttpConnection.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::c_selftest_test {

namespace {

namespace pt = boost::posix_time;
using boost::asio::ip::tcp;
using oxasiolib::CHttpConnection;
using oxasiolib::CSelftest;
using oxtest::peers::TunnelClientPeer;
using Answer = TunnelClientPeer::Answer;

// Page spells the same digits out in its ID row, so the two have to change together.
constexpr std::uint32_t kSelftestDeviceId = 123456789;

// "/selftest" on a tunnel server connection of the test's service and clock,
// with the device's ID and host name set for the test.
class CSelftestTest : public oxtest::transporttest::TransportFixture {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    oxhelper::SetOwnWendrakeID(*settings_, kSelftestDeviceId, L"");
    // A fixed host name makes the page independent of the machine that runs the test.
    oxhelper::SetHostNameFunction([] { return oxhelper::HostNameAnswer{0, "selftest-host"}; });
  }

  void TearDown() override {
    // Network tests installed below capture local variables of the test body by reference. Those
    // are gone by now, so the function is removed before the closes and the Poll can run anything.
    CSelftest::SetNetworkTest({});
    oxhelper::SetHostNameFunction({});
    oxhelper::SetOwnWendrakeID(*settings_, 0, L"");
    for (auto& connection : connections_) connection->Close(false);
    Poll();
  }

  // A client that asked for "/selftest" on a new server connection.
  std::size_t RequestSelftest() {
    const std::size_t client = peer_.Connect();
    auto connection = std::make_shared<CHttpConnection>(io_, oxasiolib::ConnectCallbacks(), clock_->Factory());
    acceptor_.accept(connection->GetSocket());
    boost::asio::post(connection->GetStrand(), [connection] { connection->HandleAcceptInternal(); });
    connections_.push_back(connection);
    // Returns without waiting for an answer, because in some tests the network test is still
    // pending and no page exists yet.
    peer_.Send(client, "GET /selftest HTTP/1.1\r\n\r\n");
    Poll();
    return client;
  }

  // The page: the device's rows, then what the network test gave, then the verdicts.
  static std::string Page(const std::string& rows, const std::string& text, const std::string& verdict,
                          const std::string& network) {
    // Rows go inside the table after the version row, text goes between the table and the
    // verdicts. The comparison is exact, so a change to the page's markup has to be made here too.
    return "<HTML><HEAD><TITLE>Oxbrindle Selftest</TITLE></HEAD><BODY><H2>Oxbrindle Selftest</H2><table>"
           "<tr><td>ID</td><td><b>123456789</b></td></tr>"
           "<tr><td>Machine </td><td><b>selftest-host</b></td></tr>"
           "<tr><td>Version</td><td><b>" +
           oxhelper::WStringToString(oxhelper::GetVersionString()) + "</b></td></tr>" + rows + "</table>" + text +
           "<P>-> <b>" + verdict + "</b></P><P>-> <b>" + network + "</b></P></BODY></HTML>";
  }

  std::shared_ptr<oxnetwork::MachineSettings> settings_ = std::make_shared<oxnetwork::MachineSettings>();
  tcp::acceptor acceptor_ = oxtest::transporttest::LoopbackAcceptor(io_);
  TunnelClientPeer peer_{io_, acceptor_.local_endpoint(), [this](const std::function<bool()>& done) {
                           return RunUntil(done);
                         }};
  std::vector<std::shared_ptr<CHttpConnection>> connections_;
  oxtest::LogCapture log_;
};

// With no network test set, the page is complete without moving the clock, and the network counts
// as OK.
TEST_F(CSelftestTest, WithoutANetworkTestThePagePassesAtOnce) {
  const std::size_t client = RequestSelftest();
  const std::optional<Answer> answer = peer_.NextAnswer(client);
  ASSERT_TRUE(answer);
  const std::string page = Page("", "", "SELFTEST PASSED", "NETWORK STATUS OK");
  // The length is computed from the expected page because the version string in it can vary.
  EXPECT_EQ(answer->head, "HTTP/1.1 200 OK\r\nPragma: no-cache\r\nCache-control: no-cache, no-store\r\n"
                          "Content-Type: text/html\r\nConnection: close\r\nContent-length: " +
                              std::to_string(page.size()) + "\r\n\r\n");
  EXPECT_EQ(answer->body, page);
  EXPECT_TRUE(peer_.WaitClosed(client)) << "the connection ends after the page";
  EXPECT_TRUE(log_.Contains(L"Selftest called from 127.0.0.1", 100));
}

TEST_F(CSelftestTest, TheNetworkTestsRowsTextAndVerdictAreShown) {
  const std::string rows = "<tr><td>Router</td><td><b>reached</b></td></tr>";
  const std::string text = "<P>measured</P>";
  // The network verdict changes only the second line of the page: with 0 the self-test itself
  // still reads PASSED.
  for (const int networkOk : {1, 0}) {
    SCOPED_TRACE(networkOk);
    // Calls the callback before returning, so the answer is there before the connection has to
    // wait. Capturing the loop variable by reference works because the request is finished within
    // the same round.
    CSelftest::SetNetworkTest([&](const CSelftest::NetworkTestDone& done) { done(rows, text, networkOk); });
    const std::size_t client = RequestSelftest();
    const std::optional<Answer> answer = peer_.NextAnswer(client);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body,
              Page(rows, text, "SELFTEST PASSED", networkOk != 0 ? "NETWORK STATUS OK" : "NETWORK STATUS CRITICAL"));
  }
}

// A network test silent for 4 s: the page says so; its late answer changes nothing.
TEST_F(CSelftestTest, ANetworkTestSilentForFourSecondsTimesOutOnce) {
  // Keeps the callback beyond the network test's return, which leaves the self-test waiting.
  std::vector<CSelftest::NetworkTestDone> pending;
  CSelftest::SetNetworkTest([&](CSelftest::NetworkTestDone done) { pending.push_back(std::move(done)); });
  const std::size_t client = RequestSelftest();
  // The clock must not move before the network test was called, or the time-out would not yet be
  // running.
  ASSERT_TRUE(RunUntil([&] { return pending.size() == 1; }));
  // Stops one microsecond short of the limit, so the next step shows that the time-out fires
  // exactly there.
  Advance(pt::microseconds(CSelftest::kTimeoutMicroseconds - 1));
  EXPECT_FALSE(log_.Contains(L"CSelftest timed out!"));
  Advance(pt::microseconds(1));
  const std::optional<Answer> answer = peer_.NextAnswer(client);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, Page("", "", "SELFTEST TIMED OUT", "NETWORK STATUS CRITICAL"));
  EXPECT_TRUE(log_.Contains(L"CSelftest timed out!", 400));

  // Its row, text and good verdict all differ from the page already sent, so any use of them would
  // show up as extra bytes.
  pending[0]("<tr><td>late</td></tr>", "late", 1);
  Poll();
  int lines = 0;
  // Contains would accept repeated lines, so the lines are counted to prove a single finish.
  for (const auto& line : log_.Lines()) lines += line.second == L"CSelftest timed out!" ? 1 : 0;
  EXPECT_EQ(lines, 1) << "the page is finished once";
  EXPECT_TRUE(peer_.WaitClosed(client));
  EXPECT_EQ(peer_.Received(client), "");
}

TEST_F(CSelftestTest, AConnectionThatClosesBeforeTheFinishGetsNothing) {
  std::vector<CSelftest::NetworkTestDone> pending;
  CSelftest::SetNetworkTest([&](CSelftest::NetworkTestDone done) { pending.push_back(std::move(done)); });
  const std::size_t client = RequestSelftest();
  ASSERT_TRUE(RunUntil([&] { return pending.size() == 1; }));
  peer_.Close(client);
  // The server has to notice the client's close first; otherwise the finish would still find an
  // open connection.
  ASSERT_TRUE(RunUntil([&] { return connections_.back()->IsClosing(); }));
  // Both ways to finish are tried on the closed connection: first the time-out passes, then the
  // network test answers. Neither may log the time-out or reach a send.
  Advance(pt::microseconds(CSelftest::kTimeoutMicroseconds));
  pending[0]("", "", 1);
  Poll();
  EXPECT_FALSE(log_.Contains(L"CSelftest timed out!"));
  EXPECT_FALSE(log_.Contains(L"SendDataAsio"));
}

}  // namespace

}  // namespace oxtest::c_selftest_test
