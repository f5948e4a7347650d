#pragma once
// The notices the core raises to the device's user from any thread: the
// nudge sound while the application is in front, a local notification while
// it is in the background. One object serves the process: it is remembered
// weakly, so that it lives while some caller holds it and a later caller gets
// a new one.

#include <cstdint>
#include <memory>
#include <string>

namespace oxshared {

class IPlatformNotifications {
 public:
  // The flag bit that asks for the nudge sound; no other bit is read.
  static constexpr std::int32_t kFlagSound = 2;

  virtual ~IPlatformNotifications() = default;
  virtual void Notify(const std::wstring& text, std::int32_t flags) = 0;
  // With cancelEarlier 1, every earlier local notification is withdrawn first.
  virtual void NotifyReplacing(const std::wstring& text, std::int32_t cancelEarlier, std::int32_t flags) = 0;
};

class CPlatformNotifications_iOS : public IPlatformNotifications {
 public:
  // Active with the sound flag: the bundle's "nudge.wav" plays. Background
  // (unless the application exits on suspend): one local notification with
  // the text and that sound. Inactive: nothing.
  void Notify(const std::wstring& text, std::int32_t flags) override;
  void NotifyReplacing(const std::wstring& text, std::int32_t cancelEarlier, std::int32_t flags) override;
};

// The process's notification object, made when no holder keeps one alive.
std::shared_ptr<IPlatformNotifications> GetPlatformNotifications();

}  // namespace oxshared
