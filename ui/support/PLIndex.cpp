/*
 * Copies row and section between the two index types, narrowing on the way back.
 */
#include "ui/support/PLIndex.h"

#include <algorithm>
#include <limits>

namespace oxgui {
namespace {
std::uint32_t Narrowed(size_t value) {
  // The limit comes before the cast, which would otherwise wrap 4294967296 to 0.
  return static_cast<std::uint32_t>(std::min<size_t>(value, std::numeric_limits<std::uint32_t>::max()));
}
}  // namespace

oxplatform::IndexPath IndexPathWithPLindex(PLIndex index) {
  oxplatform::IndexPath path;
  path.row = index.row;
  path.section = index.section;
  return path;
}

PLIndex PlIndex(const oxplatform::IndexPath& indexPath) {
  return PLIndex{Narrowed(indexPath.row), Narrowed(indexPath.section)};
}

}  // namespace oxgui
