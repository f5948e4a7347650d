#include "ui/filetransfer/FTNameOrder.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "core/runtime/StringConversion.h"
#include "platform/Locale.h"

namespace oxgui {

std::shared_ptr<const oxhelper::StringCompare> FTNameOrder::comparer() {
  static std::mutex mutex;
  static std::string language;
  static std::shared_ptr<const oxhelper::StringCompare> current;
  const oxplatform::LocaleRef locale = oxplatform::CopyCurrentLocale();
  const std::string identifier = locale ? locale->Identifier() : std::string();
  {
    std::lock_guard lock(mutex);
    if (current && identifier == language) return current;
  }
  // Making one may log: never under the lock.
  auto made = std::make_shared<const oxhelper::StringCompare>(oxhelper::StringCompare::kBefore);
  std::shared_ptr<const oxhelper::StringCompare> replaced;
  {
    std::lock_guard lock(mutex);
    replaced = std::exchange(current, made);
    language = identifier;
  }
  return made;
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
    std::string key = element ? compare->SortKeyIgnoringCase(oxhelper::StringToWString(element->fileName()))
                              : std::string();
    keyed.push_back(Keyed{std::move(key), std::move(element)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  for (std::size_t i = 0; i < keyed.size(); ++i) elements[i] = std::move(keyed[i].element);
}

}  // namespace oxgui
