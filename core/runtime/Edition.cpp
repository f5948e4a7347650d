/*
 * Holds the process-wide edition in one atomic and tests it against fixed sets of numbers. The
 * predicates with Value in their name take the number as an argument; the others load the stored
 * one through GetEdition on each call, so a SetEdition shows in the next answer.
 */
#include "core/runtime/Edition.h"

#include <atomic>

namespace oxhelper {
namespace {
std::atomic<std::uint32_t> g_edition{kApplicationEdition};
}  // namespace

std::uint32_t GetEdition() { return g_edition.load(std::memory_order_acquire); }

void SetEdition(std::uint32_t edition) {
  // Since the store starts at 21, passing 0 leaves it at 21 and cannot return it to not set.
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

bool IsEditionValueIn2_3(std::uint32_t edition) { return edition == 2 || edition == 3; }

bool IsEditionValueMeetingApp(std::uint32_t edition) { return edition == 10 || edition == 11 || edition == 20; }

bool IsEditionIn2_3() { return IsEditionValueIn2_3(GetEdition()); }

bool IsEditionMeetingApp() { return IsEditionValueMeetingApp(GetEdition()); }

bool IsEditionIn3_11_12_24() {
  const std::uint32_t edition = GetEdition();
  return edition == 3 || edition == 11 || edition == 12 || edition == 24;
}

bool IsEdition5() { return GetEdition() == 5; }

bool IsEditionGlimmerkitIos() { return GetEdition() == 25; }

bool IsEdition26() { return GetEdition() == 26; }

}  // namespace oxhelper
