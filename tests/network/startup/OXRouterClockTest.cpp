/*
 * Drives the router clock by hand, with manual timers, a polled I/O context and a list that
 * catches its outgoing commands. A login on a resumed clock leads to a request, whose number ties
 * the answer to it through the acknowledgement table. A valid answer sets the time, serves the
 * waiting callbacks and schedules a renewal; a failed one serves them without a time and schedules
 * a retry. Handlers run only when a test polls the context, so each step is followed by Run or
 * Advance. The parser is tested separately at the end.
 */
#include "network/startup/OXRouterClock.h"

#include "core/commands/BCommand.h"
#include "core/commands/RCmdAckMap.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "platform/Clock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::ox_router_clock_test {

namespace {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;

constexpr std::int32_t kOwnId = 0x01020304;

std::string RouterClockHex(const std::uint8_t* data, std::size_t length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    if (i) out += ' ';
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

class OXRouterClockTest : public ::testing::Test {
 protected:
  // The manual platform clock and the client ID are in place before the router clock is created.
  // The ID shows up as the sender in the request bytes.
  void SetUp() override {
    previousClock_ = oxplatform::SetClock(platform_);
    settings_->SetProperty(oxhelper::GlobalSettingsKeys::ClientID, kOwnId, false, oxhelper::ChangedByLogic);
    oxnetwork::OXRouterClock::Collaborators collaborators;
    collaborators.io = &io_;
    collaborators.timers = timers_->Factory();
    collaborators.settings = settings_;
    collaborators.ackMap = ackMap_.get();
    collaborators.sender = [this](std::vector<oxhelper::CCommand>&& commands) {
      for (auto& command : commands) sent_.push_back(std::move(command));
    };
    clock_ = oxnetwork::OXRouterClock::Create(std::move(collaborators));
  }
  // The fixture gives up its clock before the table cancels the open requests, and the platform
  // clock found in SetUp is put back last for the tests that follow.
  void TearDown() override {
    clock_.reset();
    ackMap_->CancelAll();
    io_.poll();
    oxplatform::SetClock(previousClock_);
  }

  // A new clock with new collaborators (for a table of cases in one test).
  void Rebuild() {
    // Tearing down first matters: it restores the earlier platform clock, so that SetUp saves that
    // one again and not platform_. The timers come before the table, which takes its factory from
    // them. platform_ itself is kept across rebuilds.
    TearDown();
    sent_.clear();
    timers_ = oxtest::ManualClock::Create();
    ackMap_ = oxhelper::RCmdAckMap::Create(io_, timers_->Factory());
    settings_ = std::make_shared<oxclientbase::ClientSettings>(oxhelper::PropertyFlags{1, 0},
                                                               oxclientbase::ClientSettings::ConverterList{}, 0);
    SetUp();
  }
  void Run() {
    // A context whose poll runs out of work is stopped, and a stopped one runs nothing until it is
    // restarted.
    io_.restart();
    io_.poll();
  }
  void Advance(const boost::posix_time::time_duration& by) {
    timers_->Advance(by);
    Run();
  }
  void LogIn(bool loggedIn = true) {
    settings_->SetProperty(oxclientbase::ClientSettingsKeys::Is_Logged_In, loggedIn, false, oxhelper::ChangedByLogic);
  }
  // Resumes the clock, logs in and lets the first request go out.
  void StartAndRequest() {
    clock_->Resume();
    LogIn();
    // No time passes here, but the timers already due and the handlers they post get to run, which
    // sends the request.
    Advance(seconds(0));
    ASSERT_EQ(sent_.size(), 1u);
  }
  // The number is the four bytes at offset 12 of the command, copied with memcpy because the byte
  // pointer need not be aligned. An index without a command makes at() throw.
  std::uint32_t RequestNumber(std::size_t index) const {
    std::uint32_t number = 0;
    std::memcpy(&number, sent_.at(index).GetData() + 12, 4);
    return number;
  }
  // The router-time service's acknowledgement of the last request.
  void Answer(const std::wstring& text) {
    oxhelper::BCommand answer(3);
    answer.SetCommandClass(11);
    answer.AddParamString(1, text);
    // At least one request must have been sent. The table finds the waiting handler by the
    // request's number, and Run then lets the clock process the answer.
    ackMap_->RemoveAckHandler(RequestNumber(sent_.size() - 1), 15, 15, 1, answer.Serialize());
    Run();
  }

  // Members are built in the order of declaration: the table needs both the context and the
  // timers, so it has to stay below them.
  boost::asio::io_context io_;
  std::shared_ptr<oxplatform::ManualClock> platform_ = std::make_shared<oxplatform::ManualClock>();
  std::shared_ptr<const oxplatform::IClock> previousClock_;
  std::shared_ptr<oxtest::ManualClock> timers_ = oxtest::ManualClock::Create();
  std::shared_ptr<oxhelper::RCmdAckMap> ackMap_ = oxhelper::RCmdAckMap::Create(io_, timers_->Factory());
  std::shared_ptr<oxclientbase::ClientSettings> settings_ =
      std::make_shared<oxclientbase::ClientSettings>(oxhelper::PropertyFlags{1, 0},
                                                     oxclientbase::ClientSettings::ConverterList{}, 0);
  std::vector<oxhelper::CCommand> sent_;
  std::shared_ptr<oxnetwork::OXRouterClock> clock_;
};

TEST_F(OXRouterClockTest, AsksTheTimeServiceOnLoginAndKeepsTheAnswer) {
  oxtest::LogCapture log;
  clock_->Resume();
  Advance(seconds(60));
  EXPECT_TRUE(sent_.empty()) << "no request before the login";
  LogIn();
  Advance(seconds(0));
  ASSERT_EQ(sent_.size(), 1u);
  const oxhelper::CCommand& request = sent_[0];
  EXPECT_EQ(request.GetCommandType(), 60);
  // The sender 0x01020304 stands low byte first as 04 03 02 01, and 15 as 0F 00 00 00. The request
  // number at offset 12 is taken from the command itself, since the test does not fix its value.
  EXPECT_EQ(RouterClockHex(request.GetData(), request.GetLength()),
            "18 00 01 00 04 03 02 01 0F 00 00 00 " + RouterClockHex(request.GetData() + 12, 4) +
                " 08 00 00 00 0F 00 00 00 03 01 FE 01 00 00 00 0B");
  Advance(seconds(1));
  EXPECT_EQ(sent_.size(), 1u) << "one request at a time";

  Answer(L"20170102T030405");
  // Asked in the millisecond of the receipt, the clock knows the time.
  EXPECT_EQ(clock_->GetRouterTime(), time_from_string("2017-01-02 03:04:05"));
  EXPECT_TRUE(log.Contains(L"OXRouterClock: received router time: 20170102T030405", 100));
  EXPECT_TRUE(log.Contains(L"OXRouterClock Schedule next request in 43200 seconds", 100));
  // 90 seconds on from 03:04:05 is 03:05:35, without asking the service again. It is also long
  // enough for a 30-second retry to have shown up.
  Advance(seconds(90));
  EXPECT_EQ(clock_->GetRouterTime(), time_from_string("2017-01-02 03:05:35")) << "carried on the local clock";
  EXPECT_EQ(sent_.size(), 1u) << "no further request (nor the 30-second retry) with a time known";
  Advance(seconds(43200));
  EXPECT_EQ(sent_.size(), 2u) << "renewed after 12 hours";
}

TEST_F(OXRouterClockTest, FailedAnswersAreRetriedAfterTenSeconds) {
  // Each case lists the log lines it must produce. The first has the letter O in place of a digit;
  // the next two have the right shape but name 30 February and hour 24.
  const struct {
    const wchar_t* text;  // nullptr: no answer at all
    std::vector<std::pair<const wchar_t*, int>> lines;
  } cases[] = {
      {L"2017O102T030405",
       {{L"OXRouterClock::ReceviedRouterTime exception: ", 300}, {L"RecevieRouterTime received invalid time", 200}}},
      {L"20170230T030405", {{L"RecevieRouterTime received invalid time", 200}}},
      {L"20170102T240000", {{L"RecevieRouterTime received invalid time", 200}}},
      {L"", {{L"RecevieRouterTime received invalid time", 200}}},
      {nullptr, {{L"OXRouterClock::ReceiveRouterTime() error: Timeout", 300}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : L"(silence)");
    Rebuild();
    // Capturing starts after the rebuild, so the lines checked below belong to this case alone.
    oxtest::LogCapture log;
    StartAndRequest();
    // A caller waiting for the time hears of the failure: no time.
    std::vector<ptime> waiting;
    clock_->SetTimeAvailableCallback([&](const ptime& t) { waiting.push_back(t); });
    EXPECT_TRUE(waiting.empty());
    if (c.text) {
      Answer(c.text);
    } else {
      // 11 seconds leave the request open and one more makes 12, where the timeout is reported.
      Advance(seconds(11));
      EXPECT_FALSE(log.Contains(L"ReceiveRouterTime() error")) << "the answer may take 12 seconds";
      Advance(seconds(1));
    }
    for (const auto& [line, level] : c.lines) EXPECT_TRUE(log.Contains(line, level)) << std::string(line, line + std::wcslen(line));
    EXPECT_TRUE(log.Contains(L"OXRouterClock Schedule next request in 10 seconds", 100));
    EXPECT_TRUE(clock_->GetRouterTime().is_not_a_date_time());
    ASSERT_EQ(waiting.size(), 1u) << "answered by the failure";
    EXPECT_TRUE(waiting[0].is_not_a_date_time());
    Advance(seconds(10));
    EXPECT_EQ(sent_.size(), 2u) << "asked again";
  }
}

// Callers that wait while the service is silent are bounded: past the cap a
// caller is answered at once without a time, and how many were is one line.
TEST_F(OXRouterClockTest, TheWaitingListIsCapped) {
  oxtest::LogCapture log;
  StartAndRequest();
  const std::size_t cap = oxnetwork::OXRouterClock::kMaxWaitingCallbacks;
  std::size_t withTime = 0, withoutTime = 0;
  // With a cap of 256 this makes 300 calls: the first 256 wait, the other 44 are answered inside
  // the call with not_a_date_time.
  for (std::size_t i = 0; i < cap + 44; ++i) {
    clock_->SetTimeAvailableCallback([&](const ptime& t) { ++(t.is_not_a_date_time() ? withoutTime : withTime); });
  }
  EXPECT_EQ(withoutTime, 44u) << "answered at once past the cap";
  Answer(L"20170102T030405");
  EXPECT_EQ(withTime, cap);
  EXPECT_TRUE(log.Contains(L"OXRouterClock: 44 callers found the waiting list full (256) and were answered without a time",
                           300));
  std::size_t lines = 0;
  // Each match adds one, so a line logged per refused caller would give 44 here instead of 1.
  for (const auto& [level, text] : log.Lines()) lines += text.find(L"found the waiting list full") != std::wstring::npos;
  EXPECT_EQ(lines, 1u);
}

TEST_F(OXRouterClockTest, CallbacksWaitForTheFirstTimeOrTheStop) {
  StartAndRequest();
  std::vector<ptime> first, second;
  clock_->SetTimeAvailableCallback([&](const ptime& t) { first.push_back(t); });
  EXPECT_TRUE(first.empty()) << "queued while no time is known";
  Answer(L"20240229T235959.5");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], time_from_string("2024-02-29 23:59:59.500"));
  clock_->SetTimeAvailableCallback([&](const ptime& t) { second.push_back(t); });
  EXPECT_EQ(second.size(), 1u) << "a known time is handed over at once";
  // The renewal falls due after 43200 seconds and sends a second request, which the next Answer
  // belongs to. The first callback was used up by the first answer and must not run again.
  Advance(seconds(43200));
  Answer(L"20240301T000000");
  EXPECT_EQ(first.size(), 1u) << "each callback runs once";

  // Reset drops the known time, so a new callback has to wait again instead of being served at
  // once.
  clock_->Reset();
  std::vector<ptime> stopped;
  clock_->SetTimeAvailableCallback([&](const ptime& t) { stopped.push_back(t); });
  EXPECT_TRUE(stopped.empty());
  clock_->Stop();
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_TRUE(stopped[0].is_not_a_date_time()) << "a stop ends the wait without a time";
  clock_->SetTimeAvailableCallback([&](const ptime& t) { stopped.push_back(t); });
  EXPECT_EQ(stopped.size(), 2u) << "a stopped clock answers at once";
}

TEST_F(OXRouterClockTest, TheNextRequestComesBeforeTheDurationCountWraps) {
  oxtest::LogCapture log;
  StartAndRequest();
  // 40000 milliseconds before the low 32 bits of the millisecond count wrap.
  platform_->SetBootTimeNanoseconds((0xFFFFFFFFull - 40000) * 1'000'000ull);
  Answer(L"20170102T030405");
  EXPECT_TRUE(log.Contains(L"OXRouterClock Schedule next request in 40000 seconds", 100));
}

// What completes after the stop arms no timer: a late answer (whose renewal
// would wait 12 hours) or the failure that the acknowledgement table's cancel
// reports; a timer left armed would hold the I/O service's shutdown.
TEST_F(OXRouterClockTest, WhatCompletesAfterTheStopArmsNoTimer) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "late answer" : "request cancelled");
    Rebuild();
    StartAndRequest();
    // The request is still open at this point, so either branch completes it on a clock that has
    // already stopped.
    clock_->Stop();
    if (answered) {
      Answer(L"20170102T030405");
    } else {
      ackMap_->CancelAll();
      Run();
    }
    EXPECT_EQ(timers_->PendingWaits(), 0u);
    // Passes a full renewal period, so a renewal armed by the late answer would show as a second
    // request.
    Advance(seconds(43200));
    EXPECT_EQ(sent_.size(), 1u) << "nothing asked while stopped";
  }
}

TEST_F(OXRouterClockTest, ReleasedClockIgnoresLateAnswersAndTimers) {
  StartAndRequest();
  const std::uint32_t number = RequestNumber(0);
  // The request's handler is still in the table when the fixture lets go of the clock. The answer
  // must then do nothing, and the 60 seconds cover the 12-second timeout and the 10-second retry.
  clock_.reset();
  oxhelper::BCommand answer(3);
  answer.AddParamString(1, L"20170102T030405");
  ackMap_->RemoveAckHandler(number, 15, 15, 1, answer.Serialize());
  Advance(seconds(60));
  EXPECT_EQ(sent_.size(), 1u);
}

TEST(OXRouterClockParseTest, ReadsOnlyTheBasicIsoForm) {
  const struct {
    const char* text;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"20170102T030405", "2017-01-02 03:04:05"},
      {"20170102T030405.250", "2017-01-02 03:04:05.250"},
      {"20170102T030405.1234567", "2017-01-02 03:04:05.123456"},
      {"2017O102T030405", nullptr},
      {"20170102", nullptr},
      {"20170102T0304", nullptr},
      {"20170102T030405Z", nullptr},
      {"20170102T030405.", nullptr},
      {"201701020T30405", nullptr},
      {"20171302T030405", nullptr},
      {"20170102T036005", nullptr},
      {"+0170102T030405", nullptr},
  };
  // Refusal is by exception, for a wrong shape as well as for values out of range such as month 13
  // or minute 60. Digits past the sixth of a fraction are cut, not rounded: .1234567 gives
  // .123456, where rounding would give .123457.
  for (const auto& c : cases) {
    if (c.expected) {
      EXPECT_EQ(oxnetwork::OXRouterClock::ParseRouterTime(c.text), time_from_string(c.expected)) << c.text;
    } else {
      EXPECT_THROW(oxnetwork::OXRouterClock::ParseRouterTime(c.text), std::exception) << c.text;
    }
  }
}

}  // namespace

}  // namespace oxtest::ox_router_clock_test
