#pragma once
// What one partner's session holds of what the partner sent, in one budget:
// the legacy channel's reorder buffer and its half-read commands, the
// commands held while the second negotiation version runs, and the OX
// commands held for the direction change. Each holder states what it holds
// now; past the limit, counted over all of them, the holder that passed it
// ends the session (a cap per structure would let a partner fill every
// structure to its cap at once).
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
    kHolders
  };
  static constexpr std::uint64_t kDefaultLimit = std::uint64_t{64} << 20;

  explicit SessionByteBudget(std::uint64_t limit = kDefaultLimit) : m_limit(limit) {}
  SessionByteBudget(const SessionByteBudget&) = delete;
  SessionByteBudget& operator=(const SessionByteBudget&) = delete;

  // Sets what the holder keeps now; false when the session then holds more
  // than the limit.
  bool Hold(Holder holder, std::uint64_t bytes);
  std::uint64_t Held(Holder holder) const { return m_held[holder].load(); }
  std::uint64_t Total() const;
  // The most the session held at once so far.
  std::uint64_t Peak() const { return m_peak.load(); }
  std::uint64_t Limit() const { return m_limit.load(); }
  void SetLimit(std::uint64_t limit) { m_limit = limit; }

 private:
  std::array<std::atomic<std::uint64_t>, kHolders> m_held{};
  std::atomic<std::uint64_t> m_peak{0};
  std::atomic<std::uint64_t> m_limit;
};

}  // namespace oxnetwork
