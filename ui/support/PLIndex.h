#pragma once
// The table-view model's cell address and the platform's index paths.
#include "platform/ui/TableView.h"

#include <cstdint>

namespace oxgui {

// Row first, then section.
struct PLIndex {
  std::uint32_t row = 0;
  std::uint32_t section = 0;
  bool operator==(const PLIndex&) const = default;
};

oxplatform::IndexPath IndexPathWithPLindex(PLIndex index);
// The row and section of the index path; a value beyond 32 bits (no table
// has that many rows) stays at the largest 32-bit value.
PLIndex PlIndex(const oxplatform::IndexPath& indexPath);

}  // namespace oxgui
