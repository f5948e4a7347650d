#include "core/settings/ClientSettingsInstance.h"

#include <mutex>
#include <utility>

#include "core/settings/ClientSettings.h"

namespace oxclientbase {
namespace {

std::mutex& InstanceMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<ClientSettings>& Instance() {
  static std::shared_ptr<ClientSettings> instance;
  return instance;
}

}  // namespace

std::shared_ptr<ClientSettings> GetClientSettingsInstance() {
  std::lock_guard lock(InstanceMutex());
  return Instance();
}

void SetClientSettingsInstance(std::shared_ptr<ClientSettings> settings) {
  std::shared_ptr<ClientSettings> previous;
  {
    std::lock_guard lock(InstanceMutex());
    previous = std::exchange(Instance(), std::move(settings));
  }
  // The earlier object, if this was its last owner, goes outside the lock.
}

}  // namespace oxclientbase
