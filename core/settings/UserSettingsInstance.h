#pragma once
// The process-wide user settings of the GUI side: empty from process start
// until the application stores its user settings, and again after shutdown.
// Readers copy the pointer (Get) and do nothing when it is empty.

#include <memory>
#include <mutex>

namespace oxclientbase {
class ClientSettings;
}

class UserSettingsInstanceSlot {
 public:
  std::shared_ptr<oxclientbase::ClientSettings> Get() const;
  void Set(std::shared_ptr<oxclientbase::ClientSettings> settings);
  void Reset() { Set(nullptr); }
  explicit operator bool() const { return Get() != nullptr; }

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<oxclientbase::ClientSettings> m_settings;
};

extern UserSettingsInstanceSlot UserSettingsInstance;
