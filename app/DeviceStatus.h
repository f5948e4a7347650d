#pragma once
// What the headless program tells a person about the device: its ID, in the
// form the main screen shows it, and whether it is online, offline or
// connecting, one line for each change; and, when the keep-alive client has
// to try again, why and when.
//
// The connection shown is the one that held for kSettleTime: the network
// side passes through short-lived states (offline for a moment while it
// starts) that would only confuse. A retry shows the connection it belongs to
// first.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/DeviceIdText.h"
#include "network/keepalive/KeepAliveRetryReport.h"

namespace oxhelper {
class ISettings;
}

namespace oxapplication {

enum class DeviceConnection { Unknown, Offline, Connecting, Online };

struct DeviceState {
  std::uint32_t id = 0;  // 0 while the device has none
  DeviceConnection connection = DeviceConnection::Unknown;
};

// The state as the network side's settings and online state tell it: online
// while logged in, offline without a network or while the network side is
// offline, connecting while it goes online; unknown before the start and
// after the stop.
DeviceState ReadDeviceState(const oxhelper::ISettings& settings);

// The text of a retry: why, and when the next attempt comes (`at`, local
// time). `master` is the master's host when the device is on a custom server.
std::string DescribeKeepAliveRetry(const oxnetwork::KeepAliveRetry& retry, const std::string& master,
                                   const std::tm& at);

// The lines to print, from the states read over time.
class DeviceStatusLines {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kSettleTime{300};

  // The state read at `now`: the lines that tell what changed and held.
  std::vector<std::string> Observe(const DeviceState& state, Clock::time_point now);
  // A retry (its text): the connection it belongs to, when not shown yet, then the text.
  std::vector<std::string> Retry(const std::string& text);
  // The connection shown last.
  DeviceConnection Shown() const { return m_shown; }

 private:
  std::uint32_t m_shownId = 0;
  DeviceConnection m_shown = DeviceConnection::Unknown;
  DeviceConnection m_pending = DeviceConnection::Unknown;
  Clock::time_point m_pendingSince{};
};

}  // namespace oxapplication
