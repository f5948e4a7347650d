#pragma once
// The product edition. One process-wide number says which product variant runs;
// the rest of the core asks small predicates instead of testing numbers.
// This application runs as edition 21.

#include <cstdint>

namespace oxhelper {

// This application's edition.
inline constexpr std::uint32_t kApplicationEdition = 21;

// The stored edition; 0 when none is set. The store starts with this
// application's edition.
std::uint32_t GetEdition();

// Replaces the stored edition. A value of 0 changes nothing once an edition is set.
void SetEdition(std::uint32_t edition);

// True for the editions 2, 3, 21, 25 and 27; false for 0 (not set).
bool IsEditionValueIn2_3_21_25_27(std::uint32_t edition);

// The same test applied to the stored edition.
bool IsEditionIn2_3_21_25_27();

// Further predicates over the stored edition; each is false while no edition is set.
bool IsEditionValueIn2_3(std::uint32_t edition);          // 2, 3
bool IsEditionValueMeetingApp(std::uint32_t edition);     // 10, 11, 20
bool IsEditionIn2_3();
bool IsEditionMeetingApp();     // 10, 11, 20
bool IsEditionIn3_11_12_24();   // 3, 11, 12, 24
bool IsEdition5();
bool IsEditionGlimmerkitIos();  // 25
bool IsEdition26();

}  // namespace oxhelper
