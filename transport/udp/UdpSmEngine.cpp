/*
 * Runs each event to its end before the next one starts. Raise either enters the loop in Process
 * or, when an action raises from inside that loop, only queues a copy; m_processing tells the two
 * cases apart. Process offers the event to the regions in turn and combines their outcomes into
 * handled or not handled. That verdict decides whether a Completion follows and which deferred
 * event goes back into the queue for another try.
 */
#include "transport/udp/UdpSmEngine.h"

#include "core/runtime/Logging.h"

#include <boost/format.hpp>
#include <boost/system/error_code.hpp>

#include <exception>

namespace oxasiolib::oxudpsm {

namespace {

std::wstring Widen(const char* text) {
  std::wstring wide;
  // Going through unsigned char keeps bytes above 127 positive: 0xE9 becomes 233, not -23 where
  // char is signed.
  for (const char* p = text; *p != '\0'; ++p) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
  return wide;
}

}  // namespace

std::wstring TypeName(const std::type_info& type) { return Widen(type.name()); }

Region::~Region() = default;

Engine::Engine(std::wstring exceptionPrefix) : m_exceptionPrefix(std::move(exceptionPrefix)) {}

Engine::~Engine() = default;

void Engine::ResetRegions() {
  for (Region* region : m_regions) region->Reset();
}

bool Engine::IsTerminated() const {
  for (const Region* region : m_regions) {
    if (region->IsTerminated()) return true;
  }
  return false;
}

std::wstring Engine::StatePart() const {
  if (oxhelper::GetLogLevel() > 70) return L"*";
  std::wstring part;
  for (const Region* region : m_regions) {
    if (!part.empty()) part += L"|";
    part += TypeName(region->ActiveState());
  }
  return part;
}

void Engine::Log(const std::wstring& text, int level) const {
  if (level < oxhelper::GetLogLevel()) return;
  oxhelper::LogFormatted(boost::wformat(L"UDP: %1%%2%(%3%)") % text % (text.empty() ? L"" : L": ") % StatePart(), level);
}

void Engine::Raise(const Event& event) {
  if (IsTerminated()) return;
  if (m_processing) {
    m_queue.push_back(event.Clone());
    return;
  }
  Process(event.Clone());
}

void Engine::Defer(const Event& event) {
  if (m_deferred.size() >= kMaxDeferred) {
    Log(L"deferred queue full, " + TypeName(typeid(event)) + L" dropped", 200);
    return;
  }
  // Marked as tried because it was offered just now; otherwise the search in Process would queue
  // it again at once and the loop would not end.
  m_deferred.push_back({event.Clone(), true});
}

void Engine::Process(std::unique_ptr<Event> first) {
  m_processing = true;
  std::unique_ptr<Event> event = std::move(first);
  while (event) {
    // Once a region has terminated, the loop still drains the queue but drops what it finds.
    if (!IsTerminated()) {
      bool anyRow = false;
      bool refusedOrDeferred = false;
      bool deferred = false;
      bool threw = false;
      try {
        for (Region* region : m_regions) {
          const Outcome outcome = region->Offer(*event);
          if (outcome != Outcome::None) anyRow = true;
          if (outcome == Outcome::Refused || outcome == Outcome::Deferred) refusedOrDeferred = true;
          if (outcome == Outcome::Deferred) deferred = true;
        }
      } catch (const std::exception& error) {
        // The throw leaves the region loop, so regions after the one that threw are not offered
        // this event.
        threw = true;
        if (m_exceptionHook) m_exceptionHook();
        m_queue.push_back(std::make_unique<FatalError>(
            boost::system::error_code(0, boost::system::system_category()), m_exceptionPrefix + Widen(error.what())));
      }
      const bool isCompletion = dynamic_cast<const Completion*>(event.get()) != nullptr;
      if (deferred && !threw) Defer(*event);
      // A Completion that matches no row is normal, so it gets no line.
      if (!anyRow && !threw && !isCompletion) {
        const Event& raised = *event;
        for (const Region* region : m_regions) {
          Log(L"no transition from state " + TypeName(region->ActiveState()) + L" on event " +
                  TypeName(typeid(raised)),
              100);
        }
      }
      // One region that refuses or defers makes the event unhandled even if another region ran a
      // row. A throw counts as handled, so a Completion is queued behind the FatalError.
      const bool handled = threw || (anyRow && !refusedOrDeferred);
      if (handled) {
        m_queue.push_back(std::make_unique<Completion>());
        // Each deferred event gets a new try after a handled event. With A and B deferred, this
        // queues the Completion, then A; if the Completion finds no row, the branch below queues
        // B. Should both defer again, they return as A, B, marked as tried, and the loop ends.
        for (Deferred& entry : m_deferred) entry.tried = false;
        if (!m_deferred.empty()) {
          m_queue.push_back(std::move(m_deferred.front().event));
          m_deferred.pop_front();
        }
      } else {
        for (auto it = m_deferred.begin(); it != m_deferred.end(); ++it) {
          if (!it->tried) {
            m_queue.push_back(std::move(it->event));
            m_deferred.erase(it);
            break;
          }
        }
      }
    }
    // Stays null when the queue is empty, which ends the loop.
    event.reset();
    if (!m_queue.empty()) {
      event = std::move(m_queue.front());
      m_queue.pop_front();
    }
  }
  m_processing = false;
}

void Engine::Stop(const Event& event) {
  for (Region* region : m_regions) region->ExitActive(event);
  m_deferred.clear();
}

}  // namespace oxasiolib::oxudpsm
