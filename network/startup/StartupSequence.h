#pragma once
// The one sequence of the network side's transitions: going online, going
// offline (or stopped), and starting or stopping the keep-alive client run one
// at a time, in the order asked, on a single worker thread that the sequence
// owns. No request holds a thread of its own while it waits.
//
// Requests still waiting are coalesced, so that a flapping caller (the
// reachability watchdog, the hub's online state) cannot pile them up: a new
// request meets the last waiting one of its kind (network: online, offline,
// stopped; keep-alive: start, stop) unless a waiting request it must not pass
// stands between them (a keep-alive stop never passes a waiting online, which
// starts the client). Then
//   - the same request again, or offline and stopped, is one request (stopped
//     wins): the second would change nothing;
//   - an "on" request (online, start) followed by its "off" (offline or
//     stopped, stop) is replaced by the "off", which may meet the next one back;
//   - an "off" followed by an "on" stays: the two make a restart.
// A request taken out may let two others meet; they are settled again until
// none do. So at most two network requests wait (an "off" then an "on") and
// four keep-alive ones (a stop then a start on each side of a waiting
// online), and what the waiting requests leave behind is what running every
// one asked for would leave.
//
// Every request gets a ticket; WaitFor returns once the request of the ticket
// and every one asked before it has run (a coalesced request counts as run
// when the one that took it in has).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace oxnetwork {

class StartupSequence {
 public:
  enum class Request { Online, Offline, Stopped, StartKeepAlive, StopKeepAlive };
  using Runner = std::function<void(Request)>;

  // `runner` runs each request on the worker thread; an exception it throws
  // ends that request only (logged).
  explicit StartupSequence(Runner runner);
  // Lets the request running finish, drops those waiting and joins the worker.
  ~StartupSequence();
  StartupSequence(const StartupSequence&) = delete;
  StartupSequence& operator=(const StartupSequence&) = delete;

  // Queues the request, coalesced with those waiting; returns its ticket.
  std::uint64_t Queue(Request request);
  // Waits until the request of the ticket and every one before it have run.
  void WaitFor(std::uint64_t ticket);
  // Waits until everything queued so far has run.
  void WaitForAll();

  // The requests waiting, first to run first (tests).
  std::vector<Request> Waiting() const;
  // The thread that runs the requests.
  std::thread::id WorkerId() const { return m_worker.get_id(); }

  static const wchar_t* NameOf(Request request);

 private:
  struct Entry {
    Request request;
    std::uint64_t firstTicket;  // the lowest ticket this entry stands for
  };

  // Puts the entry into the waiting requests, coalesced as described above.
  static void Insert(std::deque<Entry>& waiting, Entry entry);
  void Run();
  bool DoneLocked(std::uint64_t ticket) const;

  const Runner m_runner;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Entry> m_waiting;
  std::optional<Entry> m_running;
  std::uint64_t m_lastTicket = 0;
  bool m_ending = false;
  std::thread m_worker;
};

}  // namespace oxnetwork
