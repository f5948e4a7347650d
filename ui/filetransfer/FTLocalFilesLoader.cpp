/*
 * Reads one folder in a single synchronous pass: the accepted names become elements paired with
 * sort keys, the pairs are sorted, and the elements alone then replace the held list. The
 * constructor runs the same load, so a loader has its listing from the start and can be pointed at
 * another folder later.
 */
#include "ui/filetransfer/FTLocalFilesLoader.h"

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "core/runtime/Logging.h"
#include "core/runtime/StringCompare.h"
#include "core/runtime/StringConversion.h"
#include "platform/Utf8.h"
#include "ui/filetransfer/FTNameOrder.h"

namespace oxgui {

namespace {

// Relies on ReadUtf8 moving p past each character it accepts, which is what ends the loop. An
// empty text passes.
bool IsUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::uint32_t cp = 0;
  while (p < end) {
    if (!oxplatform::ReadUtf8(p, end, cp)) return false;
  }
  return true;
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
    const std::shared_ptr<const oxhelper::StringCompare> comparer = FTNameOrder::comparer();
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      // This also drops the "." and ".." entries that readdir reports, which would otherwise list
      // the folder and its parent as children.
      if (name.empty() || name[0] == '.') continue;
      if (!IsUtf8(name)) {
        oxhelper::LogText(L"FTLocalFilesLoader: skipped a name that is not UTF-8 in " +
                              oxhelper::StringToWString(url.path()),
                          300);
        continue;
      }
      auto element = FTElement::elementWithPath(url.URLByAppendingPathComponent(name));
      // The key is worked out once per name, so the sort below compares ready strings instead of
      // collating at each comparison.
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
