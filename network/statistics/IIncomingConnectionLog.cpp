/*
 * Keeps the registered log in one process-wide slot, so that session statistics can reach it
 * without knowing which object implements it.
 */
#include "network/statistics/IIncomingConnectionLog.h"

#include <utility>

#include "transport/keepalive/ProcessWideSlot.h"

namespace oxnetwork {

void SetIncomingConnectionLog(std::shared_ptr<IIncomingConnectionLog> log) {
  oxasiolib::ProcessWideSlot<IIncomingConnectionLog>::Set(std::move(log));
}

std::shared_ptr<IIncomingConnectionLog> GetIncomingConnectionLog() {
  return oxasiolib::ProcessWideSlot<IIncomingConnectionLog>::Get();
}

}  // namespace oxnetwork
