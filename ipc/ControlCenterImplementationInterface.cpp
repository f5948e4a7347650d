#include "ipc/ControlCenterImplementationInterface.h"

#include <mutex>
#include <utility>

namespace oxclientbase::DeviceManagement {

namespace {

std::mutex& ControlCenterInstanceMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<ControlCenterImplementationInterface>& ControlCenterInstance() {
  static std::shared_ptr<ControlCenterImplementationInterface> instance;
  return instance;
}

}  // namespace

std::shared_ptr<ControlCenterImplementationInterface> ControlCenterImplementationInterface::GetInstance() {
  std::lock_guard lock(ControlCenterInstanceMutex());
  return ControlCenterInstance();
}

void ControlCenterImplementationInterface::SetInstance(std::shared_ptr<ControlCenterImplementationInterface> instance) {
  std::shared_ptr<ControlCenterImplementationInterface> previous;
  {
    std::lock_guard lock(ControlCenterInstanceMutex());
    previous = std::exchange(ControlCenterInstance(), std::move(instance));
  }
  // The previous instance goes outside the lock.
}

}  // namespace oxclientbase::DeviceManagement
