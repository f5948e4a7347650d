/*
 * Keeps three colours, made once at construction, and picks one by status kind.
 */
#include "ui/screens/OXStatusColorForState.h"

#include "ui/support/UIColorColorFromHex.h"

namespace oxgui {

OXStatusColorForState::OXStatusColorForState()
    : m_statusColors{UIColorColorFromHex::colorWithHexString("96D71E"), UIColorColorFromHex::colorWithHexString("FFD200"),
                     UIColorColorFromHex::colorWithHexString("CD3232")} {}

// Kinds are compared, not used as an index, so -1 or 7 gives the third colour.
oxplatform::ColorRef OXStatusColorForState::getColorForState(std::int64_t kind) const {
  if (kind == 1) return m_statusColors[1];
  if (kind == 0) return m_statusColors[0];
  return m_statusColors[2];
}

}  // namespace oxgui
