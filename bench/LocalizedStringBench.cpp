// One text lookup per call over string tables of 2,000 entries, as the core
// (LoadLocalizedString) and the screens (TLC) make it: an id the user's
// language has, one only English has, and one neither has.
#include <benchmark/benchmark.h>

#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/NSStringTranslation.h"
#include "platform/Bundle.h"
#include "platform/Locale.h"
#include "support/TemporaryBundle.h"

#include <cstdio>
#include <memory>

namespace oxbench::localized_string_bench {

namespace {

std::string Id(int number) {
  char id[16];
  std::snprintf(id, sizeof id, "IDS_T%04d", number);
  return id;
}

// German tables (the user's language) and English ones of 2,000 entries
// each; only English has IDS_T1999.
struct Tables {
  Tables() {
    oxtest::StringTableEntries english, german;
    for (int i = 0; i < 2000; ++i) english.emplace_back(Id(i), "English text " + std::to_string(i));
    for (int i = 0; i < 1999; ++i) german.emplace_back(Id(i), "Deutscher Text " + std::to_string(i));
    german.emplace_back("IDS_ONLY_GERMAN", "Nur Deutsch");
    files.WriteTable("en.lproj", english);
    files.WriteTable("de.lproj", german);
    oxplatform::SetPreferredLanguagesForTesting({"de-DE"});
    oxplatform::Bundle::SetMainBundleForTesting(files.MakeBundle());
    oxhelper::SetBundleForTranslation(oxplatform::Bundle::mainBundle());
  }
  oxtest::TemporaryBundle files;
};

Tables& SharedTables() {
  static Tables tables;
  return tables;
}

enum class Lookup { Core, Screens };

void BM_TextLookup(benchmark::State& state, Lookup lookup, const char* textId) {
  SharedTables();
  const auto id = oxplatform::PlatformString::StringWithUtf8(textId);
  for (auto _ : state) {
    if (lookup == Lookup::Core) {
      benchmark::DoNotOptimize(oxhelper::LoadLocalizedString(id));
    } else {
      benchmark::DoNotOptimize(oxhelper::TLC(id));
    }
  }
}
BENCHMARK_CAPTURE(BM_TextLookup, LoadLocalizedString_hit, Lookup::Core, "IDS_T1000");
BENCHMARK_CAPTURE(BM_TextLookup, LoadLocalizedString_english_fallback, Lookup::Core, "IDS_T1999");
BENCHMARK_CAPTURE(BM_TextLookup, LoadLocalizedString_miss, Lookup::Core, "IDS_NOT_THERE");
BENCHMARK_CAPTURE(BM_TextLookup, TLC_hit, Lookup::Screens, "IDS_T1000");
BENCHMARK_CAPTURE(BM_TextLookup, TLC_english_fallback, Lookup::Screens, "IDS_T1999");
BENCHMARK_CAPTURE(BM_TextLookup, TLC_miss, Lookup::Screens, "IDS_NOT_THERE");

}  // namespace

}  // namespace oxbench::localized_string_bench
