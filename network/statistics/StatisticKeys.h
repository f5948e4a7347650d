#pragma once
// The statistic keys of the network side: the numbers 0 to 128, each with its
// name, its scope (a fact about one session, or about the machine) and the
// kind of value it takes. All keys but 115 (MachineIdentifier) have a field in
// the SessionStatistics message: field key + 1 for keys 0 to 114, field key
// for keys 116 to 128.

#include <cstdint>
#include <string>
#include <variant>

namespace oxstatisticsevents {
class SessionStatistics;
}

namespace oxnetwork {

// The kind fixes the values a key accepts and the width of its parameter in
// the master report.
enum class StatisticKind : std::uint8_t {
  Bool = 0,      // 0 and 1; 1 byte
  Byte = 1,      // 0 to 255; 1 byte
  Short = 2,     // -32768 to 32767; 2 bytes
  Int = 3,       // -2147483648 to 2147483647; 4 bytes
  Long = 4,      // any 64-bit value; 8 bytes
  Text2 = 5,     // at most 2 characters; UTF-16LE with terminator
  Text1000 = 6,  // at most 1000 characters
  Text10 = 7,    // at most 10 characters
};

// The value the key's message field accepts.
enum class StatisticFieldValue : std::uint8_t { None, Unsigned, Signed, Bool, Text };

struct StatisticKey {
  const wchar_t* name;
  bool session;
  StatisticKind kind;
  StatisticFieldValue field;
};

inline constexpr std::int32_t kStatisticKeyCount = 129;
// The key without a message field.
inline constexpr std::int32_t kMachineIdentifierKey = 115;

// The key's row; null for a number outside 0 to 128.
const StatisticKey* FindStatisticKey(std::int32_t key);

// A value as the store offers it to the message: unsigned, signed, bool, or
// text as UTF-8.
using StatisticMessageValue = std::variant<std::uint64_t, std::int64_t, bool, std::string>;

enum class StatisticFieldResult {
  Set,
  NoField,      // key 115, or no key at all: nothing set
  WrongType,    // the field accepts another alternative: nothing set
  OutsideEnum,  // an enum field, the value outside its set: nothing set
};

// Sets the key's field of the message to the value (and its presence bit),
// when the value holds the alternative the field accepts and, for an enum
// field, lies in the enum's set.
StatisticFieldResult SetStatisticField(oxstatisticsevents::SessionStatistics& message, std::int32_t key,
                                       const StatisticMessageValue& value);

}  // namespace oxnetwork
