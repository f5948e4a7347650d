// One request of an HTTP client against the HTTP server peer: what each
// start sends, the order in which the caller hears of fields, body and end,
// the header block's rules (interim blocks, trimming, folding, bounds, lines
// after delivery), refused starts, starts and cancels from inside `finished`,
// the end of the last handle, a paused and a rewound upload, and the retry
// rule on the manual clock.
#include "http/HttpClient.h"
#include "http/HttpClientParameters.h"
#include "http/HttpHeaders.h"
#include "http/HttpRequest.h"
#include "http/HttpRequestState.h"
#include "http/RequestReadResponse.h"
#include "platform/Clock.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/http/CurlTestLoop.h"
#include "tests/http/HeaderBlockDriver.h"
#include "tests/http/RecordingRequestCallbacks.h"
#include "tests/peers/http/HttpServerPeer.h"
#include "tests/peers/wire/LoopbackBlock.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <curl/curl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::http_request_test {
namespace {

using oxhttp::HttpClient;
using oxhttp::HttpHeaders;
using oxhttp::HttpRequest;
using oxhttp::HttpRequestState;
using oxhttp::RequestReadResponse;
using peers::HttpPeerAnswer;
using peers::HttpPeerRequest;
using peers::HttpServerPeer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int kError = 300;

// The bytes go in `raw`, so the caller writes the whole response out: status line, line ends,
// blank line and body. That is what lets a test send an interim block, a folded line or a body
// that stops short.
HttpPeerAnswer Raw(std::string bytes) {
  HttpPeerAnswer answer;
  answer.raw = std::move(bytes);
  return answer;
}

// The head complete, then the peer ends the connection before the body: the
// attempt fails after its status was known.
HttpPeerAnswer BrokenInTheBody() { return Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"); }


// A streamed body the test adds to piece by piece: the read function pauses
// while it has nothing, ends once the test ended it, or aborts when told.
class BodySource {
 public:
  // The function holds the shared state and not the BodySource, so it stays usable however long
  // the request keeps it. Its checks have an order: abort first, then unsent bytes, then the end,
  // and a pause only when none of these applies.
  HttpRequest::Read Read() {
    const std::shared_ptr<State> state = state_;
    return [state](boost::asio::mutable_buffer buffer) -> RequestReadResponse {
      std::lock_guard lock(state->mutex);
      if (state->abort) return RequestReadResponse::Abort();
      // Unsent bytes go out before the end is told. After `Add("streamed body", true)` the first
      // call still hands over bytes, and EndOfBody comes only once `offset` has reached 13.
      if (state->offset < state->bytes.size()) {
        // Bounded by both sides: with 13 bytes held and a buffer of 8, the calls give 8 and then
        // 5.
        const std::size_t take = std::min(buffer.size(), state->bytes.size() - state->offset);
        std::memcpy(buffer.data(), state->bytes.data() + state->offset, take);
        // Only the offset moves. The bytes stay in the string, which is what makes a later rewind
        // to 0 possible.
        state->offset += take;
        return take;
      }
      if (state->ended) return RequestReadResponse::EndOfBody();
      // Counted before the notify and under the same lock, so a waiter that wakes finds `pauses`
      // above zero.
      ++state->pauses;
      state->changed.notify_all();
      return RequestReadResponse::Pause();
    };
  }
  // With `answer` false the function reports a failed rewind and leaves the offset where it was.
  // The call is counted in both cases, so a test can tell a refused rewind from one that was never
  // asked for.
  HttpRequest::Rewind Rewind(bool answer) {
    const std::shared_ptr<State> state = state_;
    return [state, answer] {
      std::lock_guard lock(state->mutex);
      ++state->rewinds;
      if (answer) state->offset = 0;
      return answer;
    };
  }
  // Appends, and sets the end mark to `end` as given. This does not wake a paused transfer: the
  // test has to call `ResumeRequestBodies` on the client afterwards.
  void Add(const std::string& bytes, bool end) {
    std::lock_guard lock(state_->mutex);
    state_->bytes += bytes;
    state_->ended = end;
  }
  // The mark is not cleared again, and the read function looks at it first, so an abort wins over
  // bytes that are still unsent.
  void AbortNext() {
    std::lock_guard lock(state_->mutex);
    state_->abort = true;
  }
  // Returns false if no pause came within 60 seconds. `pauses` is not reset, so a pause from
  // before the call counts too, and a second call cannot be used to wait for a second pause.
  bool WaitForPause() const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state_->pauses > 0; });
  }
  int Rewinds() const {
    std::lock_guard lock(state_->mutex);
    return state_->rewinds;
  }

 private:
  // Shared between the test's thread and whichever thread runs the read and rewind functions.
  // WaitForPause blocks the test until a read happens, so the two must be different threads, and
  // each access takes the mutex.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::string bytes;
    std::size_t offset = 0;
    bool ended = false;
    bool abort = false;
    int pauses = 0;
    int rewinds = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Holds what the clients of a test run on. A test's own peers, clients and requests are locals of
// the test body, so they are destroyed before the loop and the clock kept here.
class HttpRequestTest : public ::testing::Test {
 protected:
  // Clients take their timers from the manual clock, so a retry wait ends when the test advances
  // `clock_` and not through the passing of real time.
  HttpClient MakeClient(const HttpClient::Parameters& parameters = HttpClient::Parameters()) {
    return HttpClient::Create(loop_.Io(), parameters, clock_->Factory());
  }

  // Starts a GET and waits for its first end.
  RecordingRequestCallbacks::End GetOnce(HttpClient& client, const std::string& url, const std::string& field = {}) {
    HttpRequest request = client.CreateRequest();
    RecordingRequestCallbacks recorder;
    recorder.Observe(request, field);
    request.Get(url, recorder.Callbacks());
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void. If no end arrived,
    // `at(0)` below throws instead of reading past the end.
    EXPECT_TRUE(recorder.WaitForEnds(1));
    recorder.Forget();
    return recorder.Ends().at(0);
  }

  CurlTestLoop loop_;
  peers::LoopbackBlock block_;
  std::shared_ptr<ManualClock> clock_ = ManualClock::Create();
};

TEST_F(HttpRequestTest, AGetTellsItsFieldsThenItsBodyThenItsEnd) {
  HttpServerPeer peer(block_);
  HttpPeerAnswer answer = HttpPeerAnswer::Status(200, "hello world");
  answer.fields = {{"X-A", "one"}};
  peer.Script(answer);
  HttpClient client = MakeClient();
  HttpRequest request = client.CreateRequest();
  EXPECT_EQ(request.GetState(), HttpRequestState::Inactive);
  RecordingRequestCallbacks recorder;
  // Asked for in lower case while the peer sends `X-A`: field names are matched without regard to
  // case.
  recorder.Observe(request, "x-a");
  request.Get(peer.Url("/get"), recorder.Callbacks(), HttpHeaders{{"X-Mine", "1"}});
  ASSERT_TRUE(recorder.WaitForEnds(1));
  recorder.Forget();

  EXPECT_THAT(recorder.Events(), ElementsAre("headers", "body", "finished", "returned"));
  EXPECT_EQ(recorder.Body(), "hello world");
  const RecordingRequestCallbacks::End end = recorder.Ends().at(0);
  // The length of "hello world". The count covers the body and leaves out the header block.
  EXPECT_EQ(end.downloaded, 11U);
  EXPECT_EQ(end.uploaded, 0U);
  EXPECT_FALSE(end.mayRetry);
  EXPECT_EQ(end.message, L"");
  // Inside `finished` the request already showed its end.
  EXPECT_EQ(end.state, HttpRequestState::Finished);
  EXPECT_EQ(end.responseCode, 200);
  EXPECT_THAT(end.field, ElementsAre("one"));
  EXPECT_EQ(request.GetState(), HttpRequestState::Finished);
  EXPECT_EQ(request.GetResponseCode(), 200);
  EXPECT_THAT(request.GetResponseHeader("X-A"), ElementsAre("one"));

  const HttpPeerRequest seen = peer.Requests().at(0);
  EXPECT_EQ(seen.requestLine, "GET /get HTTP/1.1");
  EXPECT_THAT(seen.Values("X-Mine"), ElementsAre("1"));
}

TEST_F(HttpRequestTest, EachPostSendsItsBodyAndAStreamedOneItsLength) {
  HttpServerPeer peer(block_);
  HttpClient client = MakeClient();

  // A copied body: the caller may change its bytes as soon as Post returns.
  HttpRequest copied = client.CreateRequest();
  RecordingRequestCallbacks copiedRecorder;
  std::string bytes = "copied body";
  copied.Post(peer.Url("/copied"), copiedRecorder.Callbacks(), bytes.data(), bytes.size());
  // Overwrites the bytes in place, with the same length. A request that had kept only the pointer
  // could send eleven x's, and the check on the peer's side would show it.
  bytes.assign(bytes.size(), 'x');
  ASSERT_TRUE(copiedRecorder.WaitForEnds(1));

  // A shared buffer: sent as it is, neither consumed nor changed.
  HttpRequest shared = client.CreateRequest();
  RecordingRequestCallbacks sharedRecorder;
  auto buffer = std::make_shared<boost::asio::streambuf>();
  std::ostream(buffer.get()) << "shared body";
  shared.PostBuffer(peer.Url("/shared"), sharedRecorder.Callbacks(), buffer);
  ASSERT_TRUE(sharedRecorder.WaitForEnds(1));
  // All 11 bytes of "shared body" are still readable after the upload, so sending did not consume
  // the streambuf.
  EXPECT_EQ(buffer->size(), 11U);

  HttpRequest streamed = client.CreateRequest();
  RecordingRequestCallbacks streamedRecorder;
  BodySource source;
  // The body is complete before the start, so this read function reaches its end without a pause.
  // The 13 passed to PostStream is the exact length of "streamed body".
  source.Add("streamed body", true);
  streamed.PostStream(peer.Url("/streamed"), streamedRecorder.Callbacks(), 13, source.Read(), source.Rewind(true),
                      HttpHeaders{{"X-Kind", "stream"}});
  ASSERT_TRUE(streamedRecorder.WaitForEnds(1));

  // The indexes below are the order of the starts. They hold because each request was waited for
  // before the next one began.
  const std::vector<HttpPeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].requestLine, "POST /copied HTTP/1.1");
  EXPECT_EQ(requests[0].body, "copied body");
  EXPECT_EQ(requests[1].body, "shared body");
  EXPECT_EQ(requests[2].body, "streamed body");
  EXPECT_THAT(requests[2].Values("Content-Length"), ElementsAre("13"));
  EXPECT_THAT(requests[2].Values("X-Kind"), ElementsAre("stream"));
  // The length was given up front, so the body goes out under Content-Length and needs no chunked
  // coding.
  EXPECT_FALSE(requests[2].chunked);
  EXPECT_EQ(copiedRecorder.Ends().at(0).uploaded, 11U);
  EXPECT_EQ(streamedRecorder.Ends().at(0).uploaded, 13U);
}

TEST_F(HttpRequestTest, OnlyTheFinalResponsesFieldsRemainWithTheirValuesTrimmed) {
  HttpServerPeer peer(block_);
  // Two complete blocks in one answer. `X-B` has blanks around its value and a double blank inside
  // it: the outer ones go, the inner ones stay. `X-C` has no value at all.
  peer.Script(Raw(
      "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
      "HTTP/1.1 200 OK\r\nX-B:  two  words  \r\nX-C:\r\nContent-Length: 0\r\n\r\n"));
  HttpClient client = MakeClient();
  HttpRequest request = client.CreateRequest();
  RecordingRequestCallbacks recorder;
  request.Get(peer.Url("/interim"), recorder.Callbacks());
  ASSERT_TRUE(recorder.WaitForEnds(1));
  EXPECT_EQ(request.GetState(), HttpRequestState::Finished);
  EXPECT_EQ(request.GetResponseCode(), 200);
  EXPECT_THAT(request.GetResponseHeader("x-b"), ElementsAre("two  words"));
  // A field sent without a value gives one empty string. A field that was not kept, such as
  // `X-Interim` below, gives an empty list.
  EXPECT_THAT(request.GetResponseHeader("X-C"), ElementsAre(""));
  EXPECT_THAT(request.GetResponseHeader("X-Interim"), IsEmpty());
}

TEST_F(HttpRequestTest, AFoldedHeaderLineEndsTheAttemptFailed) {
  HttpServerPeer peer(block_);
  // The line " folded" starts with a blank, which in older HTTP continued the value of the field
  // before it. Here it is refused and not joined to `X-A`.
  peer.Script(Raw("HTTP/1.1 200 OK\r\nX-A: 1\r\n folded\r\nContent-Length: 0\r\n\r\n"));
  HttpClient client = MakeClient();
  LogCapture log;
  const RecordingRequestCallbacks::End end = GetOnce(client, peer.Url("/folded"));
  EXPECT_EQ(end.state, HttpRequestState::Failed);
  // The refused line makes the header callback report failure, and the message told to the caller
  // is libcurl's own text for that.
  EXPECT_EQ(end.message, L"Failed writing header");
  EXPECT_TRUE(log.Contains(
      L"HttpRequestImpl::CurlHeaderCallback(): header folding not supported in header line: ' folded'", kError));
  EXPECT_TRUE(log.Contains(L"HttpRequestImpl::CurlFinished(): curl request failed: ", kError));
}

TEST_F(HttpRequestTest, FieldsAreToldOnceBeforeTheBodyAtTheEndWithoutOneAndNeverForAFailedAttempt) {
  struct Case {
    const char* name;
    HttpPeerAnswer answer;
    HttpRequestState state;
    std::vector<std::string> events;
  };
  // The first body piece triggers the telling of the fields. With a 204 there is no such piece, so
  // they are told at the successful end. In the failed case the status line and fields did arrive,
  // yet "headers" is missing, because neither trigger came.
  const std::vector<Case> cases = {
      {"body", HttpPeerAnswer::Status(200, "abc"), HttpRequestState::Finished,
       {"headers", "body", "finished", "returned"}},
      {"no content", HttpPeerAnswer::Status(204), HttpRequestState::Finished, {"headers", "finished", "returned"}},
      // The block is complete, the body never comes.
      {"failed", BrokenInTheBody(), HttpRequestState::Failed,
       {"finished", "returned"}},
  };
  HttpServerPeer peer(block_);
  HttpClient client = MakeClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One answer is queued for each case, and each case is waited for before the next, so answers
    // and requests stay paired on the shared peer and client.
    peer.Script(c.answer);
    HttpRequest request = client.CreateRequest();
    RecordingRequestCallbacks recorder;
    recorder.Observe(request);
    request.Get(peer.Url("/told"), recorder.Callbacks());
    ASSERT_TRUE(recorder.WaitForEnds(1));
    recorder.Forget();
    EXPECT_EQ(recorder.Ends().at(0).state, c.state);
    EXPECT_EQ(recorder.Events(), c.events);
  }
}

TEST_F(HttpRequestTest, AResponseHeaderBlockPastItsBoundsEndsTheAttemptFailed) {
  // Builds `count` lines that all carry the same name, so repeated fields are counted one by one
  // and not merged. `fields(2, 1)` gives "X-N: v" twice, each with its line end.
  const auto fields = [](int count, std::size_t valueLength) {
    std::string block;
    for (int i = 0; i < count; ++i) block += "X-N: " + std::string(valueLength, 'v') + "\r\n";
    return block;
  };
  struct Case {
    const char* name;
    std::string answer;
    HttpRequestState state;
    std::size_t stored;
  };
  // Each failing case passes one bound and stays under the other. 257 one-letter values are too
  // many fields but only about 1 KB. Seven values of 10,000 letters are few fields but 70,000
  // bytes, more than 64 KiB (65,536).
  const std::vector<Case> cases = {
      {"257 fields", "HTTP/1.1 200 OK\r\n" + fields(257, 1) + "Content-Length: 0\r\n\r\n", HttpRequestState::Failed, 0},
      {"70,000 bytes", "HTTP/1.1 200 OK\r\n" + fields(7, 10000) + "Content-Length: 0\r\n\r\n",
       HttpRequestState::Failed, 0},
      // Counted per block: an interim block's fields do not count against the final one's.
      {"two blocks of 200", "HTTP/1.1 100 Continue\r\n" + fields(200, 1) + "\r\nHTTP/1.1 200 OK\r\n" + fields(200, 1) +
                                "Content-Length: 0\r\n\r\n",
       HttpRequestState::Finished, 200},
  };
  HttpServerPeer peer(block_);
  HttpClient client = MakeClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so the line logged by a refused block cannot satisfy the
    // check of the next one.
    LogCapture log;
    peer.Script(Raw(c.answer));
    HttpRequest request = client.CreateRequest();
    RecordingRequestCallbacks recorder;
    request.Get(peer.Url("/many"), recorder.Callbacks());
    ASSERT_TRUE(recorder.WaitForEnds(1));
    EXPECT_EQ(request.GetState(), c.state);
    // Compares two truths: the line must be there for a failed case and must be absent for a
    // finished one.
    EXPECT_EQ(log.Contains(L"HttpRequestImpl::CurlHeaderCallback(): response header block too large", kError),
              c.state == HttpRequestState::Failed);
    // 200 and not 400: the fields of the interim block were dropped when the final one began.
    // Counted together they would also have passed the 256 that one block may hold.
    if (c.state == HttpRequestState::Finished) EXPECT_EQ(request.GetResponseHeader("x-n").size(), c.stored);
  }
}

// Feeds lines straight to the header handling, without a network, to find the exact line at which
// each bound takes hold. No case feeds the blank line that closes a block, so a refusal must come
// at the offending line itself.
TEST(HttpRequestHeaderRulesTest, TheBlockIsBoundedToItsLastFieldAndCountedAfreshAtEachStatusLine) {
  // One byte below the bound, because the name counts too: with the one-letter name `N` the field
  // comes to exactly the maximum.
  const std::string cap(oxhttp::HttpRequestImpl::kMaxResponseFieldBytes - 1, 'v');
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::size_t refusedAt;  // the line answered 0; lines.size() when none is
    std::size_t stored;
  };
  // 257 means two things in the first two cases. With 256 fields it is the number of lines (a
  // status line and 256 fields), so none is refused. With 257 fields there are 258 lines, and 257
  // is the index of the last one, which is refused while the 256 before it stay stored.
  std::vector<Case> cases = {
      {"256 fields", {}, 257, 256},
      {"257 fields", {}, 257, 256},
      {"64 KiB", {"HTTP/1.1 200 OK\r\n", "N:" + cap + "\r\n"}, 2, 1},
      {"64 KiB and one byte", {"HTTP/1.1 200 OK\r\n", "N:" + cap + "\r\n", "M:\r\n"}, 2, 1},
      {"anew after a status line", {}, 514, 256},
  };
  cases[0].lines.push_back("HTTP/1.1 200 OK\r\n");
  for (int i = 0; i < 256; ++i) cases[0].lines.push_back("A: 1\r\n");
  cases[1].lines = cases[0].lines;
  cases[1].lines.push_back("B: 2\r\n");
  cases[4].lines = cases[0].lines;
  // The same 257 lines twice make 514. All are accepted, and 256 fields remain, because the second
  // status line starts the count afresh and drops the first set.
  cases[4].lines.insert(cases[4].lines.end(), cases[0].lines.begin(), cases[0].lines.end());
  cases[0].refusedAt = cases[0].lines.size();
  cases[2].refusedAt = cases[2].lines.size();
  cases[4].refusedAt = cases[4].lines.size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    HeaderBlockDriver driver;
    std::size_t refusedAt = c.lines.size();
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      // An answer of 0 is a refusal. Feeding stops there, so the stored counts below show the
      // block as the refusal left it.
      if (driver.Feed(c.lines[i]) == 0) {
        refusedAt = i;
        break;
      }
    }
    EXPECT_EQ(refusedAt, c.refusedAt);
    EXPECT_EQ(driver.StoredFields(), c.stored);
    EXPECT_LE(driver.StoredFieldBytes(), oxhttp::HttpRequestImpl::kMaxResponseFieldBytes);
    EXPECT_EQ(log.Contains(L"response header block too large", kError), refusedAt != c.lines.size());
  }
}

TEST(HttpRequestHeaderRulesTest, ValuesAreTrimmedOfClassicBlanksOnlyAndLinesAfterTheDeliveredBlockAreDropped) {
  int told = 0;
  oxhttp::HttpRequestCallbacks callbacks;
  callbacks.headersReceived = [&told] { ++told; };
  HeaderBlockDriver driver(callbacks);
  // `X-High` has a tab, which is trimmed, and the byte 0xA0, a no-break space in Latin-1, which is
  // not; the plain blanks between it and the `v` stay as well. `X-Bare:v` has neither a blank nor
  // a line end, and `:nameless` is kept under an empty name.
  for (const char* line : {"HTTP/1.1 200 OK\r\n", "X-High:\t\xA0 v \xA0\r\n", "X-Bare:v", ":nameless\r\n", "\r\n"}) {
    EXPECT_NE(driver.Feed(line), 0U) << line;
  }
  EXPECT_EQ(driver.Request().GetResponseCode(), 200);
  EXPECT_EQ(told, 0);  // told with the first body piece
  // The first body piece closes the header block for good: the fields are told here, and from now
  // on header lines are accepted without being parsed.
  driver.Body("b");
  EXPECT_EQ(told, 1);
  // Trailers and anything else after the delivered block: accepted, not kept.
  for (const char* line : {"X-Trailer: t\r\n", "HTTP/1.1 500 Oops\r\n", " folded\r\n", "\r\n"}) {
    EXPECT_NE(driver.Feed(line), 0U) << line;
  }
  // A second piece and the successful end are the other moments at which the fields could be told.
  // The count stays at 1 through both.
  driver.Body("c");
  driver.Finish(0);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(driver.Request().GetState(), HttpRequestState::Finished);
  EXPECT_THAT(driver.Request().GetResponseHeader("x-high"), ElementsAre("\xA0 v \xA0"));
  EXPECT_THAT(driver.Request().GetResponseHeader("X-Bare"), ElementsAre("v"));
  EXPECT_THAT(driver.Request().GetResponseHeader(""), ElementsAre("nameless"));
  EXPECT_THAT(driver.Request().GetResponseHeader("X-Trailer"), IsEmpty());
}

TEST(HttpRequestHeaderRulesTest, AFoldedLineOrOneWithNeitherColonNorBlankIsRefusedAndEndsTheAttemptFailed) {
  struct Case {
    std::string line;
    const wchar_t* logged;
  };
  // The log shows the line without its line end but with its leading blank: " folded\r\n" appears
  // as ' folded', and the tab of the second case is kept as it is.
  const std::vector<Case> cases = {
      {" folded\r\n", L"HttpRequestImpl::CurlHeaderCallback(): header folding not supported in header line: ' folded'"},
      {"\tfolded", L"HttpRequestImpl::CurlHeaderCallback(): header folding not supported in header line: '\tfolded'"},
      // A line end is a blank: only a line without one can have neither.
      {"NoColonNorBlank", L"HttpRequestImpl::CurlHeaderCallback(): invalid header line: 'NoColonNorBlank'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log;
    HeaderBlockDriver driver;
    // A status line and a good field come first, so the refusal is down to the line under test and
    // not to a block that had not begun.
    EXPECT_NE(driver.Feed("HTTP/1.1 200 OK\r\n"), 0U);
    EXPECT_NE(driver.Feed("X-A: 1\r\n"), 0U);
    EXPECT_EQ(driver.Feed(c.line), 0U);
    EXPECT_TRUE(log.Contains(c.logged, kError));
    // The library ends a transfer whose header callback refused a line.
    driver.Finish(CURLE_WRITE_ERROR);
    EXPECT_EQ(driver.Request().GetState(), HttpRequestState::Failed);
  }
}

// A request is good for one start. A further one reaches no server and is told to the callbacks
// passed with it, with zero counts and no retry, while the callbacks of the first start hear
// nothing more.
TEST_F(HttpRequestTest, ASecondStartOrAStartAfterACancelIsToldOnlyToItsOwnFinished) {
  HttpServerPeer peer(block_);
  HttpClient client = MakeClient();
  struct Case {
    const char* name;
    bool runFirst;  // else cancelled before any start
    const wchar_t* line;
  };
  for (const Case& c :
       {Case{"used", true,
             L"HttpRequestImpl::Enqueue: request was already cancelled (or started more than once), status = Finished"},
        Case{"cancelled", false,
             L"HttpRequestImpl::Enqueue: request was already cancelled (or started more than once), status = "
             L"Cancelled"}}) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    HttpRequest request = client.CreateRequest();
    RecordingRequestCallbacks first;
    if (c.runFirst) {
      request.Get(peer.Url("/first"), first.Callbacks());
      ASSERT_TRUE(first.WaitForEnds(1));
    } else {
      // No callbacks have been given yet, so this cancel has nobody to tell. It still uses the
      // request up, and the start below is refused with the status Cancelled.
      request.Cancel();
    }
    // Taken just before the refused start. The same number at the end shows that nothing went out
    // for it.
    const std::size_t seen = peer.Requests().size();
    RecordingRequestCallbacks second;
    request.Get(peer.Url("/second"), second.Callbacks());
    ASSERT_TRUE(second.WaitForEnds(1));
    const RecordingRequestCallbacks::End end = second.Ends().at(0);
    EXPECT_EQ(end.downloaded, 0U);
    EXPECT_EQ(end.uploaded, 0U);
    EXPECT_FALSE(end.mayRetry);
    EXPECT_EQ(end.message, L"");
    EXPECT_THAT(second.Events(), ElementsAre("finished", "returned"));
    EXPECT_EQ(first.Ends().size(), c.runFirst ? 1U : 0U);
    EXPECT_TRUE(log.Contains(c.line, kError));
    EXPECT_EQ(peer.Requests().size(), seen);
  }
}

TEST_F(HttpRequestTest, ACancelAndAStartCalledInsideFinishedRunAfterItReturned) {
  HttpServerPeer peer(block_);
  HttpClient client = MakeClient();
  HttpRequest request = client.CreateRequest();
  RecordingRequestCallbacks recorder;
  // Both starts get the same callbacks, so one recorder hears both ends and the order between them
  // can be checked.
  const HttpRequest::Callbacks callbacks = recorder.Callbacks();
  const std::string url = peer.Url("/once");
  std::optional<HttpRequestState> stateAfterCalls;
  // The lambda keeps its own handle to the request, and must be mutable because Cancel and Get are
  // called on that copy.
  recorder.OnFinished([request, callbacks, url, &stateAfterCalls]() mutable {
    request.Cancel();
    request.Get(url, callbacks);
    stateAfterCalls = request.GetState();
  });
  request.Get(url, callbacks);
  ASSERT_TRUE(recorder.WaitForEnds(2));
  recorder.OnFinished(nullptr);  // drops its handle
  // The first "returned" stands before the second "finished". Had the inner Get called back at
  // once, the two "finished" would follow each other.
  EXPECT_THAT(recorder.Events(), ElementsAre("headers", "finished", "returned", "finished", "returned"));
  // Read right after the two calls: the cancel did not turn a finished request into a cancelled
  // one, and the refused start did not set it running.
  EXPECT_EQ(stateAfterCalls, HttpRequestState::Finished);
  EXPECT_EQ(request.GetState(), HttpRequestState::Finished);
  EXPECT_EQ(recorder.Ends().at(1).downloaded, 0U);
  EXPECT_EQ(peer.Requests().size(), 1U);
}

TEST_F(HttpRequestTest, WhenTheLastHandleGoesAnUnfinishedRequestIsCancelled) {
  HttpServerPeer peer(block_);
  HttpPeerAnswer held = HttpPeerAnswer::Status(200, "late");
  held.held = true;
  peer.Script(held);
  HttpClient client = MakeClient();
  LogCapture log;
  RecordingRequestCallbacks recorder;
  {
    // The inner block ends the life of the handle while the peer still holds back its answer. The
    // recorder is not asked to observe the request here.
    HttpRequest request = client.CreateRequest();
    request.Get(peer.Url("/held"), recorder.Callbacks());
    // Without this wait the handle could go before the request had reached the peer, and the test
    // would not cover a transfer under way.
    ASSERT_TRUE(peer.WaitForHeld(1));
  }
  ASSERT_TRUE(recorder.WaitForEnds(1));
  const RecordingRequestCallbacks::End end = recorder.Ends().at(0);
  EXPECT_EQ(end.downloaded, 0U);
  EXPECT_FALSE(end.mayRetry);
  EXPECT_TRUE(log.Contains(L"HttpRequestImpl::Delete: request wasn't finished yet, cancelling", kError));
  EXPECT_THAT(recorder.Events(), ElementsAre("finished", "returned"));
  // Comes after the checks, so the held answer cannot arrive early and finish the request before
  // its cancel is seen.
  peer.Release();
}

TEST_F(HttpRequestTest, AStreamedUploadPausedByItsReadFunctionGoesOnWhenTheClientResumes) {
  HttpServerPeer peer(block_);
  HttpClient client = MakeClient();
  HttpRequest request = client.CreateRequest();
  RecordingRequestCallbacks recorder;
  BodySource source;
  // Five of the ten promised bytes, with the end left open: once they are sent the next read finds
  // nothing and pauses.
  source.Add("01234", false);
  request.PostStream(peer.Url("/paused"), recorder.Callbacks(), 10, source.Read(), source.Rewind(true));
  // Makes sure the pause has happened. If the rest were added earlier, the read function might
  // find all ten bytes and never pause.
  ASSERT_TRUE(source.WaitForPause());
  EXPECT_EQ(request.GetState(), HttpRequestState::Running);
  // The bytes come before the resume. The other way round, the resumed read could find nothing,
  // pause again and be left waiting with no further resume.
  source.Add("56789", true);
  client.ResumeRequestBodies();
  ASSERT_TRUE(recorder.WaitForEnds(1));
  EXPECT_EQ(request.GetState(), HttpRequestState::Finished);
  EXPECT_EQ(peer.Requests().at(0).body, "0123456789");
  EXPECT_EQ(recorder.Ends().at(0).uploaded, 10U);

  // Abort ends the attempt.
  HttpRequest aborted = client.CreateRequest();
  RecordingRequestCallbacks abortedRecorder;
  BodySource abortedSource;
  // Set before the start, so the very first read aborts and no byte of the body is given out.
  abortedSource.AbortNext();
  aborted.PostStream(peer.Url("/aborted"), abortedRecorder.Callbacks(), 10, abortedSource.Read(),
                     abortedSource.Rewind(true));
  ASSERT_TRUE(abortedRecorder.WaitForEnds(1));
  EXPECT_EQ(aborted.GetState(), HttpRequestState::Failed);
}

TEST_F(HttpRequestTest, AFollowedRedirectRewindsAStreamedBody) {
  struct Case {
    const char* name;
    // Three cases in one value: true rewinds, false has the function refuse, and none passes an
    // empty function to PostStream.
    std::optional<bool> rewind;  // none: no rewind function
    HttpRequestState state;
    const wchar_t* line;
  };
  const std::vector<Case> cases = {
      {"rewound", true, HttpRequestState::Finished, nullptr},
      {"refused", false, HttpRequestState::Failed, L"HttpRequestImpl::CurlRewindCallback(): rewind failed"},
      {"no function", std::nullopt, HttpRequestState::Failed,
       L"HttpRequestImpl::CurlRewindCallback(): can't rewind without rewind callback"},
  };
  HttpServerPeer peer(block_);
  HttpClient client = MakeClient();
  HttpRequest::Parameters parameters;
  parameters.maxRedirects = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // A 307 keeps the method and the body, so the POST has to be sent again from its first byte.
    // By then the read function may stand at its end, which is why the body must be rewound.
    peer.Script(HttpPeerAnswer::Redirect(307, peer.Url("/again")));
    // The peer is shared by the cases and its list of requests keeps growing, so each case counts
    // from here.
    const std::size_t before = peer.Requests().size();
    HttpRequest request = client.CreateRequest(parameters);
    RecordingRequestCallbacks recorder;
    BodySource source;
    source.Add("redirected", true);
    request.PostStream(peer.Url("/first"), recorder.Callbacks(), 10, source.Read(),
                       c.rewind ? source.Rewind(*c.rewind) : HttpRequest::Rewind());
    ASSERT_TRUE(recorder.WaitForEnds(1));
    EXPECT_EQ(request.GetState(), c.state);
    // Holds for the refused case as well: one failed rewind ends the attempt, and it is not tried
    // a second time.
    if (c.rewind) EXPECT_EQ(source.Rewinds(), 1);
    if (c.line != nullptr) EXPECT_TRUE(log.Contains(c.line, kError));
    if (c.state == HttpRequestState::Finished) {
      const std::vector<HttpPeerRequest> requests = peer.Requests();
      // The request that was redirected and the one that followed it. The second carries all ten
      // bytes of "redirected", which shows that the offset went back to 0.
      ASSERT_EQ(requests.size() - before, 2U);
      EXPECT_EQ(requests.back().requestLine, "POST /again HTTP/1.1");
      EXPECT_EQ(requests.back().body, "redirected");
    }
  }
}

// The retry rule runs on the manual clock, which moves the platform's
// monotonic clock with it (and its wall clock, which the test may set apart).
class HttpRequestRetryTest : public HttpRequestTest {
 protected:
  // The platform clock is global to the process, so the one it replaces is kept and put back in
  // TearDown. Otherwise tests that run later would see a clock that stands still.
  void SetUp() override { previous_ = oxplatform::SetClock(platform_); }
  void TearDown() override { oxplatform::SetClock(previous_); }

  // Five minutes is 300 seconds. The ages used below fall on both sides of it: 30 and 130 seconds
  // leave room for another attempt, 310 does not.
  static HttpClient::Parameters WithRetryWindow() {
    HttpClient::Parameters parameters;
    parameters.request.retryWindow = boost::posix_time::minutes(5);
    return parameters;
  }

  std::shared_ptr<oxplatform::ManualClock> platform_ = std::make_shared<oxplatform::ManualClock>();
  std::shared_ptr<const oxplatform::IClock> previous_;
};

TEST_F(HttpRequestRetryTest, WithoutARetryWindowNoOtherAttemptIsOfferedAndARetryAskedForIsIgnored) {
  HttpServerPeer peer(block_);
  peer.Script(BrokenInTheBody());
  HttpClient client = MakeClient();
  HttpRequest request = client.CreateRequest();
  RecordingRequestCallbacks recorder;
  // The recorder asks for another attempt at the first end. As none was offered, the answer must
  // change nothing: no timer, no second request.
  recorder.AnswerRetry({true});
  request.Get(peer.Url("/once"), recorder.Callbacks());
  ASSERT_TRUE(recorder.WaitForEnds(1));
  EXPECT_FALSE(recorder.Ends().at(0).mayRetry);
  EXPECT_EQ(request.GetState(), HttpRequestState::Failed);
  EXPECT_EQ(clock_->PendingWaits(), 0U);
  EXPECT_EQ(peer.Requests().size(), 1U);
}

// The pause grows with the age of the request: at 30 seconds it is 10 seconds, at 130 seconds it
// is 60. A configured delay that is negative or not a time gives the same 10 seconds as the
// default does.
TEST_F(HttpRequestRetryTest, AFailedAttemptWaitsTheDelayOfTheRequestsAgeBeforeTheNext) {
  struct Case {
    const char* name;
    boost::posix_time::time_duration age;
    boost::posix_time::time_duration retryDelay;
    boost::posix_time::time_duration delay;
  };
  const HttpClient::Parameters defaults;
  for (const Case& c : {Case{"young", boost::posix_time::seconds(30), defaults.request.retryDelay,
                             boost::posix_time::seconds(10)},
                        Case{"old", boost::posix_time::seconds(130), defaults.request.retryDelay,
                             boost::posix_time::seconds(60)},
                        // A delay that is no length of time: the default's pause, never none.
                        Case{"negative delay", boost::posix_time::seconds(30), boost::posix_time::seconds(-5),
                             boost::posix_time::seconds(10)},
                        Case{"no delay", boost::posix_time::seconds(30), boost::posix_time::not_a_date_time,
                             boost::posix_time::seconds(10)}}) {
    SCOPED_TRACE(c.name);
    HttpClient::Parameters parameters = WithRetryWindow();
    parameters.request.retryDelay = c.retryDelay;
    HttpServerPeer peer(block_);
    // Only the first attempt is scripted to break. The second gets the peer's unscripted answer
    // and finishes.
    peer.Script(BrokenInTheBody());
    HttpClient client = MakeClient(parameters);
    HttpRequest request = client.CreateRequest();
    RecordingRequestCallbacks recorder;
    recorder.Observe(request);
    recorder.AnswerRetry({true});
    // Placed between creating and starting the request, because the age counts from its creation.
    clock_->Advance(c.age);
    request.Get(peer.Url("/retried"), recorder.Callbacks());
    // Waits for the timer and not for the first end. The end is told before the wait is armed, so
    // checking straight after it could find the request not yet in WaitForRetry.
    ASSERT_TRUE(Eventually([&] { return clock_->PendingWaits() == 1; }));
    // The recorder noted this inside `finished`, when the request still showed Failed and the 200
    // of the broken attempt. The two checks on `request` below see it later: it waits, and the
    // response code is back to 0.
    const RecordingRequestCallbacks::End first = recorder.Ends().at(0);
    EXPECT_TRUE(first.mayRetry);
    EXPECT_EQ(first.state, HttpRequestState::Failed);
    EXPECT_EQ(first.responseCode, 200);
    EXPECT_EQ(request.GetState(), HttpRequestState::WaitForRetry);
    EXPECT_EQ(request.GetResponseCode(), 0);
    EXPECT_EQ(clock_->RequestedDelays().back(), c.delay);
    EXPECT_EQ(peer.Requests().size(), 1U);

    // Advancing by exactly the requested delay is enough to fire the timer.
    clock_->Advance(c.delay);
    ASSERT_TRUE(recorder.WaitForEnds(2));
    recorder.Forget();
    EXPECT_EQ(recorder.Ends().at(1).state, HttpRequestState::Finished);
    EXPECT_EQ(request.GetResponseCode(), 200);
    EXPECT_EQ(peer.Requests().size(), 2U);
  }
}

// A failure to set up is not treated like a failed transfer: although the window is open and the
// recorder asks for a retry, none is offered. The request ends HardFailed with an empty message
// and nothing reaches the peer.
TEST_F(HttpRequestRetryTest, AnAttemptThatCannotBeSetUpEndsHardFailedAndIsNeverRetried) {
  HttpServerPeer peer(block_);
  HttpClient client = MakeClient(WithRetryWindow());
  HttpRequest::Parameters refused;
  refused.maxRedirects = -2;  // the library refuses the option
  HttpRequest request = client.CreateRequest(refused);
  RecordingRequestCallbacks recorder;
  recorder.Observe(request);
  recorder.AnswerRetry({true});
  LogCapture log;
  request.Get(peer.Url("/never"), recorder.Callbacks());
  ASSERT_TRUE(recorder.WaitForEnds(1));
  recorder.Forget();
  const RecordingRequestCallbacks::End end = recorder.Ends().at(0);
  EXPECT_EQ(end.state, HttpRequestState::HardFailed);
  EXPECT_FALSE(end.mayRetry);
  EXPECT_EQ(end.message, L"");
  EXPECT_EQ(end.downloaded, 0U);
  EXPECT_TRUE(log.Contains(L"HttpRequestImpl::InternalStart: CurlEasy::Setup failed: ", kError));
  EXPECT_EQ(request.GetState(), HttpRequestState::HardFailed);
  EXPECT_EQ(clock_->PendingWaits(), 0U);
  EXPECT_THAT(peer.Requests(), IsEmpty());
}

TEST_F(HttpRequestRetryTest, TheAgeRunsOnTheMonotonicClockWhateverTheWallClockDoes) {
  struct Case {
    const char* name;
    boost::posix_time::time_duration age;
    std::int64_t wallStepMicroseconds;
    bool mayRetry;
  };
  // 3,600,000,000 microseconds, more than 32 bits hold, so the product is computed as long long
  // from its first factor on.
  const std::int64_t hour = 3600LL * 1000 * 1000;
  // Each step would turn the answer round if the age came from the wall clock. Set back, 310
  // seconds would look like 3,290 seconds before creation; set forward, 30 seconds would look like
  // 3,630 and lie past the window.
  for (const Case& c : {Case{"set back", boost::posix_time::seconds(310), -hour, false},
                        Case{"set forward", boost::posix_time::seconds(30), hour, true}}) {
    SCOPED_TRACE(c.name);
    HttpServerPeer peer(block_);
    peer.Script(BrokenInTheBody());
    HttpClient client = MakeClient(WithRetryWindow());
    HttpRequest request = client.CreateRequest();
    RecordingRequestCallbacks recorder;
    clock_->Advance(c.age);
    // Done after the request was created and before it starts, so the jump falls inside the span
    // being measured.
    platform_->SetWallTimeMicroseconds(platform_->WallTimeMicroseconds() + c.wallStepMicroseconds);
    request.Get(peer.Url("/aged"), recorder.Callbacks());
    ASSERT_TRUE(recorder.WaitForEnds(1));
    EXPECT_EQ(recorder.Ends().at(0).mayRetry, c.mayRetry);
  }
}

TEST_F(HttpRequestRetryTest, ACancelDuringTheRetryWaitEndsTheRequestAndTheTimerNeverRestartsIt) {
  HttpServerPeer peer(block_);
  peer.Script(BrokenInTheBody());
  HttpClient client = MakeClient(WithRetryWindow());
  HttpRequest request = client.CreateRequest();
  RecordingRequestCallbacks recorder;
  recorder.Observe(request);
  // The second answer asks for a retry at the cancelled end as well. It must be ignored, since
  // that end offers none.
  recorder.AnswerRetry({true, true});
  request.Get(peer.Url("/cancelled"), recorder.Callbacks());
  // The cancel has to fall within the wait itself, and a pending timer is the sign that the wait
  // has begun.
  ASSERT_TRUE(Eventually([&] { return clock_->PendingWaits() == 1; }));
  request.Cancel();
  ASSERT_TRUE(recorder.WaitForEnds(2));
  recorder.Forget();
  const RecordingRequestCallbacks::End end = recorder.Ends().at(1);
  EXPECT_EQ(end.downloaded, 0U);
  EXPECT_EQ(end.uploaded, 0U);
  EXPECT_FALSE(end.mayRetry);
  EXPECT_EQ(end.state, HttpRequestState::Cancelled);
  EXPECT_EQ(clock_->PendingWaits(), 0U);
  // Longer than the 10 and 60 second pauses of the retry rule, so a timer left behind would fire
  // here and show up as a third end or a second request.
  clock_->Advance(boost::posix_time::minutes(2));
  EXPECT_EQ(request.GetState(), HttpRequestState::Cancelled);
  EXPECT_EQ(recorder.Ends().size(), 2U);
  EXPECT_EQ(peer.Requests().size(), 1U);
}

}  // namespace
}  // namespace oxtest::http_request_test
