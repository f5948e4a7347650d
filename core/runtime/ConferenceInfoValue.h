#pragma once
// The value of a conference information (its parameter 100) in the form the
// meeting code keeps.

#include <cstdint>

namespace oxhelper {

// Mode 0 gives 0, mode 2 gives 1; any other mode maps 0, 1, 2, 3 to 0, 2, 3,
// 1 and every other value (above 3, or negative) to 4.
std::int32_t MapConferenceInfoValue(std::int32_t value, std::int32_t mode);

}  // namespace oxhelper
