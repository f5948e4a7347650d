/*
 * Hands out shared ownership under a mutex, so a reader's copy outlives a later Set.
 */
#include "core/settings/UserSettingsInstance.h"

#include "core/settings/ClientSettings.h"

UserSettingsInstanceSlot UserSettingsInstance;

std::shared_ptr<oxclientbase::ClientSettings> UserSettingsInstanceSlot::Get() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_settings;
}

void UserSettingsInstanceSlot::Set(std::shared_ptr<oxclientbase::ClientSettings> settings) {
  std::shared_ptr<oxclientbase::ClientSettings> previous;  // released outside the lock
  // Locals are destroyed in reverse order: the mutex is free before the old settings go, so a
  // destructor calling Get can't deadlock.
  std::lock_guard<std::mutex> lock(m_mutex);
  previous = std::move(m_settings);
  m_settings = std::move(settings);
}
