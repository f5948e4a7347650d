#include "ui/filetransfer/FTLocalFilesLoader.h"

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "core/runtime/Logging.h"
#include "core/runtime/StringCompare.h"
#include "core/runtime/StringConversion.h"
#include "platform/Locale.h"
#include "platform/Utf8.h"

namespace oxgui {

namespace {

bool IsUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::uint32_t cp = 0;
  while (p < end) {
    if (!oxplatform::ReadUtf8(p, end, cp)) return false;
  }
  return true;
}

// The comparer of the current language, made again only when the language
// changes (making one loads the language's collation, and may log: never
// under the lock).
std::shared_ptr<const oxhelper::StringCompare> Comparer() {
  static std::mutex mutex;
  static std::string language;
  static std::shared_ptr<const oxhelper::StringCompare> comparer;
  const oxplatform::LocaleRef locale = oxplatform::CopyCurrentLocale();
  const std::string current = locale ? locale->Identifier() : std::string();
  {
    std::lock_guard lock(mutex);
    if (comparer && current == language) return comparer;
  }
  auto made = std::make_shared<const oxhelper::StringCompare>(oxhelper::StringCompare::kBefore);
  std::shared_ptr<const oxhelper::StringCompare> replaced;
  {
    std::lock_guard lock(mutex);
    replaced = std::exchange(comparer, made);
    language = current;
  }
  return made;
}

}  // namespace

FTLocalFilesLoader::FTLocalFilesLoader(const FTURL& url) { loadFileListFromPath(url); }

void FTLocalFilesLoader::loadFileListFromPath(const FTURL& url) {
  struct Entry {
    std::string key;
    std::shared_ptr<FTElement> element;
  };
  std::vector<Entry> entries;
  DIR* folder = ::opendir(url.path().c_str());
  if (folder) {
    const std::shared_ptr<const oxhelper::StringCompare> comparer = Comparer();
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name.empty() || name[0] == '.') continue;
      if (!IsUtf8(name)) {
        oxhelper::LogText(L"FTLocalFilesLoader: skipped a name that is not UTF-8 in " +
                              oxhelper::StringToWString(url.path()),
                          300);
        continue;
      }
      auto element = FTElement::elementWithPath(url.URLByAppendingPathComponent(name));
      entries.push_back(Entry{comparer->SortKeyIgnoringCase(oxhelper::StringToWString(name)), std::move(element)});
    }
    ::closedir(folder);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<std::shared_ptr<FTElement>> list;
  list.reserve(entries.size());
  for (Entry& entry : entries) list.push_back(std::move(entry.element));
  m_fileList = std::move(list);
}

}  // namespace oxgui
