/*
 * Sorts file elements by name through precomputed keys. comparer() supplies the collation of the
 * current locale, and sortByName derives one key per element, so the sort itself compares plain
 * strings.
 */
#include "ui/filetransfer/FTNameOrder.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/runtime/StringConversion.h"
#include "platform/Locale.h"
#include "platform/ui/MainThreadOnly.h"

namespace oxgui {

std::shared_ptr<const oxhelper::StringCompare> FTNameOrder::comparer() {
  // The file lists that sort by it live on the main thread.
  OX_MAIN_THREAD_ONLY();
  static std::string language;
  static std::shared_ptr<const oxhelper::StringCompare> current;
  const oxplatform::LocaleRef locale = oxplatform::CopyCurrentLocale();
  const std::string identifier = locale ? locale->Identifier() : std::string();
  // The null test makes the first call build a comparer even if the identifier equals the initial
  // language.
  if (!current || identifier != language) {
    current = std::make_shared<const oxhelper::StringCompare>(oxhelper::StringCompare::kBefore);
    language = identifier;
  }
  return current;
}

void FTNameOrder::sortByName(std::vector<std::shared_ptr<FTElement>>& elements) {
  const std::shared_ptr<const oxhelper::StringCompare> compare = comparer();
  struct Keyed {
    std::string key;
    std::shared_ptr<FTElement> element;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(elements.size());
  for (std::shared_ptr<FTElement>& element : elements) {
    // A null element gets the empty key; no key is less than that, so nulls gather at the front.
    std::string key = element ? compare->SortKeyIgnoringCase(oxhelper::StringToWString(element->fileName()))
                              : std::string();
    // The move leaves the caller's slots null until the last loop refills them in sorted order.
    keyed.push_back(Keyed{std::move(key), std::move(element)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  for (std::size_t i = 0; i < keyed.size(); ++i) elements[i] = std::move(keyed[i].element);
}

}  // namespace oxgui
