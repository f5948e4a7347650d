#pragma once
// The status indicator's colour for a status kind: 0 (information) green
// "96D71E", 1 (progress) yellow "FFD200", anything else (errors) red "CD3232".

#include <array>
#include <cstdint>

#include "platform/Layer.h"

namespace oxgui {

class OXStatusColorForState {
 public:
  OXStatusColorForState();
  const std::array<oxplatform::ColorRef, 3>& statusColors() const { return m_statusColors; }
  oxplatform::ColorRef getColorForState(std::int64_t kind) const;

 private:
  std::array<oxplatform::ColorRef, 3> m_statusColors;
};

}  // namespace oxgui
