#pragma once
// What one partner's session holds, in one budget: the legacy channel's
// reorder buffer and its half-read commands, the commands held while the
// second negotiation version runs, the OX commands held for the direction
// change, the data streams' waiting packets (caches and the anticipation
// table), their parsers' half-read commands, their send queues, and the
// memory of the stream IDs used under the session's key, the meeting's
// encrypted data held while its key is checked, and the legacy channel's sent
// packets kept until the partner acknowledges them. Each holder states
// what it holds now (Hold) or how much that changed (Change, for holders
// whose parts are kept on several threads); past the limit, counted over all
// of them, the holder that passed it ends the session (a cap per structure
// would let a partner fill every structure to its cap at once).
//
// Any thread: every count is atomic, nothing is called out.

#include <array>
#include <atomic>
#include <cstdint>

namespace oxnetwork {

class SessionByteBudget {
 public:
  enum Holder : std::size_t {
    kLegacyReorderBuffer,
    kLegacyParsers,
    kHeldNegotiationCommands,
    kHeldOXCommands,
    kStreamCaches,
    kStreamParsers,
    kStreamSendQueues,
    kStreamIds,
    kHeldDirectedData,
    kLegacySendQueue,
    kHolders
  };
  static constexpr std::uint64_t kDefaultLimit = std::uint64_t{64} << 20;

  explicit SessionByteBudget(std::uint64_t limit = kDefaultLimit) : m_limit(limit) {}
  SessionByteBudget(const SessionByteBudget&) = delete;
  SessionByteBudget& operator=(const SessionByteBudget&) = delete;

  // Sets what the holder keeps now; false when the session then holds more
  // than the limit.
  bool Hold(Holder holder, std::uint64_t bytes);
  // Adds `delta` (negative: releases) to what the holder keeps; false when
  // the session then holds more than the limit. The holder's running total
  // is the sum of its changes, so every part it adds is released once.
  bool Change(Holder holder, std::int64_t delta);
  std::uint64_t Held(Holder holder) const { return m_held[holder].load(); }
  std::uint64_t Total() const;
  // The most the session held at once so far.
  std::uint64_t Peak() const { return m_peak.load(); }
  std::uint64_t Limit() const { return m_limit.load(); }
  void SetLimit(std::uint64_t limit) { m_limit = limit; }

 private:
  // After a change: records the peak; false when past the limit.
  bool Charged();

  std::array<std::atomic<std::uint64_t>, kHolders> m_held{};
  std::atomic<std::uint64_t> m_peak{0};
  std::atomic<std::uint64_t> m_limit;
};

}  // namespace oxnetwork
