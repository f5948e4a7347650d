// The records the HTTP client hands between its layers: header fields and
// their two views, the description's three forms and its move, the parameter
// defaults, the states, the read answers and the wrapped body callback.
#include "http/AssignWrappedCallback.h"
#include "http/HttpClientParameters.h"
#include "http/HttpHeaders.h"
#include "http/HttpRequestDescription.h"
#include "http/HttpRequestParameters.h"
#include "http/HttpRequestState.h"
#include "http/RequestReadResponse.h"

#include <boost/asio/streambuf.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <curl/curl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::http_records_test {
namespace {

using oxhttp::HttpHeaders;
using oxhttp::HttpMethod;
using oxhttp::HttpRequestDescription;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Checks the HTTP client's plain records by building them directly, with no client, server or
// thread involved. The header tests set lookup by name against iteration, for which InOrder copies
// the fields out as pairs in the order iteration gives them. The description tests follow the body
// pointer through construction and moves, comparing addresses to tell copied bytes from shared or
// taken ones. The rest pin down values other code relies on: defaults, state numbers and names,
// read codes and the lifetime of body pieces.
std::vector<std::pair<std::string, std::string>> InOrder(const HttpHeaders& headers) {
  return {headers.begin(), headers.end()};
}

TEST(HttpHeadersTest, FieldsAreFoundInAnyLetterCaseAndKeepTheOrderTheyWereAddedIn) {
  HttpHeaders headers;
  headers.add("Content-Length", "12");
  headers.add("X-A", "1");
  headers.add("X-AB", "3");
  headers.add("x-a", "2");

  EXPECT_THAT(headers.values("content-length"), ElementsAre("12"));
  EXPECT_THAT(headers.values("X-A"), ElementsAre("1", "2"));  // not X-AB, which it begins
  EXPECT_EQ(headers.count("x-ab"), 1U);
  EXPECT_THAT(headers.values("Expect"), IsEmpty());
  // Iteration keeps the spelling each name was added with, and x-a stays last although lookup
  // groups it with X-A.
  EXPECT_THAT(InOrder(headers), ElementsAre(Pair("Content-Length", "12"), Pair("X-A", "1"), Pair("X-AB", "3"),
                                            Pair("x-a", "2")));

  // A copy keeps both views; a move leaves the source empty.
  HttpHeaders copy = headers;
  EXPECT_THAT(copy.values("x-A"), ElementsAre("1", "2"));
  EXPECT_EQ(InOrder(copy), InOrder(headers));
  HttpHeaders moved = std::move(copy);
  // Lookup must work on the object moved to, not just iteration, since both views have to move
  // together.
  EXPECT_THAT(moved.values("X-A"), ElementsAre("1", "2"));
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
}

// Names that differ only in letter case are equal because neither is less than the other, so the
// first pair is tried both ways round. X-A comes before x-ab since its upper-case form is a prefix
// of X-AB. The byte 0xC3 counts as -61, which puts it before 'A' at 65.
TEST(HttpHeadersTest, NamesOrderAsTheirUpperCaseWithAPrefixFirst) {
  struct Case {
    std::string left;
    std::string right;
    bool less;
  };
  const oxhttp::HeaderNameLess less;
  for (const Case& c : std::vector<Case>{{"Accept", "accept", false},
                                         {"accept", "Accept", false},
                                         {"X-A", "x-ab", true},
                                         {"x-ab", "X-A", false},
                                         {"", "A", true},
                                         {"A", "b", true},   // 'A' < 'B'
                                         {"_", "a", false},  // '_' (0x5F) > 'A' (0x41): only a to z change
                                         // Bytes from 0x80 compare as negative characters.
                                         {"\xC3", "A", true}}) {
    EXPECT_EQ(less(c.left, c.right), c.less) << c.left << " < " << c.right;
  }
}

TEST(HttpRequestDescriptionTest, EachFormPointsAtItsBodyAndAnEmptyBodyNeverAtNull) {
  const std::string caller = "abc";
  HttpRequestDescription get(HttpMethod::Get, "http://h/x", HttpHeaders{{"X-A", "1"}});
  EXPECT_FALSE(get.hasBody);
  EXPECT_EQ(get.url, "http://h/x");
  EXPECT_THAT(get.headers.values("x-a"), ElementsAre("1"));

  HttpRequestDescription copied(HttpMethod::Post, "u", HttpHeaders(), caller.data(), caller.size());
  EXPECT_TRUE(copied.hasBody);
  EXPECT_EQ(copied.bodyLength, 3U);
  // The pointer leads into the record's own copy, so the caller's buffer may go once the
  // constructor returns.
  EXPECT_EQ(copied.bodyData, copied.bodyCopy.data());
  EXPECT_NE(static_cast<const void*>(copied.bodyData), static_cast<const void*>(caller.data()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copied.bodyData), 3), "abc");

  // A null pointer is accepted when the length is 0. The record still counts as having a body,
  // which sets an empty POST apart from the GET above.
  HttpRequestDescription empty(HttpMethod::Post, "u", HttpHeaders(), nullptr, 0);
  EXPECT_TRUE(empty.hasBody);
  EXPECT_EQ(empty.bodyLength, 0U);
  EXPECT_NE(empty.bodyData, nullptr);

  auto buffer = std::make_shared<boost::asio::streambuf>();
  std::ostream(buffer.get()) << "xyz-body";
  // Eight bytes were written and four are consumed, so the body is the remaining "body" with a
  // length of 4.
  buffer->consume(4);  // the readable bytes start at the read position
  HttpRequestDescription shared(HttpMethod::Post, "u", HttpHeaders(), buffer);
  EXPECT_TRUE(shared.hasBody);
  EXPECT_EQ(shared.bodyLength, 4U);
  EXPECT_EQ(static_cast<const void*>(shared.bodyData), buffer->data().data());  // not copied
  EXPECT_TRUE(shared.bodyCopy.empty());

  HttpRequestDescription sharedEmpty(HttpMethod::Post, "u", HttpHeaders(), std::make_shared<boost::asio::streambuf>());
  EXPECT_TRUE(sharedEmpty.hasBody);
  EXPECT_NE(sharedEmpty.bodyData, nullptr);

  // A body handed over as a vector is taken, not copied a second time.
  std::vector<std::uint8_t> handed(4096, 0x5A);
  // Noted before the move: finding the same address in the record afterwards shows that the
  // vector's storage itself was taken over.
  const std::uint8_t* const handedBytes = handed.data();
  HttpRequestDescription taken(HttpMethod::Post, "u", HttpHeaders(), std::move(handed));
  EXPECT_TRUE(taken.hasBody);
  EXPECT_EQ(taken.bodyLength, 4096U);
  EXPECT_EQ(taken.bodyData, handedBytes);
  // An empty vector may give a null data(), so this form too has to supply another address.
  HttpRequestDescription takenEmpty(HttpMethod::Post, "u", HttpHeaders(), std::vector<std::uint8_t>());
  EXPECT_EQ(takenEmpty.bodyLength, 0U);
  EXPECT_NE(takenEmpty.bodyData, nullptr);
}

TEST(HttpRequestDescriptionTest, ABodyLongerThanItsLengthFieldIsRefused) {
  const char byte = 0;
  // 1 << 32 is 4294967296, one more than 32 bits can hold. A single byte lies behind the pointer,
  // so the length has to be refused before the body is read.
  EXPECT_THROW(HttpRequestDescription(HttpMethod::Post, "u", HttpHeaders(), &byte, std::size_t{1} << 32),
               std::length_error);
  // A missing buffer is an error, unlike an empty one, which the test before this accepts as an
  // empty body.
  EXPECT_THROW(HttpRequestDescription(HttpMethod::Post, "u", HttpHeaders(), std::shared_ptr<boost::asio::streambuf>()),
               std::invalid_argument);
}

TEST(HttpRequestDescriptionTest, AMovedCopyKeepsItsBytesAndASharedBodyStaysWhereItIs) {
  const std::string body(1000, 'b');
  HttpRequestDescription source(HttpMethod::Post, "http://h/p", HttpHeaders{{"X-A", "1"}}, body.data(), body.size());
  HttpRequestDescription moved(std::move(source));
  EXPECT_TRUE(moved.hasBody);
  // After a move the pointer has to match the new record's own copy; one still aimed at the
  // source's storage could dangle once the source goes.
  EXPECT_EQ(moved.bodyData, moved.bodyCopy.data());
  EXPECT_EQ(moved.bodyLength, 1000U);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(moved.bodyData), moved.bodyLength), body);
  // NOLINTBEGIN(bugprone-use-after-move): the moved-from state is the point
  EXPECT_FALSE(source.hasBody);
  EXPECT_TRUE(source.url.empty());
  EXPECT_TRUE(source.headers.empty());
  // NOLINTEND(bugprone-use-after-move)

  HttpRequestDescription assigned(HttpMethod::Get, "other", HttpHeaders());
  // Assigning over a GET without a body has to replace the method, the URL and the body together,
  // and the body pointer again has to match the target's own copy.
  assigned = std::move(moved);
  EXPECT_EQ(assigned.method, HttpMethod::Post);
  EXPECT_EQ(assigned.bodyData, assigned.bodyCopy.data());
  EXPECT_EQ(assigned.url, "http://h/p");

  auto buffer = std::make_shared<boost::asio::streambuf>();
  std::ostream(buffer.get()) << "shared";
  HttpRequestDescription sharing(HttpMethod::Post, "u", HttpHeaders(), buffer);
  // A shared body lies in the streambuf, which bodyOwner keeps alive. Moving the record hands over
  // that ownership and leaves the bytes where they are, so the pointer stays the same.
  const std::uint8_t* const where = sharing.bodyData;
  HttpRequestDescription movedSharing(std::move(sharing));
  EXPECT_EQ(movedSharing.bodyData, where);
  EXPECT_EQ(movedSharing.bodyOwner, buffer);
  EXPECT_EQ(movedSharing.bodyLength, 6U);
}

// The values are written out here on purpose, so that a changed default fails this test instead of
// passing unnoticed.
TEST(HttpParametersTest, DefaultsAreThoseOfTheClient) {
  using boost::posix_time::seconds;
  const oxhttp::HttpClientParameters client;
  EXPECT_EQ(client.request.retryWindow, seconds(0));  // no retries
  // The client's retry tests leave this default in place and advance their clock by the same ten
  // seconds.
  EXPECT_EQ(client.request.retryDelay, seconds(10));
  EXPECT_EQ(client.request.slowRetryDelay, seconds(60));
  EXPECT_EQ(client.request.fastRetryPeriod, seconds(120));
  EXPECT_EQ(client.request.transferTimeout, seconds(15));
  EXPECT_EQ(client.request.maxRedirects, 0);
  EXPECT_EQ(client.connectTimeout, seconds(6));
  EXPECT_EQ(client.maxRunningRequests, 2);
  EXPECT_TRUE(client.verifyPeer);
  EXPECT_FALSE(client.checkRevocation);
  EXPECT_FALSE(client.verboseLogging);
  EXPECT_FALSE(client.ipv4Only);
  EXPECT_FALSE(client.proxy.has_value());
  EXPECT_TRUE(client.caFile.empty() && client.clientCertificateFile.empty() && client.clientKeyFile.empty());
}

TEST(HttpRequestStateTest, TheLastFourStatesAreTerminalAndEveryStateHasItsName) {
  using oxhttp::HttpRequestState;
  const std::vector<std::pair<HttpRequestState, const wchar_t*>> names = {
      {HttpRequestState::Inactive, L"Inactive"}, {HttpRequestState::WaitForRetry, L"WaitForRetry"},
      {HttpRequestState::Enqueued, L"Enqueued"}, {HttpRequestState::Running, L"Running"},
      {HttpRequestState::Finished, L"Finished"}, {HttpRequestState::HardFailed, L"HardFailed"},
      {HttpRequestState::Failed, L"Failed"},     {HttpRequestState::Cancelled, L"Cancelled"}};
  for (const auto& [state, name] : names) {
    // The states count from 0, so the terminal ones are 4 to 7, Finished to Cancelled. Code that
    // compares by number breaks if a state is inserted in between.
    EXPECT_EQ(oxhttp::IsTerminalState(state), static_cast<int>(state) >= 4) << static_cast<int>(state);
    EXPECT_STREQ(oxhttp::HttpRequestStateName(state), name);
  }
  // 8 is one past the last state and -1 one before the first: a value outside the list throws
  // instead of passing for a state.
  EXPECT_THROW(oxhttp::IsTerminalState(static_cast<HttpRequestState>(8)), std::logic_error);
  EXPECT_THROW(oxhttp::HttpRequestStateName(static_cast<HttpRequestState>(-1)), std::logic_error);
}

// The library takes the number returned by a read callback as the count of bytes supplied, so 17
// stays 17. A count of 0 ends the body, while pausing and aborting have reserved values of their
// own.
TEST(RequestReadResponseTest, EachAnswerBecomesTheLibrarysReadCode) {
  using oxhttp::RequestReadResponse;
  struct Case {
    RequestReadResponse response;
    std::size_t index;
    std::size_t code;
  };
  for (const Case& c : std::vector<Case>{{RequestReadResponse(std::size_t{17}), 0, 17},
                                         {RequestReadResponse::Pause{}, 1, CURL_READFUNC_PAUSE},
                                         {RequestReadResponse::EndOfBody{}, 2, 0},
                                         {RequestReadResponse::Abort{}, 3, CURL_READFUNC_ABORT}}) {
    // The index pins the order of the alternatives, which a reordering would change even if the
    // read codes stayed right.
    EXPECT_EQ(c.response.index(), c.index);
    EXPECT_EQ(c.response.ToCurlReadCode(), c.code);
  }
}

TEST(AssignWrappedCallbackTest, EachPieceIsCopiedIntoAnArrayTheCallbackMayKeep) {
  std::vector<std::pair<std::size_t, std::shared_ptr<std::uint8_t[]>>> pieces;
  oxhttp::HttpRequestCallbacks::BodyChunk slot;
  // The wrapper turns the raw pointer the slot is called with into a shared array, which the
  // callback can keep after the call.
  oxhttp::AssignWrappedCallback(slot, [&](std::size_t length, std::shared_ptr<std::uint8_t[]> bytes) {
    pieces.emplace_back(length, std::move(bytes));
  });
  ASSERT_TRUE(slot);

  std::uint8_t buffer[] = {'a', 'b', 'c'};
  slot(buffer, 3);
  std::memset(buffer, 'x', sizeof(buffer));  // the request's buffer is reused
  // An empty piece is still passed on, with length 0 and an array that is not null.
  slot(buffer, 0);
  ASSERT_EQ(pieces.size(), 2U);
  EXPECT_EQ(pieces[0].first, 3U);
  // Still "abc" although the buffer now holds "xxx", so the bytes were copied during the call.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pieces[0].second.get()), 3), "abc");
  EXPECT_EQ(pieces[1].first, 0U);
  EXPECT_NE(pieces[1].second, nullptr);

  // Assigning null empties the slot instead of wrapping an empty callback, so a test of the slot
  // still tells whether there is one to call.
  oxhttp::AssignWrappedCallback(slot, nullptr);
  EXPECT_FALSE(slot);
}

}  // namespace
}  // namespace oxtest::http_records_test
