#pragma once
// Feature masks per stream type: the list a participant's client announces
// (entry i for stream type i) and the masks this client supports.

#include <cstdint>
#include <vector>

namespace oxhelper {

// 27 entries, one per stream type 0 to 26: 1 for the types 1 to 10 and 14 to
// 26, 0 for 0, 11, 12 and 13.
std::vector<std::uint64_t> CreateDefaultStreamFeatures();

// The feature mask this client supports for a stream type: 0 outside 1 to 26
// and for the types 4, 7, 8, 9, 13 and 24; the default screen stream mask for
// 2 and 10; 1 for every other type.
std::uint64_t IsStreamTypeSupported(std::int64_t streamType);

}  // namespace oxhelper
