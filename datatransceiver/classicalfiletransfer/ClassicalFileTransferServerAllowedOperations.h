#pragma once
// What the serving side may do for one partner without asking the device
// user: one record per partner, made with its participant options and
// shared with pending questions. As made, every request runs without a
// question and the session is accepted; the transceiver disables the record
// of a partner whose session's access control does not allow file transfer.
//
// Threads: the fields are atomic (the user's answer arrives on another
// thread than the requests).

#include <atomic>
#include <cstdint>

namespace oxdatatransceiver {

class ClassicalFileTransferServerAllowedOperations {
 public:
  // Requests run without asking.
  static constexpr std::int32_t kAccessWithoutAsking = 1;
  // The device user is asked for each request.
  static constexpr std::int32_t kAccessAskEach = 4;

  std::int32_t GetAccessMode() const { return accessMode_.load(); }
  // False refuses every request.
  bool IsEnabled() const { return enabled_.load(); }
  // The device user's answer 2: later requests run without asking.
  void AllowWithoutAsking() { accessMode_.store(kAccessWithoutAsking); }

  void SetEnabled(bool enabled) { enabled_.store(enabled); }

  // Nothing in the product asks each time; tests put a record in that state.
  void SetAccessModeForTesting(std::int32_t mode) { accessMode_.store(mode); }

 private:
  std::atomic<std::int32_t> accessMode_{kAccessWithoutAsking};
  std::atomic<bool> enabled_{true};
};

}  // namespace oxdatatransceiver
