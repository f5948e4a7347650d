// The multi handle on the I/O service: the sockets it opens for the library,
// its one timer on the timer seam, transfers driven by readiness alone (also
// a name resolved by the library's own thread), a reset seen during a wait,
// and the handles' end: cleaned up on the strand whoever drops the last
// reference, also when the deletion is still queued as the service goes, and
// cleaned up (with what was made) when making them fails.
#include "core/runtime/CException.h"
#include "http/CurlMultiShared.h"
#include "http/HttpClientParameters.h"
#include "http/HttpHeaders.h"
#include "http/HttpRequestDescription.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/http/CurlTestLoop.h"
#include "tests/http/RecordingCurlHandlers.h"
#include "tests/peers/http/HttpServerPeer.h"
#include "tests/peers/wire/LoopbackBlock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/strand.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <curl/curl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace oxtest::curl_multi_shared_test {
namespace {

using oxhttp::CurlMultiShared;
using oxhttp::HttpClientParameters;
using oxhttp::HttpHeaders;
using oxhttp::HttpMethod;
using oxhttp::HttpRequestDescription;
using peers::HttpServerPeer;

// Level at which refused addresses, socket types and protocols are looked for.
constexpr int kError = 300;
// A socket error during a wait is expected at this lower level, not at that of the refusals.
constexpr int kVerbose = 70;

HttpRequestDescription Get(std::string url) {
  return HttpRequestDescription(HttpMethod::Get, std::move(url), HttpHeaders());
}

// Where and how often the two handles were cleaned up.
struct CleanupRecord {
  // Guards the counters, the flag and the thread id, which the clean-up may write on a strand's
  // thread while the test reads them on its own.
  std::mutex mutex;
  int multi = 0;
  int share = 0;
  // Starts true and is combined with each call's finding, so a single clean-up off the strand
  // leaves it false for good.
  bool onStrand = true;
  std::thread::id thread;
  // Fulfilled by the share handle's clean-up. A second one on the same record would throw, as a
  // promise can be set just once.
  std::promise<void> done;
};

// Replaces the two clean-up calls with ones that record and then do the real work; the other
// library calls stay as LibraryCalls sets them. The lambdas share ownership of the record, so it
// survives a late clean-up. With a null strand onStrand turns false, and the tests that pass null
// do not read it.
CurlMultiShared::LibraryCalls Recording(const std::shared_ptr<CleanupRecord>& record,
                                        const std::shared_ptr<CurlMultiShared::Strand>& strand) {
  CurlMultiShared::LibraryCalls calls;
  calls.multiCleanup = [record, strand](CURLM* multi) {
    std::lock_guard lock(record->mutex);
    ++record->multi;
    record->onStrand = record->onStrand && strand && strand->running_in_this_thread();
    record->thread = std::this_thread::get_id();
    return curl_multi_cleanup(multi);
  };
  calls.shareCleanup = [record, strand](CURLSH* share) {
    {
      std::lock_guard lock(record->mutex);
      ++record->share;
      record->onStrand = record->onStrand && strand && strand->running_in_this_thread();
    }
    const CURLSHcode code = curl_share_cleanup(share);
    // Comes after the real clean-up, so whoever waits for it knows that the share handle is gone
    // and not just about to go.
    record->done.set_value();
    return code;
  };
  return calls;
}

class CurlMultiSharedTest : public ::testing::Test {
 protected:
  CurlTestLoop loop_;
  peers::LoopbackBlock block_;
};

TEST_F(CurlMultiSharedTest, TheLibraryGetsTcpSocketsForFullIpv4AndIpv6AddressesOnly) {
  const auto multi = CurlMultiShared::Create(loop_.GetStrand());
  struct Case {
    const char* name;
    int family;
    int type;
    int protocol;
    // Must match the family exactly: 16 bytes for IPv4 and 28 for IPv6. The rows "short ipv6" and
    // "long ipv4" swap the two.
    unsigned length;
    const wchar_t* refusal;  // none: a socket opens
  };
  // The numbers in the expected texts are the Linux values, such as 1 for AF_UNIX, 2 for AF_INET
  // and 10 for AF_INET6.
  const std::vector<Case> cases = {
      {"ipv4", AF_INET, SOCK_STREAM, IPPROTO_TCP, sizeof(sockaddr_in), nullptr},
      {"ipv4, protocol 0", AF_INET, SOCK_STREAM, 0, sizeof(sockaddr_in), nullptr},
      {"ipv6", AF_INET6, SOCK_STREAM, IPPROTO_TCP, sizeof(sockaddr_in6), nullptr},
      {"short ipv6", AF_INET6, SOCK_STREAM, IPPROTO_TCP, sizeof(sockaddr_in),
       L"CurlMultiShared::CurlOpensocketCallback(): unsupported address of family 10 and length 16"},
      {"long ipv4", AF_INET, SOCK_STREAM, IPPROTO_TCP, sizeof(sockaddr_in6),
       L"CurlMultiShared::CurlOpensocketCallback(): unsupported address of family 2 and length 28"},
      {"unix", AF_UNIX, SOCK_STREAM, 0, 110,
       L"CurlMultiShared::CurlOpensocketCallback(): unsupported address of family 1 and length 110"},
      {"datagram", AF_INET, SOCK_DGRAM, IPPROTO_UDP, sizeof(sockaddr_in),
       L"CurlMultiShared::CurlOpensocketCallback(): unsupported socket type 2"},
      {"udp", AF_INET, SOCK_STREAM, IPPROTO_UDP, sizeof(sockaddr_in),
       L"CurlMultiShared::CurlOpensocketCallback(): unsupported socket protocol 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    curl_sockaddr address{};
    address.family = c.family;
    address.socktype = c.type;
    address.protocol = c.protocol;
    address.addrlen = c.length;
    loop_.OnStrand([&] {
      const curl_socket_t s = CurlMultiShared::CurlOpensocketCallback(multi.get(), CURLSOCKTYPE_IPCXN, &address);
      if (c.refusal != nullptr) {
        EXPECT_EQ(s, CURL_SOCKET_BAD);
        EXPECT_TRUE(log.Contains(c.refusal, kError));
        // Leaves just the lambda, so the next row still runs.
        return;
      }
      ASSERT_NE(s, CURL_SOCKET_BAD);
      sockaddr_storage own{};
      socklen_t length = sizeof(own);
      // The socket is neither bound nor connected, but the system still reports its family, which
      // shows that the right kind was opened.
      ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&own), &length), 0);
      EXPECT_EQ(own.ss_family, c.family);
      int type = 0;
      socklen_t typeLength = sizeof(type);
      ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &typeLength), 0);
      EXPECT_EQ(type, SOCK_STREAM);
      // Never announced to the library's socket callback: closed at once and forgotten.
      EXPECT_EQ(CurlMultiShared::CurlClosesocketCallback(multi.get(), s), 0);
      // The second close is refused with 1 because the socket is no longer known. Closing the
      // number again could hit an unrelated descriptor that has since been given the same one.
      EXPECT_EQ(CurlMultiShared::CurlClosesocketCallback(multi.get(), s), 1);
    });
  }
}

TEST_F(CurlMultiSharedTest, TheLibrarysTimerIsOneWaitOfTheTimerSeam) {
  const auto clock = ManualClock::Create();
  const auto multi = CurlMultiShared::Create(loop_.GetStrand(), clock->Factory());
  // The callback is called directly in the library's place, without a multi handle as first
  // argument; the object is found through the user pointer. It runs on the strand, as it would
  // during a transfer.
  loop_.OnStrand([&] { EXPECT_EQ(CurlMultiShared::CurlMultiTimerCallback(nullptr, 250, multi.get()), 0); });
  EXPECT_EQ(clock->PendingWaits(), 1U);
  // A second request replaces the first; -1 cancels.
  loop_.OnStrand([&] { CurlMultiShared::CurlMultiTimerCallback(nullptr, 0, multi.get()); });
  // Two requests were made, 250 ms and then 0 ms, but one wait is pending. The delays checked next
  // show that the second was really asked for and the first not merely kept.
  EXPECT_EQ(clock->PendingWaits(), 1U);
  EXPECT_EQ(clock->RequestedDelays(),
            (std::vector<boost::posix_time::time_duration>{boost::posix_time::milliseconds(250),
                                                           boost::posix_time::milliseconds(0)}));
  // A cancellation starts no wait of its own, so the count drops to zero.
  loop_.OnStrand([&] { CurlMultiShared::CurlMultiTimerCallback(nullptr, -1, multi.get()); });
  EXPECT_EQ(clock->PendingWaits(), 0U);
}

TEST_F(CurlMultiSharedTest, ATransferMakesItsFirstMoveWhenTheTimerOfZeroFires) {
  const auto clock = ManualClock::Create();
  const auto multi = CurlMultiShared::Create(loop_.GetStrand(), clock->Factory());
  HttpServerPeer peer(block_);
  {
    CurlTransfer transfer(loop_, multi);
    ASSERT_TRUE(transfer.Start(HttpClientParameters(), Get(peer.Url("/first"))));
    // Lets the work already queued run, so that the missing connection below is due to the timer
    // and not to a loop that was slow to start.
    loop_.Drain();
    // Set up, but not begun: no socket was asked for before the timer fires.
    EXPECT_EQ(clock->RequestedDelays().back(), boost::posix_time::milliseconds(0));
    EXPECT_EQ(clock->PendingWaits(), 1U);
    EXPECT_EQ(peer.AcceptedConnections(), 0U);
    // From then on socket readiness alone drives it.
    clock->Advance(boost::posix_time::milliseconds(0));
    // The clock is not advanced again, so a transfer that needed another timer to go on would not
    // finish here.
    EXPECT_EQ(transfer.Wait().code, 0);
  }
  EXPECT_EQ(peer.Requests().size(), 1U);
}

TEST_F(CurlMultiSharedTest, AHostNameIsResolvedByTheLibrarysOwnThread) {
  // A name of this machine that leads to a loopback address; the library's
  // threaded resolver wakes the multi handle through a socket of its own.
  char name[256] = {};
  // One byte less than the zeroed buffer is offered, because a name that is cut off need not be
  // terminated.
  ASSERT_EQ(::gethostname(name, sizeof(name) - 1), 0);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::optional<boost::asio::ip::address_v4> loopback;
  // "localhost" is left out because the library can answer that name itself, without the resolver
  // this test is about.
  if (std::string(name) != "localhost" && ::getaddrinfo(name, nullptr, &hints, &found) == 0) {
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      // The system stores the address in network byte order, while address_v4 takes a number in
      // host order. If several entries are loopback addresses, the last one is used.
      const boost::asio::ip::address_v4 candidate(ntohl(address->sin_addr.s_addr));
      if (candidate.is_loopback()) loopback = candidate;
    }
    ::freeaddrinfo(found);
  }
  if (!loopback) GTEST_SKIP() << "the host name " << name << " leads to no loopback address";
  peers::LoopbackBlock fixed = peers::LoopbackBlock::Fixed(*loopback);
  HttpServerPeer peer(fixed, {.host = loopback->to_bytes()[3]});
  ASSERT_TRUE(peer.Listening());

  const auto multi = CurlMultiShared::Create(loop_.GetStrand());
  for (int i = 0; i < 2; ++i) {  // the second from the shared DNS cache
    CurlTransfer transfer(loop_, multi);
    const std::string url = "http://" + std::string(name) + ":" + std::to_string(peer.Endpoint().port()) + "/n";
    ASSERT_TRUE(transfer.Start(HttpClientParameters(), Get(url)));
    const CurlTransfer::Result result = transfer.Wait();
    EXPECT_EQ(result.code, 0) << result.errorText;
  }
  ASSERT_EQ(peer.Requests().size(), 2U);
  // The field carries the name and not the address it was resolved to, which shows that the lookup
  // was left to the library.
  EXPECT_EQ(peer.Requests()[0].Values("Host"),
            std::vector<std::string>{std::string(name) + ":" + std::to_string(peer.Endpoint().port())});
}

TEST_F(CurlMultiSharedTest, AResetDuringAWaitIsReportedToTheLibraryAsAnError) {
  // Hands the exchange from the peer's responder to the test, which needs it later to reset the
  // connection. It can be set once, so the test allows for a single request.
  std::promise<std::shared_ptr<peers::HttpPeerExchange>> answered;
  HttpServerPeer::Options options;
  options.responder = [&answered](const std::shared_ptr<peers::HttpPeerExchange>& exchange) {
    // Announces 1000 bytes, of which 10 follow. The library is thus still waiting for 990 when the
    // reset comes and cannot take the end for a complete answer.
    exchange->SendHead(200, {{"Content-Length", "1000"}}, false);
    exchange->SendBody(std::string(10, 'x'));
    answered.set_value(exchange);
  };
  HttpServerPeer peer(block_, options);
  const auto multi = CurlMultiShared::Create(loop_.GetStrand());
  LogCapture log;
  {
    CurlTransfer transfer(loop_, multi);
    ASSERT_TRUE(transfer.Start(HttpClientParameters(), Get(peer.Url("/reset"))));
    ASSERT_TRUE(transfer.Handlers().WaitForReceived(10));
    loop_.Drain();  // the action that took the ten bytes is over: the library waits for more
    answered.get_future().get()->Reset();
    const CurlTransfer::Result result = transfer.Wait();
    // The code is optional, so its presence is checked before it is read. Which error the library
    // picks is left open.
    ASSERT_TRUE(result.code);
    EXPECT_NE(*result.code, CURLE_OK);
  }
  EXPECT_TRUE(log.Contains(L"CurlMultiShared::AsioSocketCallback(): Error: ", kVerbose));
}

TEST_F(CurlMultiSharedTest, TheLastReferenceDroppedElsewhereIsCleanedUpOnTheStrand) {
  HttpServerPeer peer(block_);
  const auto record = std::make_shared<CleanupRecord>();
  auto multi = CurlMultiShared::Create(loop_.GetStrand(), {}, Recording(record, loop_.GetStrand()));
  {
    CurlTransfer transfer(loop_, multi);
    ASSERT_TRUE(transfer.Start(HttpClientParameters(), Get(peer.Url("/kept"))));
    EXPECT_EQ(transfer.Wait().code, 0);
  }
  // The connection stays open for the next request until the handles go.
  EXPECT_EQ(peer.ClosedConnections(), 0U);
  multi.reset();  // on the test's thread, no strand's
  // Waits for the share handle's clean-up, which follows that of the multi handle, so both counts
  // are final when they are read. The 30 seconds are an upper bound and not a delay.
  ASSERT_EQ(record->done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  {
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->multi, 1);
    EXPECT_EQ(record->share, 1);
    EXPECT_TRUE(record->onStrand);
    EXPECT_NE(record->thread, std::this_thread::get_id());
  }
  // Cleaning the multi handle up closed the kept connection.
  EXPECT_TRUE(peer.WaitForClosedConnections(1));
}

TEST_F(CurlMultiSharedTest, ADeletionStillQueuedWhenTheServiceGoesCleansTheHandlesUp) {
  const auto record = std::make_shared<CleanupRecord>();
  {
    auto io = std::make_unique<boost::asio::io_context>();
    auto strand = std::make_shared<CurlMultiShared::Strand>(boost::asio::make_strand(*io));
    // A null strand is recorded because this clean-up runs while the service is being destroyed,
    // on no strand at all.
    auto multi = CurlMultiShared::Create(strand, {}, Recording(record, nullptr));
    multi.reset();  // queued on a strand that nothing runs
    strand.reset();
    {
      // The lock must end with this block: the clean-up in io.reset() runs on this same thread and
      // takes the same mutex, which would otherwise deadlock.
      std::lock_guard lock(record->mutex);
      EXPECT_EQ(record->multi, 0);
    }
    io.reset();  // the queued deletion is destroyed unrun, and deletes
  }
  std::lock_guard lock(record->mutex);
  // No wait is needed, because the clean-up ran inside io.reset() on this thread.
  EXPECT_EQ(record->multi, 1);
  EXPECT_EQ(record->share, 1);
}

TEST_F(CurlMultiSharedTest, WhenAHandleCannotBeMadeWhatWasMadeIsCleanedUpAndTheCallerHearsWhy) {
  struct Case {
    const char* name;
    bool failMulti;
    bool failShare;
    const char* text;
    int multiCleanups;
  };
  // If the multi handle cannot be made there is nothing to clean up. If the share handle fails,
  // the multi handle already exists and must be cleaned up once.
  for (const Case& c : std::vector<Case>{{"multi", true, false, "curl_multi_init failed", 0},
                                         {"share", false, true, "curl_share_init failed", 1}}) {
    SCOPED_TRACE(c.name);
    const auto record = std::make_shared<CleanupRecord>();
    CurlMultiShared::LibraryCalls calls = Recording(record, nullptr);
    // A null pointer is how the library reports that it could not make a handle, so the failure is
    // imitated without running out of memory.
    if (c.failMulti) calls.multiInit = []() -> CURLM* { return nullptr; };
    if (c.failShare) calls.shareInit = []() -> CURLSH* { return nullptr; };
    try {
      CurlMultiShared::Create(loop_.GetStrand(), {}, calls);
      // Reached only if Create returns normally. Without this line a missing exception would go
      // unnoticed in the catch below.
      ADD_FAILURE() << "no exception";
    } catch (const oxhelper::CException& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->multi, c.multiCleanups);
    // In neither row was a share handle made, so its clean-up must not be called, not even with
    // null.
    EXPECT_EQ(record->share, 0);
  }
}

}  // namespace
}  // namespace oxtest::curl_multi_shared_test
