/*
 * Holds the process-wide statistics sender in a function-local static, with a mutex around both
 * replacing and reading it.
 */
#include "core/bandwidth/IStatisticsEventSender.h"

#include <mutex>

namespace oxhelper {
namespace {

std::mutex& SenderMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<IStatisticsEventSender>& SenderSlot() {
  static std::shared_ptr<IStatisticsEventSender> sender;
  return sender;
}

}  // namespace

void SetStatisticsEventSender(std::shared_ptr<IStatisticsEventSender> sender) {
  std::lock_guard lock(SenderMutex());
  SenderSlot() = std::move(sender);
}

std::shared_ptr<IStatisticsEventSender> GetStatisticsEventSender() {
  std::lock_guard lock(SenderMutex());
  // Returns a shared copy, so a sender that is replaced meanwhile lives on while the caller uses
  // it.
  return SenderSlot();
}

}  // namespace oxhelper
