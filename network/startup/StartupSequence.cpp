#include "network/startup/StartupSequence.h"

#include "core/runtime/Logging.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace oxnetwork {

namespace {

using Request = StartupSequence::Request;

bool IsNetworkRequest(Request request) {
  return request == Request::Online || request == Request::Offline || request == Request::Stopped;
}

bool IsOn(Request request) { return request == Request::Online || request == Request::StartKeepAlive; }

// Whether `request` may be moved before `waiting`, a request of the other kind,
// without changing what the two leave behind. The keep-alive requests never
// change the online state, and going offline stops the client whatever came
// before; only going online starts the client, so a stop must stay behind it.
bool MayPass(Request request, Request waiting) {
  return !(request == Request::StopKeepAlive && waiting == Request::Online);
}

}  // namespace

StartupSequence::StartupSequence(Runner runner) : m_runner(std::move(runner)), m_worker([this] { Run(); }) {}

StartupSequence::~StartupSequence() {
  {
    std::lock_guard lock(m_mutex);
    m_ending = true;
    m_waiting.clear();
  }
  m_changed.notify_all();
  m_worker.join();
}

const wchar_t* StartupSequence::NameOf(Request request) {
  switch (request) {
    case Request::Online:
      return L"Online";
    case Request::Offline:
    case Request::Stopped:
      return L"Offline";
    case Request::StartKeepAlive:
      return L"StartKeepAlive";
    case Request::StopKeepAlive:
      return L"StopKeepAlive";
  }
  return L"?";
}

void StartupSequence::Insert(std::deque<Entry>& waiting, Entry entry) {
  const Request request = entry.request;
  std::size_t at = waiting.size();
  for (;;) {
    // The last waiting request of the same kind that this one may reach.
    std::size_t back = at;
    bool found = false;
    while (back > 0) {
      const Request before = waiting[back - 1].request;
      if (IsNetworkRequest(before) == IsNetworkRequest(request)) {
        found = true;
        break;
      }
      if (!MayPass(request, before)) break;
      --back;
    }
    if (!found) break;
    Entry& earlier = waiting[back - 1];
    if (!IsOn(earlier.request) && IsOn(request)) break;  // a restart: both stay
    if (IsOn(earlier.request) == IsOn(request)) {
      // The same again (or offline and stopped): the earlier one takes it in.
      if (request == Request::Stopped) earlier.request = Request::Stopped;
      earlier.firstTicket = std::min(earlier.firstTicket, entry.firstTicket);
      return;
    }
    // "On" then "off": the "off" takes the "on"'s place and looks further back.
    entry.firstTicket = std::min(entry.firstTicket, earlier.firstTicket);
    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(back - 1));
    at = back - 1;
  }
  waiting.insert(waiting.begin() + static_cast<std::ptrdiff_t>(at), entry);
}

std::uint64_t StartupSequence::Queue(Request request) {
  std::lock_guard lock(m_mutex);
  const std::uint64_t ticket = ++m_lastTicket;
  Insert(m_waiting, Entry{request, ticket});
  // A request taken out may let two others meet: settle until none does.
  for (;;) {
    std::deque<Entry> settled;
    for (const Entry& entry : m_waiting) Insert(settled, entry);
    if (settled.size() == m_waiting.size()) break;
    m_waiting.swap(settled);
  }
  m_changed.notify_all();
  return ticket;
}

bool StartupSequence::DoneLocked(std::uint64_t ticket) const {
  if (m_running && m_running->firstTicket <= ticket) return false;
  return std::none_of(m_waiting.begin(), m_waiting.end(),
                      [ticket](const Entry& entry) { return entry.firstTicket <= ticket; });
}

void StartupSequence::WaitFor(std::uint64_t ticket) {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_ending || DoneLocked(ticket); });
}

void StartupSequence::WaitForAll() {
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(m_mutex);
    ticket = m_lastTicket;
  }
  WaitFor(ticket);
}

std::vector<StartupSequence::Request> StartupSequence::Waiting() const {
  std::lock_guard lock(m_mutex);
  std::vector<Request> requests;
  for (const Entry& entry : m_waiting) requests.push_back(entry.request);
  return requests;
}

void StartupSequence::Run() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return m_ending || !m_waiting.empty(); });
    if (m_ending) return;
    m_running = m_waiting.front();
    m_waiting.pop_front();
    const Request request = m_running->request;
    lock.unlock();
    try {
      m_runner(request);
    } catch (const std::exception& e) {
      oxhelper::LogException(std::wstring(L"NetworkStartup: transition ") + NameOf(request), e);
    }
    lock.lock();
    m_running.reset();
    m_changed.notify_all();
  }
}

}  // namespace oxnetwork
