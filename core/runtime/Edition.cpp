#include "core/runtime/Edition.h"

#include <atomic>

namespace oxhelper {
namespace {
std::atomic<std::uint32_t> g_edition{kApplicationEdition};
}  // namespace

std::uint32_t GetEdition() { return g_edition.load(std::memory_order_acquire); }

void SetEdition(std::uint32_t edition) {
  if (edition == 0 && GetEdition() != 0) return;
  g_edition.store(edition, std::memory_order_release);
}

bool IsEditionValueIn2_3_21_25_27(std::uint32_t edition) {
  switch (edition) {
    case 2:
    case 3:
    case 21:
    case 25:
    case 27:
      return true;
    default:
      return false;
  }
}

bool IsEditionIn2_3_21_25_27() { return IsEditionValueIn2_3_21_25_27(GetEdition()); }

}  // namespace oxhelper
