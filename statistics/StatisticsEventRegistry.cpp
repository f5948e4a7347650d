/*
 * Numbers event keys through one map that holds the live flag and the id of each key. The
 * constructor seeds it before Instance returns, and later events and burned keys go through the
 * same Register call. Since an id is the map's size before insertion, nothing may remove single
 * entries.
 */
#include "statistics/StatisticsEventRegistry.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "statistics/ClientStatisticsEvent.h"

#include <boost/format.hpp>

namespace oxhelper {

StatisticsEventRegistry& StatisticsEventRegistry::Instance() {
  // Never destroyed: events may still be built while the program exits.
  static StatisticsEventRegistry* const instance = new StatisticsEventRegistry();
  return *instance;
}

// Calls Register on itself, not through Instance(), whose static is still being initialised at
// this point.
StatisticsEventRegistry::StatisticsEventRegistry() {
  m_entries.emplace(MakeKey("", "", "", ""), std::make_pair(true, 0));
  for (const auto& codes : oxclientbase::kClientStatisticsEventTable)
    Register(MakeKey("OX", codes.library, codes.group, codes.event), true);
  for (const auto& codes : oxclientbase::kBurnedStatisticsEventTable)
    Register(MakeKey("OX", codes.library, codes.group, codes.event), false);
}

// The separators keep neighbouring codes apart: "ab", "c" and "a", "bc" give different keys. Four
// empty codes give three separators, not an empty string.
std::string StatisticsEventRegistry::MakeKey(std::string_view nameSpace, std::string_view library,
                                             std::string_view group, std::string_view event) {
  std::string key;
  key.reserve(nameSpace.size() + library.size() + group.size() + event.size() + 3);
  key.append(nameSpace).push_back(kSeparator);
  key.append(library).push_back(kSeparator);
  key.append(group).push_back(kSeparator);
  key.append(event);
  return key;
}

std::int32_t StatisticsEventRegistry::Register(const std::string& key, bool live) {
  std::size_t full = 0;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found != m_entries.end()) {
      if (found->second.first != live) throw StatisticsEventBurnedException(key);
      return found->second.second;
    }
    // With only the empty key present the size is 1, so the next key gets id 1. The last id given
    // is kMaxKeys - 1, 4095. Known keys were answered above, so they keep working when the table
    // is full.
    if (m_entries.size() < kMaxKeys) {
      const auto id = static_cast<std::int32_t>(m_entries.size());
      m_entries.emplace(key, std::make_pair(live, id));
      return id;
    }
    full = m_entries.size();
  }
  // Reached only when the table is full; the mutex is already released, so logging doesn't hold up
  // other registrations.
  static const int rateKey = 0;
  LogRateLimited(300, &rateKey,
                 boost::wformat(L"StatisticsEventRegistry::Register: %1% keys registered, a new key is not") % full);
  return 0;
}

std::size_t StatisticsEventRegistry::Count() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

void StatisticsEventRegistry::ResetForTesting(std::size_t keep) {
  std::lock_guard lock(m_mutex);
  // Erasing by id leaves ids 0 to keep - 1, so the size is again the next free id. A keep of 0
  // would drop the empty key too.
  std::erase_if(m_entries, [keep](const auto& entry) { return static_cast<std::size_t>(entry.second.second) >= keep; });
}

BurnedStatisticsEvent::BurnedStatisticsEvent(std::string_view nameSpace, std::string_view library,
                                             std::string_view group, std::string_view event) {
  StatisticsEventRegistry::Instance().Register(StatisticsEventRegistry::MakeKey(nameSpace, library, group, event),
                                               false);
}

}  // namespace oxhelper
