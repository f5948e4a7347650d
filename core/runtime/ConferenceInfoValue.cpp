/*
 * Recodes a number through a switch; the mode is tested first, so value matters only when mode is
 * neither 0 nor 2.
 */
#include "core/runtime/ConferenceInfoValue.h"

namespace oxhelper {

std::int32_t MapConferenceInfoValue(std::int32_t value, std::int32_t mode) {
  if (mode == 0) return 0;
  if (mode == 2) return 1;
  switch (value) {
    case 0:
      return 0;
    case 1:
      return 2;
    case 2:
      return 3;
    case 3:
      return 1;
    default:
      return 4;
  }
}

}  // namespace oxhelper
