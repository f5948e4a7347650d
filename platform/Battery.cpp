/*
 * Holds one set of battery facts for the process behind one mutex. The setters store a checked
 * value whether or not monitoring is on; the switch only masks what the getters return and decides
 * whether a setter posts.
 */
#include "platform/Battery.h"

#include <mutex>

#include "platform/NotificationCenter.h"

namespace oxplatform {

namespace {

struct BatteryFacts {
  std::mutex mutex;
  bool monitoring = false;
  float level = -1.0f;
  BatteryState state = BatteryState::Unknown;
};

BatteryFacts& Facts() {
  static BatteryFacts facts;
  return facts;
}

}  // namespace

bool Battery::IsMonitoringEnabled() {
  std::lock_guard lock(Facts().mutex);
  return Facts().monitoring;
}

void Battery::SetMonitoringEnabled(bool enabled) {
  std::lock_guard lock(Facts().mutex);
  // The stored facts stay: a level of 0.5 set while this was off reads as 0.5 once it is on, with
  // no notification from the switch.
  Facts().monitoring = enabled;
}

float Battery::Level() {
  std::lock_guard lock(Facts().mutex);
  return Facts().monitoring ? Facts().level : -1.0f;
}

BatteryState Battery::State() {
  std::lock_guard lock(Facts().mutex);
  return Facts().monitoring ? Facts().state : BatteryState::Unknown;
}

void Battery::SetLevel(float level) {
  bool post = false;
  {
    std::lock_guard lock(Facts().mutex);
    Facts().level = level >= 0.0f && level <= 1.0f ? level : -1.0f;
    // Remembered so that the post can come after the unlock; an observer that calls Level() would
    // otherwise deadlock.
    post = Facts().monitoring;
  }
  if (post) NotificationCenter::DefaultCenter().PostNotification(kBatteryLevelDidChangeNotification);
}

void Battery::SetState(BatteryState state) {
  bool post = false;
  {
    std::lock_guard lock(Facts().mutex);
    // An enum class can hold a cast number such as 7, which names no state.
    const bool known = state == BatteryState::Unknown || state == BatteryState::Unplugged ||
                       state == BatteryState::Charging || state == BatteryState::Full;
    Facts().state = known ? state : BatteryState::Unknown;
    post = Facts().monitoring;
  }
  if (post) NotificationCenter::DefaultCenter().PostNotification(kBatteryStateDidChangeNotification);
}

}  // namespace oxplatform
