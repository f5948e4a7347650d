#pragma once
// The stream types this device supports, as the participant record of the
// device's own participant announces them: one 64-bit feature mask per stream
// type (index = stream type, 0 to 26); 0 for a type the device does not
// support, 1 for plain support, and the default screen-stream mask for the two
// screen types. It must agree with the participant model's answer of whether a
// stream type is supported; the two change together.

#include <cstdint>
#include <vector>

namespace oxhelper {

// A fresh list of kStreamTypeCount entries on every call.
std::vector<std::uint64_t> CreateStreamTypeSupportList();

}  // namespace oxhelper
