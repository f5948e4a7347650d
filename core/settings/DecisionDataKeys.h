#pragma once
// The names of the decision-data keys, as the configuration hub writes them in
// its log lines.

#include <cstdint>
#include <string>

namespace oxconfiguration {

// The name of a decision-data key number; "Invalid" for a number without a
// name (0 and every number not in use).
std::wstring GetDecisionDataKeyName(const std::uint32_t& key);

}  // namespace oxconfiguration
