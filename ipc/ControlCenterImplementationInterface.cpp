/*
 * Holds the one device-management service of the process and supplies the fallback behaviour of
 * its interface. GetInstance creates the IPC implementation on first demand, while SetInstance
 * replaces whatever is held; both reach the shared pointer only under one mutex. The operations
 * defined here refuse: an implementation that does not override one reports false, an empty
 * connection or null to its caller.
 */
#include "ipc/ControlCenterImplementationInterface.h"

#include <mutex>
#include <utility>

#include "ipc/ControlCenterIPCImplementation.h"

namespace oxclientbase::DeviceManagement {

namespace {

std::mutex& ControlCenterInstanceMutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns a reference to the shared slot itself, so callers must hold ControlCenterInstanceMutex
// for as long as they use it.
std::shared_ptr<ControlCenterImplementationInterface>& ControlCenterInstance() {
  static std::shared_ptr<ControlCenterImplementationInterface> instance;
  return instance;
}

}  // namespace

std::shared_ptr<ControlCenterImplementationInterface::AccountInfo> ControlCenterImplementationInterface::NetworkSideOnly() {
  return nullptr;
}

// The reply callback is dropped without being run, so a caller that gets false here must not wait
// for a reply. The same holds for the other refusals below that take a callback.
bool ControlCenterImplementationInterface::SendPacket(std::uint32_t, const oxhelper::BCommand&, const CallbackData*,
                                                      ReplyCallback) {
  return false;
}

bool ControlCenterImplementationInterface::SendPacketWithArgument(std::uint32_t, const oxhelper::BCommand&,
                                                                  std::uint32_t, const CallbackData*, ReplyCallback) {
  return false;
}

bool ControlCenterImplementationInterface::SendPacketForAccount(std::uint32_t, const oxhelper::BCommand&,
                                                                const CallbackData&, ReplyCallback, AccountCallback) {
  return false;
}

bool ControlCenterImplementationInterface::SendCommandWithIds(const oxhelper::BCommand&, std::uint32_t, std::uint32_t,
                                                              std::uint32_t, const boost::uuids::uuid&,
                                                              ReplyCallback) {
  return false;
}

bool ControlCenterImplementationInterface::RequestWithObject(std::uint32_t, std::int32_t, std::int32_t,
                                                             const oxhelper::BCommand*, FlagCallback) {
  return false;
}

bool ControlCenterImplementationInterface::NotifyPair(std::uint32_t, std::uint32_t) { return false; }

bool ControlCenterImplementationInterface::QueryFlag(FlagCallback) { return false; }

bool ControlCenterImplementationInterface::QueryState(FlagCallback) { return false; }

bool ControlCenterImplementationInterface::NotifyPairReversed(std::uint32_t, std::uint32_t) { return false; }

boost::signals2::connection ControlCenterImplementationInterface::RegisterLocalPacketCallback(std::uint8_t,
                                                                                             std::uint8_t,
                                                                                             PacketCallback) {
  // A default-constructed connection reports itself as not connected, and disconnecting it does
  // nothing.
  return {};
}

ControlCenterImplementationInterface::PacketHandle ControlCenterImplementationInterface::RegisterPacketCallback(
    std::uint8_t, std::uint8_t, PacketCallback) {
  return nullptr;
}

std::shared_ptr<ControlCenterImplementationInterface> ControlCenterImplementationInterface::GetInstance() {
  // Held across both the check and the creation, so two threads making the first call get the same
  // object.
  std::lock_guard lock(ControlCenterInstanceMutex());
  std::shared_ptr<ControlCenterImplementationInterface>& instance = ControlCenterInstance();
  // Making it calls nothing outside: the implementation only keeps its send.
  if (!instance) instance = oxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation::Create();
  return instance;
}

// Passing null empties the slot, and the next GetInstance then creates a fresh IPC implementation.
// Callers that already hold the old instance keep it alive and go on using it.
void ControlCenterImplementationInterface::SetInstance(std::shared_ptr<ControlCenterImplementationInterface> instance) {
  // Declared outside the inner block so that it outlives the lock: a destructor that ran under the
  // mutex and called GetInstance would deadlock, as the mutex is not recursive.
  std::shared_ptr<ControlCenterImplementationInterface> previous;
  {
    std::lock_guard lock(ControlCenterInstanceMutex());
    previous = std::exchange(ControlCenterInstance(), std::move(instance));
  }
  // The previous instance goes outside the lock.
}

}  // namespace oxclientbase::DeviceManagement
