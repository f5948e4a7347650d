/*
 * Turns the kernel's IPv4 route table into reachability flags and reports their changes on a run
 * loop. A repeating timer and one immediate block both lead to ReadAndReport, which takes the
 * injected flags if there are any, else asks the reader, and calls the callback only for a value
 * that differs from the last one recorded. A process-wide registry of weak references lets an
 * injection reach the live objects. The registry mutex and an object's own mutex are never held
 * together, and neither is held while the reader or the callback runs.
 */
#include "platform/NetworkReachability.h"

#include "platform/RunLoop.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace oxplatform {

namespace {

// Route flag of a route that is up.
constexpr unsigned long kRouteFlagUp = 0x1;
constexpr std::uint64_t kReachabilityObservation = 1;
constexpr const char* kRouteTablePath = "/proc/net/route";

std::mutex g_reachabilityRegistryMutex;
std::vector<std::weak_ptr<NetworkReachability>> g_reachabilityObjects;
std::optional<std::uint32_t> g_injectedReachabilityFlags;

// At most eight hex digits, so the value fits 32 bits and strtoul cannot overflow. Checking each
// character first also refuses what strtoul would accept, such as a sign, leading blanks or "0x".
// "0003" gives 3.
bool ParseRouteHexField(const std::string& field, unsigned long& value) {
  if (field.empty() || field.size() > 8) return false;
  for (const char c : field) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  value = std::strtoul(field.c_str(), nullptr, 16);
  return true;
}

std::optional<std::uint32_t> ReadRouteTableFile() {
  std::ifstream file(kRouteTablePath, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text(NetworkReachability::kMaxRouteTableBytes, '\0');
  // Files in /proc announce no size, so the read asks for the limit and gcount tells how much
  // came. Hitting the end early sets only eofbit and failbit, hence the test of bad() alone.
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(file.gcount()));
  return ReachabilityFlagsFromRouteTable(text);
}

}  // namespace

// One malformed route line voids the whole table, so the result is "no reading" and not a false
// "unreachable". A table with only the header line is a valid reading of 0.
std::optional<std::uint32_t> ReachabilityFlagsFromRouteTable(std::string_view text) {
  std::istringstream lines{std::string(text)};
  std::string line;
  if (!std::getline(lines, line)) return std::nullopt;
  {
    std::istringstream header(line);
    std::string first;
    if (!(header >> first) || first != "Iface") return std::nullopt;
  }
  std::uint32_t flags = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> columns;
    std::string column;
    while (columns.size() < 8 && fields >> column) columns.push_back(column);
    if (columns.empty()) continue;
    // Interface, destination, gateway, flags, reference count, use, metric, mask.
    if (columns.size() < 8) return std::nullopt;
    unsigned long destination = 0;
    unsigned long routeFlags = 0;
    unsigned long mask = 0;
    if (!ParseRouteHexField(columns[1], destination) || !ParseRouteHexField(columns[3], routeFlags) ||
        !ParseRouteHexField(columns[7], mask)) {
      return std::nullopt;
    }
    // For example destination 00000000, flags 0003 and mask 00000000 is a default route with the
    // up bit set, which gives kReachabilityFlagReachable.
    if (destination == 0 && mask == 0 && (routeFlags & kRouteFlagUp) != 0) flags |= kReachabilityFlagReachable;
  }
  return flags;
}

std::shared_ptr<NetworkReachability> NetworkReachability::CreateForDefaultRoute(Reader reader) {
  if (!reader) reader = ReadRouteTableFile;
  std::shared_ptr<NetworkReachability> object(new NetworkReachability(std::move(reader)));
  std::lock_guard lock(g_reachabilityRegistryMutex);
  // Entries of destroyed objects are dropped here, at each creation, so the registry does not grow
  // with them.
  std::erase_if(g_reachabilityObjects, [](const auto& weak) { return weak.expired(); });
  g_reachabilityObjects.push_back(object);
  return object;
}

NetworkReachability::NetworkReachability(Reader reader) : m_reader(std::move(reader)) {}

NetworkReachability::~NetworkReachability() { Unschedule(); }

std::optional<std::uint32_t> NetworkReachability::GetFlags() const { return Read(); }

void NetworkReachability::SetCallback(Callback callback) {
  Callback previous;
  std::lock_guard lock(m_mutex);
  previous = std::exchange(m_callback, std::move(callback));
}

bool NetworkReachability::ScheduleWithRunLoop(std::shared_ptr<RunLoop> loop) {
  if (!loop) loop = RunLoop::Current();
  std::weak_ptr<NetworkReachability> weak = weak_from_this();
  // The timer and the queued block hold only weak references; the loop therefore never keeps the
  // object alive, and a tick after its destruction does nothing.
  auto timer = std::make_shared<RunLoopTimer>(kPollIntervalSeconds, [weak] {
    if (const auto self = weak.lock()) self->ReadAndReport();
  });
  {
    std::lock_guard lock(m_mutex);
    if (m_loop) return false;
    m_loop = loop;
    m_timer = timer;
    // Forgetting the last value makes the first reading after each scheduling count as a change,
    // even when it equals the one reported before.
    m_lastReported.reset();
  }
  loop->AddTimer(timer);
  loop->Perform([weak] {
    if (const auto self = weak.lock()) self->ReadAndReport();
  });
  return true;
}

void NetworkReachability::Unschedule() {
  std::shared_ptr<RunLoopTimer> timer;
  std::shared_ptr<RunLoop> loop;
  {
    std::unique_lock lock(m_mutex);
    timer = std::move(m_timer);
    // With m_loop empty, a ReadAndReport that has not yet reached its check returns without a
    // report; one already past it is registered in m_calls and is waited for.
    loop = std::move(m_loop);
    m_calls.WaitForOtherThreads(lock, kReachabilityObservation);
  }
  if (timer) timer->Invalidate();
}

void NetworkReachability::InjectFlags(std::optional<std::uint32_t> flags) {
  std::vector<std::shared_ptr<NetworkReachability>> live;
  {
    std::lock_guard lock(g_reachabilityRegistryMutex);
    g_injectedReachabilityFlags = flags;
    for (const auto& weak : g_reachabilityObjects) {
      if (auto object = weak.lock()) live.push_back(std::move(object));
    }
  }
  // The strong references taken above let each object be visited after the registry mutex is
  // released, since the queued reads lock it again in Read.
  for (const auto& object : live) {
    std::shared_ptr<RunLoop> loop;
    {
      std::lock_guard lock(object->m_mutex);
      loop = object->m_loop;
    }
    if (!loop) continue;
    loop->Perform([weak = std::weak_ptr<NetworkReachability>(object)] {
      if (const auto self = weak.lock()) self->ReadAndReport();
    });
  }
}

std::optional<std::uint32_t> NetworkReachability::Read() const {
  {
    std::lock_guard lock(g_reachabilityRegistryMutex);
    if (g_injectedReachabilityFlags) return g_injectedReachabilityFlags;
  }
  return m_reader();
}

void NetworkReachability::ReadAndReport() {
  const std::optional<std::uint32_t> flags = Read();
  if (!flags) return;
  Callback callback;
  std::optional<ObserverCalls::Call> call;
  {
    std::lock_guard lock(m_mutex);
    if (!m_loop || m_lastReported == flags) return;
    // Recorded even when no callback is set, so a callback set later hears only of the next
    // change. An unreadable table returned earlier and leaves this value alone.
    m_lastReported = flags;
    callback = m_callback;
    // Registered under the same lock that checked m_loop, so Unschedule cannot slip between the
    // check and the call.
    if (callback) call.emplace(m_calls, m_mutex, kReachabilityObservation);
  }
  if (callback) callback(*flags);
  // The copy is released before the call ends, so what it holds is let go here before a waiting
  // Unschedule returns.
  callback = nullptr;
  call.reset();
}

}  // namespace oxplatform
