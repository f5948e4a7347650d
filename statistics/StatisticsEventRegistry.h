#pragma once
// The process-wide table of statistics event keys. A key is the four codes of
// an event (namespace, library, group, event) joined with the byte 0x1F; each
// key gets a dense id in the order in which it is first registered, and keeps
// it for the life of the process. The empty key (four empty codes) holds 0.
//
// A key is either live (an event that is reported) or burned (retired): once
// registered one way, registering it the other way throws
// StatisticsEventBurnedException.
//
// The registry is created on first use with the empty key, then the client
// event constants and the burned keys in their table order, so that these hold
// the ids 1 to 33 whichever object of the program is initialised first.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace oxhelper {

class StatisticsEventRegistry {
 public:
  static constexpr char kSeparator = '\x1F';
  // Keys come from the statistics configuration the server sends, and keys
  // are never removed: past this many a new key is not registered and gets
  // the empty key's id 0 (an event nothing enables), with a log line.
  static constexpr std::size_t kMaxKeys = 4096;

  static StatisticsEventRegistry& Instance();

  // The key of the four codes.
  static std::string MakeKey(std::string_view nameSpace, std::string_view library, std::string_view group,
                             std::string_view event);

  // The id of the key, registering it when new. Throws
  // StatisticsEventBurnedException when the key is present with the other
  // live flag; the registry is then unchanged. 0 for a new key once the
  // registry holds kMaxKeys.
  std::int32_t Register(const std::string& key, bool live);
  // Keys registered, the empty key and burned keys included.
  std::size_t Count() const;
  // Tests only: forgets every key past the first `keep` registered, whose ids
  // are then given again, so that a test that filled the registry leaves it
  // as it found it.
  void ResetForTesting(std::size_t keep);

  StatisticsEventRegistry(const StatisticsEventRegistry&) = delete;
  StatisticsEventRegistry& operator=(const StatisticsEventRegistry&) = delete;

 private:
  StatisticsEventRegistry();

  mutable std::mutex m_mutex;
  // key -> (live, id)
  std::unordered_map<std::string, std::pair<bool, std::int32_t>> m_entries;
};

// Constructing one registers the key of its four codes as burned (empty codes
// included).
class BurnedStatisticsEvent {
 public:
  BurnedStatisticsEvent(std::string_view nameSpace, std::string_view library, std::string_view group,
                        std::string_view event);
};

}  // namespace oxhelper
