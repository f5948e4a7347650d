// The HTTP client's bookkeeping against the HTTP server peer: the running
// limit and its queue with the change signal, cancelling all requests (queued
// ones before running ones), a queued request whose last handle goes, a retry
// that meets a full limit, and a proxy set while a request runs or waits for
// its next attempt.
#include "core/runtime/ProxyOptions.h"
#include "core/runtime/StringConversion.h"
#include "http/HttpClient.h"
#include "http/HttpClientChange.h"
#include "http/HttpClientParameters.h"
#include "http/HttpRequest.h"
#include "http/HttpRequestState.h"
#include "platform/Clock.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/http/CurlTestLoop.h"
#include "tests/http/RecordingRequestCallbacks.h"
#include "tests/peers/http/HttpServerPeer.h"
#include "tests/peers/wire/LoopbackBlock.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::http_client_test {
namespace {

using oxhttp::HttpClient;
using oxhttp::HttpRequest;
using oxhttp::HttpRequestState;
using peers::HttpPeerAnswer;
using peers::HttpServerPeer;
using Change = oxhttp::HttpClientChange;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Sends real requests to a loopback HTTP server that can hold its answers back, so a test decides
// when a transfer ends and can look at the states in between. The client works on the loop's
// threads while the test body runs on its own, so a test first waits for a sign (held answers, a
// recorded change, an ended attempt) and then compares states and lists. The order of recorded
// changes and the requests the peer saw show together what the client queued and what it started.
// The retry tests also move time by hand, so a wait of ten seconds passes at once.
constexpr int kWarning = 200;
constexpr int kError = 300;

// What the client's change signal told, in order.
class ChangeRecorder {
 public:
  explicit ChangeRecorder(HttpClient& client)
      : connection_(client.ConnectChanged([this](Change change) {
          std::lock_guard lock(mutex_);
          changes_.push_back(change);
        })) {}
  ~ChangeRecorder() { connection_.disconnect(); }

  // Returns a copy made under the lock, so a test can compare it while the client's threads go on
  // appending.
  std::vector<Change> Changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Change> changes_;
  // Declared last: the mutex and the list must exist before the signal can call the slot, which
  // uses both.
  boost::signals2::scoped_connection connection_;
};

// An answer the peer keeps back until Release(), so its request stays Running and keeps its place
// under the limit for as long as the test needs.
HttpPeerAnswer Held() {
  HttpPeerAnswer answer = HttpPeerAnswer::Status(200, "held");
  answer.held = true;
  return answer;
}

// A request started with a recorder of its own.
struct Started {
  // The request starts in the body, not in the initializer list: the recorder is declared after
  // the request, and its callbacks can be taken only once it is built.
  Started(HttpClient& client, const std::string& url) : request(client.CreateRequest()) {
    request.Get(url, recorder.Callbacks());
  }
  HttpRequest request;
  RecordingRequestCallbacks recorder;
};

class HttpClientTest : public ::testing::Test {
 protected:
  // The client takes its timers from clock_, so a pending retry shows up in PendingWaits() and
  // ends when the test calls Advance().
  HttpClient MakeClient(const HttpClient::Parameters& parameters = HttpClient::Parameters()) {
    return HttpClient::Create(loop_.Io(), parameters, clock_->Factory());
  }
  // A limit of 0 means no limit, not that nothing may run.
  static HttpClient::Parameters WithLimit(std::int32_t limit) {
    HttpClient::Parameters parameters;
    parameters.maxRunningRequests = limit;
    return parameters;
  }

  CurlTestLoop loop_;
  peers::LoopbackBlock block_;
  std::shared_ptr<ManualClock> clock_ = ManualClock::Create();
};

// With a limit of 2 and three starts, /1 and /2 reach the peer and /3 is Enqueued. Cancelling /1
// frees a place, and /3 takes it without a further call from the test.
TEST_F(HttpClientTest, AtTheLimitARequestWaitsInTheQueueUntilARunningOneEnds) {
  HttpServerPeer peer(block_);
  peer.SetDefaultAnswer(Held());
  HttpClient client = MakeClient(WithLimit(2));
  ChangeRecorder changes(client);
  Started first(client, peer.Url("/1"));
  Started second(client, peer.Url("/2"));
  Started third(client, peer.Url("/3"));
  ASSERT_TRUE(peer.WaitForHeld(2));
  // Two held answers don't show that the third start has been handled yet, so its change is
  // awaited before the list is compared.
  ASSERT_TRUE(Eventually([&] { return !changes.Changes().empty(); }));
  EXPECT_THAT(changes.Changes(), ElementsAre(Change::RequestQueued));
  EXPECT_EQ(third.request.GetState(), HttpRequestState::Enqueued);
  EXPECT_EQ(peer.Requests().size(), 2U);

  first.request.Cancel();
  // The peer's count of held answers includes the cancelled one: /1 and /2 made 2, so 3 means that
  // /3 has arrived.
  ASSERT_TRUE(peer.WaitForHeld(3));
  EXPECT_THAT(changes.Changes(), ElementsAre(Change::RequestQueued, Change::RequestDequeued));
  EXPECT_EQ(third.request.GetState(), HttpRequestState::Running);
  EXPECT_EQ(peer.Requests().back().target, "/3");
  peer.Release();
  ASSERT_TRUE(second.recorder.WaitForEnds(1));
  ASSERT_TRUE(third.recorder.WaitForEnds(1));
}

TEST_F(HttpClientTest, WithoutALimitEveryRequestRunsAtOnceAndNoChangeIsTold) {
  HttpServerPeer peer(block_);
  peer.SetDefaultAnswer(Held());
  HttpClient client = MakeClient(WithLimit(0));
  ChangeRecorder changes(client);
  // Held by pointer, so that a growing vector leaves the recorders, whose callbacks are in use,
  // where they are.
  std::vector<std::unique_ptr<Started>> requests;
  for (int i = 0; i < 4; ++i) requests.push_back(std::make_unique<Started>(client, peer.Url("/all")));
  ASSERT_TRUE(peer.WaitForHeld(4));
  peer.Release();
  for (const auto& started : requests) ASSERT_TRUE(started->recorder.WaitForEnds(1));
  EXPECT_THAT(changes.Changes(), IsEmpty());
}

// The order matters because an ended running request frees a place. Were /1 cancelled while /3
// still waited, /3 would start: a RequestDequeued would be recorded and the peer would see a third
// request. The checks on both lists rule that out.
TEST_F(HttpClientTest, CancellingAllEndsQueuedRequestsBeforeRunningOnesSoThatNoneStarts) {
  HttpServerPeer peer(block_);
  peer.SetDefaultAnswer(Held());
  HttpClient client = MakeClient(WithLimit(2));
  ChangeRecorder changes(client);
  LogCapture log;
  Started first(client, peer.Url("/1"));
  Started second(client, peer.Url("/2"));
  Started queued(client, peer.Url("/3"));
  ASSERT_TRUE(peer.WaitForHeld(2));
  ASSERT_TRUE(Eventually([&] { return !changes.Changes().empty(); }));

  client.CancelAllRequests();
  for (Started* started : {&first, &second, &queued}) {
    ASSERT_TRUE(started->recorder.WaitForEnds(1));
    EXPECT_EQ(started->request.GetState(), HttpRequestState::Cancelled);
    EXPECT_EQ(started->recorder.Ends().at(0).downloaded, 0U);
  }
  EXPECT_TRUE(log.Contains(L"HttpClientImpl::InternalCancelAllRequests(): Discarding 1 queued requests!", kWarning));
  EXPECT_TRUE(log.Contains(L"HttpClientImpl::InternalCancelAllRequests(): Discarding 2 pending requests!", kWarning));
  EXPECT_THAT(changes.Changes(), ElementsAre(Change::RequestQueued));
  EXPECT_EQ(peer.Requests().size(), 2U);

  // With nothing left: no line. A refused start, told after the cancel ran,
  // marks its end.
  log.Clear();
  client.CancelAllRequests();
  RecordingRequestCallbacks marker;
  first.request.Get(peer.Url("/marker"), marker.Callbacks());
  ASSERT_TRUE(marker.WaitForEnds(1));
  EXPECT_FALSE(log.Contains(L"HttpClientImpl::InternalCancelAllRequests()"));
  peer.Release();
}

// The request's one handle lives in the inner block, while its recorder stands outside to be told
// the end after the handle has gone.
TEST_F(HttpClientTest, AQueuedRequestWhoseLastHandleGoesIsCancelledAndLeavesTheQueue) {
  HttpServerPeer peer(block_);
  peer.SetDefaultAnswer(Held());
  HttpClient client = MakeClient(WithLimit(1));
  ChangeRecorder changes(client);
  LogCapture log;
  Started running(client, peer.Url("/running"));
  RecordingRequestCallbacks queuedRecorder;
  {
    HttpRequest queued = client.CreateRequest();
    queued.Get(peer.Url("/queued"), queuedRecorder.Callbacks());
    ASSERT_TRUE(peer.WaitForHeld(1));
    // The request must be in the queue before the block ends, or the test would not cover leaving
    // it.
    ASSERT_TRUE(Eventually([&] { return !changes.Changes().empty(); }));
  }
  ASSERT_TRUE(queuedRecorder.WaitForEnds(1));
  EXPECT_EQ(queuedRecorder.Ends().at(0).downloaded, 0U);
  EXPECT_TRUE(log.Contains(L"HttpRequestImpl::Delete: request wasn't finished yet, cancelling", kError));

  // This frees the one place. A cancelled request left in the queue would now be started, adding a
  // RequestDequeued and a second request at the peer.
  running.request.Cancel();
  ASSERT_TRUE(running.recorder.WaitForEnds(1));
  EXPECT_THAT(changes.Changes(), ElementsAre(Change::RequestQueued));
  EXPECT_EQ(peer.Requests().size(), 1U);
  peer.Release();
}

// Retries run on the manual clock, which moves the platform's monotonic clock.
class HttpClientRetryTest : public HttpClientTest {
 protected:
  // The platform clock is shared by the whole process, so the one before is kept and put back in
  // TearDown.
  void SetUp() override { previous_ = oxplatform::SetClock(std::make_shared<oxplatform::ManualClock>()); }
  void TearDown() override { oxplatform::SetClock(previous_); }

  // The default window of zero allows no retries; five minutes leaves ample room for one after ten
  // seconds.
  static HttpClient::Parameters WithRetryWindow(std::int32_t limit) {
    HttpClient::Parameters parameters = WithLimit(limit);
    parameters.request.retryWindow = boost::posix_time::minutes(5);
    return parameters;
  }
  // Promises 100 bytes and resets the connection after 5, so the attempt fails in the middle of
  // its body.
  static HttpPeerAnswer Broken() {
    HttpPeerAnswer answer;
    answer.generatedBodyLength = 100;
    answer.resetAfterBodyBytes = 5;
    return answer;
  }

  std::shared_ptr<const oxplatform::IClock> previous_;
};

// With a limit of 1, /other waits until the broken attempt of /retried ends, then takes the place.
// When the retry falls due the place is still taken, so /retried is queued but keeps the state
// WaitForRetry instead of Enqueued. Releasing /other lets it run.
TEST_F(HttpClientRetryTest, ARetryThatMeetsAFullLimitWaitsInTheQueueStillWaitingForRetry) {
  HttpServerPeer peer(block_);
  peer.Script(Broken());
  peer.Script(Held());
  HttpClient client = MakeClient(WithRetryWindow(1));
  ChangeRecorder changes(client);
  HttpRequest retried = client.CreateRequest();
  RecordingRequestCallbacks retriedRecorder;
  retriedRecorder.AnswerRetry({true});
  retried.Get(peer.Url("/retried"), retriedRecorder.Callbacks());
  Started other(client, peer.Url("/other"));
  ASSERT_TRUE(retriedRecorder.WaitForEnds(1));
  ASSERT_TRUE(peer.WaitForHeld(1));
  // The timer must be set before the clock moves, or the advance would pass with nothing to end.
  ASSERT_TRUE(Eventually([&] { return clock_->PendingWaits() == 1; }));
  EXPECT_THAT(changes.Changes(), ElementsAre(Change::RequestQueued, Change::RequestDequeued));

  clock_->Advance(boost::posix_time::seconds(10));
  ASSERT_TRUE(Eventually([&] { return changes.Changes().size() == 3; }));
  EXPECT_EQ(changes.Changes().back(), Change::RequestQueued);
  EXPECT_EQ(retried.GetState(), HttpRequestState::WaitForRetry);

  peer.Release();
  // The recorder counts an end per attempt: the first was the broken one, the second is the
  // retry's.
  ASSERT_TRUE(retriedRecorder.WaitForEnds(2));
  EXPECT_EQ(retried.GetState(), HttpRequestState::Finished);
  EXPECT_THAT(changes.Changes(), ElementsAre(Change::RequestQueued, Change::RequestDequeued, Change::RequestQueued,
                                             Change::RequestDequeued));
  EXPECT_EQ(peer.Requests().back().target, "/retried");
}

TEST_F(HttpClientRetryTest, AProxySetWhileARequestRunsOrWaitsCarriesItsNextAttemptOnly) {
  for (const bool whileWaiting : {false, true}) {
    SCOPED_TRACE(whileWaiting ? "set while the request waits for its retry" : "set while the attempt runs");
    HttpServerPeer origin(block_, HttpServerPeer::Options{.host = 1});
    HttpServerPeer proxy(block_, HttpServerPeer::Options{.host = 2});
    HttpPeerAnswer broken = Broken();
    // Held, so that the first attempt is surely still running when the proxy is set in the first
    // round; Release() then lets it break.
    broken.held = true;
    origin.Script(broken);
    HttpClient client = MakeClient(WithRetryWindow(2));
    HttpRequest request = client.CreateRequest();
    RecordingRequestCallbacks recorder;
    recorder.AnswerRetry({true});
    const std::string url = origin.Url("/through");
    request.Get(url, recorder.Callbacks());
    ASSERT_TRUE(origin.WaitForHeld(1));

    oxhelper::ProxyOptions options;
    options.host = oxhelper::StringToWString(proxy.Endpoint().address().to_string());
    options.port = proxy.Endpoint().port();
    if (!whileWaiting) client.SetProxy(options);
    origin.Release();
    ASSERT_TRUE(recorder.WaitForEnds(1));
    // A path alone in the request line means the attempt went straight to the origin, even where
    // the proxy was set while it ran.
    EXPECT_EQ(origin.Requests().at(0).requestLine, "GET /through HTTP/1.1");
    ASSERT_TRUE(Eventually([&] { return clock_->PendingWaits() == 1; }));
    if (whileWaiting) {
      EXPECT_EQ(request.GetState(), HttpRequestState::WaitForRetry);
      client.SetProxy(options);
    }
    EXPECT_EQ(client.GetParameters().proxy, options);

    clock_->Advance(boost::posix_time::seconds(10));
    ASSERT_TRUE(recorder.WaitForEnds(2));
    EXPECT_EQ(request.GetState(), HttpRequestState::Finished);
    ASSERT_EQ(proxy.Requests().size(), 1U);
    // A client sends the whole URL in the request line when it talks to a proxy. The proxy peer
    // answers by itself, so the origin's count stays at 1.
    EXPECT_EQ(proxy.Requests().at(0).requestLine, "GET " + url + " HTTP/1.1");
    EXPECT_EQ(origin.Requests().size(), 1U);
  }
}

}  // namespace
}  // namespace oxtest::http_client_test
