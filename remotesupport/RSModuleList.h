#pragma once
// The lists of module types, feature flags and run states that the two sides
// of a remote-support session exchange (one parameter each, in the element
// list form: per entry a 32-bit length and its bytes). A session has at most
// sixteen module types, so a list of more than kMaxEntries entries is wrong
// content: it is counted (the count costs no allocation and no line) and
// refused before any entry is decoded or handled, so that one large command
// cannot make a handler walk millions of entries.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace oxhelper {
class BCommand;
}

namespace oxremotesupport {

class RSModuleList {
 public:
  static constexpr std::size_t kMaxEntries = 64;

  enum class Outcome {
    Read,       // the entries are in `values` (none for a parameter of length 0)
    Missing,    // no such parameter
    Malformed,  // a length cut short or past the end, or an entry of the wrong size
    TooLong,    // more than kMaxEntries entries; `entries` says how many
  };

  template <typename T>
  struct Result {
    Outcome outcome = Outcome::Missing;
    std::size_t entries = 0;
    std::vector<T> values;

    bool IsRead() const { return outcome == Outcome::Read; }
  };

  // A list of 32-bit values (module types, run states).
  static Result<std::int32_t> ReadInt32(const oxhelper::BCommand& command, std::uint8_t id);
  // A list of 64-bit values (feature flags).
  static Result<std::int64_t> ReadInt64(const oxhelper::BCommand& command, std::uint8_t id);

  // The entries of the element list form in `length` bytes; -1 when the form is broken.
  static std::ptrdiff_t CountEntries(const std::uint8_t* bytes, std::size_t length);

  // "<handler>: module list of <entries> entries refused" (300).
  static void LogRefused(const wchar_t* handler, std::size_t entries);
  // Logs the refusal of a list that was too long; true when it was.
  template <typename T>
  static bool RefuseTooLong(const Result<T>& list, const wchar_t* handler) {
    if (list.outcome != Outcome::TooLong) return false;
    LogRefused(handler, list.entries);
    return true;
  }
};

}  // namespace oxremotesupport
