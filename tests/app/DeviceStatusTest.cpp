/*
 * Checks the text that tells a person how the device stands: its ID, its connection and why it
 * tries again. DeviceStatusLines is fed one state after another with the time of each, and every
 * call returns just the lines that are new. What it has shown is kept between calls, so the order
 * of the calls in a test matters. The times are made up and handed in, so nothing here waits.
 * DescribeKeepAliveRetry is checked by itself, as a plain function of its arguments.
 */
#include "app/DeviceStatus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace oxtest::device_status_test {

namespace {

using oxapplication::DeviceConnection;
using oxapplication::DeviceState;
using oxapplication::DeviceStatusLines;
using oxnetwork::KeepAliveRetry;
using Lines = std::vector<std::string>;

// The incomplete group comes last, unlike thousands grouping: 1234567890 gives "123 456 789 0",
// not "1 234 567 890".
TEST(DeviceStatus, IdIsGroupedInThreesFromTheLeft) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {7, "7"}, {123, "123"}, {1234, "123 4"}, {123456789, "123 456 789"}, {1234567890, "123 456 789 0"}};
  for (const auto& [id, text] : cases) EXPECT_EQ(oxapplication::FormatDeviceId(id), text);
}

// A connection is shown once it held for the settle time; the ID at once.
TEST(DeviceStatus, LinesTellWhatChangedAndHeld) {
  DeviceStatusLines lines;
  const auto start = DeviceStatusLines::Clock::time_point{} + std::chrono::hours(1);
  const auto settle = DeviceStatusLines::kSettleTime;
  // Offline for a moment while the network side starts: never shown.
  EXPECT_EQ(lines.Observe({0, DeviceConnection::Offline}, start), Lines{});
  EXPECT_EQ(lines.Observe({0, DeviceConnection::Connecting}, start + settle / 2), Lines{});
  // Connecting was first seen at half a settle time, so here it has held for only the other half;
  // the time spent Offline does not count for it.
  EXPECT_EQ(lines.Observe({0, DeviceConnection::Connecting}, start + settle), Lines{});
  // Now Connecting has held for exactly one settle time (3/2 - 1/2), which is enough. The new ID
  // comes out in the same call, ahead of the connection.
  EXPECT_EQ(lines.Observe({100000001, DeviceConnection::Connecting}, start + settle * 3 / 2),
            (Lines{"ID 100 000 001", "connecting"}));
  // A change starts the wait anew: Online is first seen at 2 settle times and shown at 3.
  EXPECT_EQ(lines.Observe({100000001, DeviceConnection::Online}, start + settle * 2), Lines{});
  EXPECT_EQ(lines.Observe({100000001, DeviceConnection::Online}, start + settle * 3), Lines{"online"});
  EXPECT_EQ(lines.Shown(), DeviceConnection::Online);
  // Nothing repeats; a stopped network side (unknown) shows nothing.
  EXPECT_EQ(lines.Observe({100000001, DeviceConnection::Online}, start + settle * 10), Lines{});
  EXPECT_EQ(lines.Observe({100000001, DeviceConnection::Unknown}, start + settle * 20), Lines{});
  EXPECT_EQ(lines.Observe({100000001, DeviceConnection::Unknown}, start + settle * 30), Lines{});
}

// A retry shows the connecting state it belongs to before its own line.
TEST(DeviceStatus, RetryShowsItsConnectionFirst) {
  DeviceStatusLines lines;
  const auto start = DeviceStatusLines::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(lines.Observe({0, DeviceConnection::Connecting}, start), Lines{});
  // Retry takes no time and does not wait for the settle time: the pending "connecting" is brought
  // out at once. The second call returns its own line alone.
  EXPECT_EQ(lines.Retry("why"), (Lines{"connecting", "why"}));
  EXPECT_EQ(lines.Retry("why again"), Lines{"why again"});
  // Retry counted "connecting" as shown, so observing the same state later adds nothing.
  EXPECT_EQ(lines.Observe({0, DeviceConnection::Connecting}, start + std::chrono::seconds(5)), Lines{});
}

TEST(DeviceStatus, RetryTellsWhyAndWhen) {
  std::tm at{};
  at.tm_hour = 9;
  at.tm_min = 5;
  at.tm_sec = 7;
  // Each case fills in host and port, though only the texts about the keep-alive server print
  // them; the master's address is an argument of its own.
  auto describe = [&](KeepAliveRetry::Cause cause, std::int32_t status, int seconds, const std::string& master) {
    KeepAliveRetry retry;
    retry.cause = cause;
    retry.status = status;
    retry.seconds = seconds;
    retry.host = L"127.0.59.38";
    retry.port = 5937;
    return oxapplication::DescribeKeepAliveRetry(retry, master, at);
  };
  // The time is printed as handed in, padded to two digits. The seconds are not added to it: waits
  // of 3 s and 24 s both read 09:05:07.
  EXPECT_EQ(describe(KeepAliveRetry::Cause::RegisterAnswer, 6, 3, "127.0.59.38"),
            "the master at 127.0.59.38 cannot be reached; trying again in 3 s, at 09:05:07");
  EXPECT_EQ(describe(KeepAliveRetry::Cause::LoginAnswer, 7, 3, ""),
            "the master cannot be reached; trying again in 3 s, at 09:05:07");
  EXPECT_EQ(describe(KeepAliveRetry::Cause::LoginAnswer, 3, 24, ""),
            "the master blocks this ID; trying again in 24 s, at 09:05:07");
  // For a login answer the status picks the text: 7 and 3 have their own, while 42 has none, so
  // the number itself is printed.
  EXPECT_EQ(describe(KeepAliveRetry::Cause::LoginAnswer, 42, 24, ""),
            "the master's answer to the login is not understood (status 42); trying again in 24 s, at 09:05:07");
  EXPECT_EQ(describe(KeepAliveRetry::Cause::ConnectFailed, 0, 1, ""),
            "the keep-alive server 127.0.59.38:5937 cannot be reached; trying again in 1 s, at 09:05:07");
  EXPECT_EQ(describe(KeepAliveRetry::Cause::ConnectionEnded, 0, 1, ""),
            "the connection to the keep-alive server 127.0.59.38:5937 ended; trying again in 1 s, at 09:05:07");
}

}  // namespace

}  // namespace oxtest::device_status_test
