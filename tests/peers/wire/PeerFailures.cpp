/*
 * Holds one process-wide pair of callbacks behind a mutex. Setting swaps both together; reporting
 * and querying copy one out under the lock and call the copy after releasing it, so a callback may
 * itself use these functions.
 */
#include "tests/peers/wire/PeerFailures.h"

#include <iostream>
#include <mutex>
#include <utility>

namespace oxtest::peers {
namespace {

struct PeerFailureHandlers {
  std::mutex mutex;
  PeerFailureReporter report;
  PeerRunFailedQuery failed;
};

PeerFailureHandlers& PeerFailureSlots() {
  // Never deleted, so peers can still report while static objects are being destroyed.
  static auto* handlers = new PeerFailureHandlers();
  return *handlers;
}

}  // namespace

void SetPeerFailureHandlers(PeerFailureReporter report, PeerRunFailedQuery failed) {
  PeerFailureHandlers& handlers = PeerFailureSlots();
  // Declared before the lock, hence destroyed after it: the old callbacks' captures are released
  // with the mutex free.
  PeerFailureReporter oldReport;
  PeerRunFailedQuery oldFailed;
  std::lock_guard lock(handlers.mutex);
  oldReport = std::exchange(handlers.report, std::move(report));
  oldFailed = std::exchange(handlers.failed, std::move(failed));
}

void ReportPeerFailure(const std::string& message) {
  PeerFailureReporter report;
  {
    PeerFailureHandlers& handlers = PeerFailureSlots();
    std::lock_guard lock(handlers.mutex);
    report = handlers.report;
  }
  if (report) {
    report(message);
  } else {
    std::cerr << "peer failure: " << message << std::endl;
  }
}

bool PeerRunFailed() {
  PeerRunFailedQuery failed;
  {
    PeerFailureHandlers& handlers = PeerFailureSlots();
    std::lock_guard lock(handlers.mutex);
    failed = handlers.failed;
  }
  return failed && failed();
}

}  // namespace oxtest::peers
