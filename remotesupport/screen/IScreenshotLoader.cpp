/*
 * Keeps the requests in a first-in, first-out queue whose front entry is the one the search is
 * meant for. LoadScreenshot appends to it, while Answered and RemoveReceiver take entries out and
 * move on to the next. Each of them decides under m_mutex, keeps the outcome in local flags and
 * calls the virtual Load or Disarm only after the lock is released, because Receiver() takes the
 * same non-recursive mutex.
 */
#include "remotesupport/screen/IScreenshotLoader.h"

#include <algorithm>

#include "core/runtime/Logging.h"

namespace oxremotesupport {

bool SameOwner(const std::weak_ptr<void>& a, const std::weak_ptr<void>& b) {
  // owner_before compares the control blocks, which outlive the object, so an expired reference
  // still matches its receiver where lock() would give only null.
  return !a.owner_before(b) && !b.owner_before(a);
}

void IScreenshotLoader::DropGoneLocked() {
  m_requests.erase(std::remove_if(m_requests.begin(), m_requests.end(),
                                  [](const std::weak_ptr<IReceiveScreenshotFromSystem>& request) {
                                    return request.expired();
                                  }),
                   m_requests.end());
}

void IScreenshotLoader::LoadScreenshot(const std::shared_ptr<IReceiveScreenshotFromSystem>& receiver) {
  if (!receiver) {
    Load();
    return;
  }
  bool oldest = false;
  {
    std::lock_guard lock(m_mutex);
    DropGoneLocked();
    const std::weak_ptr<void> asking = receiver;
    const auto waiting = std::find_if(m_requests.begin(), m_requests.end(),
                                      [&](const std::weak_ptr<IReceiveScreenshotFromSystem>& request) {
                                        return SameOwner(request, asking);
                                      });
    if (waiting == m_requests.end()) {
      // Counted after the gone receivers were dropped; a receiver already waiting never reaches
      // this check.
      if (m_requests.size() >= kMostPendingRequests) {
        oxhelper::LogText(L"IScreenshotLoader::LoadScreenshot: too many screenshot requests waiting, refused", 300);
        return;
      }
      m_requests.push_back(receiver);
    }
    // With A waiting, a request from B finds A in front and starts nothing; A asking again runs
    // Load again.
    oldest = SameOwner(m_requests.front(), asking);
  }
  if (oldest) Load();
}

void IScreenshotLoader::Answered(const std::weak_ptr<void>& receiver) {
  bool next = false;
  {
    std::lock_guard lock(m_mutex);
    // An answer for a receiver that is not in front is ignored, so it cannot use up another's
    // request.
    if (m_requests.empty() || !SameOwner(m_requests.front(), receiver)) return;
    m_requests.pop_front();
    DropGoneLocked();
    next = !m_requests.empty();
  }
  if (next) Load();
}

void IScreenshotLoader::RemoveReceiver(const std::weak_ptr<void>& receiver) {
  if (SameOwner(receiver, {})) return;  // names no one
  bool armed = false;
  bool next = false;
  {
    std::lock_guard lock(m_mutex);
    const auto found = std::find_if(m_requests.begin(), m_requests.end(),
                                    [&](const std::weak_ptr<IReceiveScreenshotFromSystem>& request) {
                                      return SameOwner(request, receiver);
                                    });
    if (found == m_requests.end()) return;
    // Must be worked out before the erase, which invalidates the iterator.
    armed = found == m_requests.begin();
    m_requests.erase(found);
    DropGoneLocked();
    next = armed && !m_requests.empty();
  }
  if (armed) Disarm(receiver);
  if (next) Load();
}

std::weak_ptr<IReceiveScreenshotFromSystem> IScreenshotLoader::Receiver() const {
  std::lock_guard lock(m_mutex);
  return m_requests.empty() ? std::weak_ptr<IReceiveScreenshotFromSystem>() : m_requests.front();
}

}  // namespace oxremotesupport
