/*
 * Hands out send windows from one list of weakly held transmitters, whose front entry is the
 * holder of the large window. Registration appends and answers with a window; unregistration
 * erases and, if the front went, passes the large window on by calling the next living
 * transmitter. A second list records the promotions being delivered, which lets that call run
 * outside the mutex while other threads can still wait for its end. The instance itself is counted
 * separately, under a process-wide mutex.
 */
#include "datatransceiver/SendAheadControl.h"

#include <boost/format.hpp>
#include <cstddef>
#include <utility>

#include "core/runtime/Logging.h"
#include "datatransceiver/ISendAheadTarget.h"

namespace oxdatatransceiver {

namespace {

// The process's instance and its users. Never destroyed: a transfer control
// that outlives static destruction still finds it.
struct ProcessInstance {
  std::mutex mutex;
  std::size_t users = 0;                       // under mutex
  std::shared_ptr<SendAheadControl> instance;  // under mutex
};

// The function-local static is initialized exactly once even when several threads make the first
// call.
ProcessInstance& ProcessSendAhead() {
  static ProcessInstance* const process = new ProcessInstance();
  return *process;
}

// The same transmitter, also when one of the two is gone already.
bool SameTransmitter(const std::weak_ptr<ISendAheadTarget>& a, const std::weak_ptr<ISendAheadTarget>& b) {
  // Compares ownership, not pointers, since lock() would give null for every expired transmitter
  // and make different ones look alike.
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::shared_ptr<SendAheadControl> SendAheadControl::Acquire() {
  ProcessInstance& process = ProcessSendAhead();
  std::lock_guard lock(process.mutex);
  if (process.users++ == 0 || !process.instance) process.instance = std::make_shared<SendAheadControl>();
  return process.instance;
}

void SendAheadControl::Release() {
  ProcessInstance& process = ProcessSendAhead();
  // Declared outside the locked block, so that if this is the final reference, the control is
  // destroyed after the process mutex is released.
  std::shared_ptr<SendAheadControl> last;
  {
    std::lock_guard lock(process.mutex);
    // An unmatched call stops here; decrementing 0 would wrap the unsigned count around.
    if (process.users == 0) return;
    if (--process.users == 0) last = std::move(process.instance);
  }
}

std::uint32_t SendAheadControl::RegisterTransmission(std::uint32_t transferId,
                                                     const std::weak_ptr<ISendAheadTarget>& transmitter) {
  bool wasEmpty = false;
  {
    std::lock_guard lock(m_mutex);
    // Read under the same lock as the append, so two simultaneous first registrations cannot both
    // get the large window. Three registrations on an empty list yield 100, 10 and 10.
    wasEmpty = m_transmissions.empty();
    m_transmissions.push_back(transmitter);
  }
  if (!wasEmpty) {
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogFormatted(
          boost::wformat(L"SendAheadControl::RegisterTransmission: [%1%] with standard sendahead") % transferId, 70);
    }
    return kStandardSendAhead;
  }
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(
        boost::wformat(L"SendAheadControl::RegisterTransmission: [%1%] with maximum sendahead") % transferId, 70);
  }
  return kMaximumSendAhead;
}

void SendAheadControl::UnregisterTransmission(std::uint32_t transferId,
                                              const std::weak_ptr<ISendAheadTarget>& transmitter) {
  bool removed = false;
  std::shared_ptr<ISendAheadTarget> promoted;
  std::list<Promotion>::iterator promotion;
  {
    std::unique_lock lock(m_mutex);
    // A promotion of this transmitter that another thread is telling it
    // ends first; the promoting thread itself may unregister from within.
    const auto beingPromoted = [&] {
      for (const Promotion& running : m_promotions) {
        // The thread check keeps a transmitter that unregisters from inside SetSendAheadPackages
        // from waiting for its own call to finish.
        if (running.thread != std::this_thread::get_id() && SameTransmitter(running.transmitter, transmitter))
          return true;
      }
      return false;
    };
    m_promoted.wait(lock, [&] { return !beingPromoted(); });

    // Must be determined before the erasing loop, which changes the front.
    const bool wasFirst = !m_transmissions.empty() && SameTransmitter(m_transmissions.front(), transmitter);
    for (auto it = m_transmissions.begin(); it != m_transmissions.end();) {
      if (SameTransmitter(*it, transmitter)) {
        it = m_transmissions.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
    if (wasFirst) {
      // Expired entries at the front are dropped until one can be locked. With A, B, C registered
      // and B expired, unregistering A removes B as well and promotes C, which stays in the list
      // as its new front.
      while (!m_transmissions.empty() && !promoted) {
        promoted = m_transmissions.front().lock();
        if (!promoted) m_transmissions.pop_front();
      }
      // Recorded before the mutex is released, so an unregistration of the same transmitter from
      // another thread cannot slip in between the choice and the call. The list iterator stays
      // valid while other promotions come and go.
      if (promoted) promotion = m_promotions.insert(m_promotions.end(), {promoted, std::this_thread::get_id()});
    }
  }
  if (removed && oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"SendAheadControl::UnregisterTransmission: [%1%]") % transferId, 70);
  }
  if (!promoted) return;
  // The promotion ends however the call ends.
  struct EndPromotion {
    SendAheadControl& control;
    std::list<Promotion>::iterator promotion;
    ~EndPromotion() {
      {
        std::lock_guard lock(control.m_mutex);
        control.m_promotions.erase(promotion);
      }
      control.m_promoted.notify_all();
    }
  } end{*this, promotion};
  // The strong reference keeps the transmitter alive during the call. It is released after the
  // EndPromotion object is destroyed, so the promotion is already off the list if the transmitter
  // dies with it.
  promoted->SetSendAheadPackages(kMaximumSendAhead);
}

}  // namespace oxdatatransceiver
