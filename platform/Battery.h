#pragma once
// The device's battery as the phone reports it: a charge level from 0.0 to
// 1.0 (-1.0 when unknown), a state (unknown, unplugged, charging, full) and
// the monitoring switch. While monitoring is off the battery reads as
// unknown (-1.0, BatteryState::Unknown) and posts nothing, as on the phone.
//
// Linux gives the stand-in no battery of its own: its level and state are
// what was last set (unknown at start). Each setter stores the value and,
// while monitoring is on, posts its notification on the default centre,
// changed or not: "UIDeviceBatteryLevelDidChangeNotification" for the
// level, "UIDeviceBatteryStateDidChangeNotification" for the state.
//
// Any thread; the notification is posted on the setter's thread, after the
// battery's lock is released.
namespace oxplatform {

enum class BatteryState { Unknown = 0, Unplugged = 1, Charging = 2, Full = 3 };

inline constexpr char kBatteryLevelDidChangeNotification[] = "UIDeviceBatteryLevelDidChangeNotification";
inline constexpr char kBatteryStateDidChangeNotification[] = "UIDeviceBatteryStateDidChangeNotification";

class Battery {
 public:
  static bool IsMonitoringEnabled();
  static void SetMonitoringEnabled(bool enabled);

  // -1.0 when unknown or while monitoring is off.
  static float Level();
  // Unknown while monitoring is off.
  static BatteryState State();

  // A level outside 0.0 to 1.0 (NaN too) is stored as unknown (-1.0).
  static void SetLevel(float level);
  // A value that names no state is stored as unknown.
  static void SetState(BatteryState state);
};

}  // namespace oxplatform
