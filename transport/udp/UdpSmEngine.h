#pragma once
// The engine of the UDP set-up state machines: parallel regions, each with
// one active state, offered every event in region order. An event raised
// while another is processed waits in a queue and runs afterwards, strictly
// in the order raised; after a handled event the engine raises the
// completion event (behind what the actions raised) so that rows without an
// event can fire. A row may defer its event: it waits in the deferred queue
// (at most kMaxDeferred events; more are dropped with a line) and is tried
// again after the next event. Once a region is in a terminate state every
// event is dropped. An action that throws a standard exception becomes a
// FatalError with the creator's prefix.
//
// Every line goes through Log: "UDP: text: (state part)", where the state
// part lists the active states' type names joined with "|" when the log level
// is 70 or lower, and reads "*" otherwise (it is built only when the line is
// written). Everything runs on the connection's strand.

#include "transport/udp/UdpSmEvents.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace oxasiolib::oxudpsm {

enum class Outcome { None, Handled, Refused, Deferred };

class Region {
 public:
  virtual ~Region();
  virtual const std::type_info& ActiveState() const = 0;
  virtual bool IsTerminated() const { return false; }
  // Runs the active state's row for the event, if any.
  virtual Outcome Offer(const Event& event) = 0;
  // The active state's exit action (Stop).
  virtual void ExitActive(const Event& event) { (void)event; }
  // Back to the initial state; no entry action runs.
  virtual void Reset() = 0;
};

class Engine {
 public:
  static constexpr std::size_t kMaxDeferred = 32;

  explicit Engine(std::wstring exceptionPrefix);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // In region order; the engine does not own them.
  void AddRegion(Region* region) { m_regions.push_back(region); }
  // Runs when an action threw, before the FatalError is raised.
  void SetExceptionHook(std::function<void()> hook) { m_exceptionHook = std::move(hook); }
  void ResetRegions();

  void Raise(const Event& event);
  // The line "UDP: text[: ](state part)" at the level, when that level is logged.
  void Log(const std::wstring& text, int level) const;
  // Runs every region's exit action with the event, in region order, and
  // empties the deferred queue.
  void Stop(const Event& event);

  bool IsTerminated() const;
  std::size_t GetDeferredCount() const { return m_deferred.size(); }

 private:
  struct Deferred {
    std::unique_ptr<Event> event;
    bool tried = true;
  };
  void Process(std::unique_ptr<Event> event);
  void Defer(const Event& event);
  std::wstring StatePart() const;

  const std::wstring m_exceptionPrefix;
  std::vector<Region*> m_regions;
  std::deque<std::unique_ptr<Event>> m_queue;
  std::deque<Deferred> m_deferred;
  bool m_processing = false;
  std::function<void()> m_exceptionHook;
};

// The platform's name of a type, widened.
std::wstring TypeName(const std::type_info& type);

}  // namespace oxasiolib::oxudpsm
