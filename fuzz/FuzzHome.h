#pragma once
// A fresh application home for the file fuzz targets: a folder of this
// process's own under the temporary directory (TMPDIR), the application's
// root one level below it, and a sibling folder beside it; the entries of
// the home outside the documents folder are noted at the start, so that a
// target can tell when anything appeared there. Removed at the end.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "platform/AppHome.h"

namespace oxfuzz {

// Every entry below `home` that does not lie in `inside`.
inline std::set<std::string> EntriesOutside(const std::filesystem::path& home, const std::filesystem::path& inside) {
  std::set<std::string> entries;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator entry(home, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string path = entry->path().string();
    if (path != inside.string() && path.rfind(inside.string() + "/", 0) != 0) entries.insert(path);
  }
  return entries;
}

struct FuzzHome {
  // The home's folder is named after the prefix and the process.
  explicit FuzzHome(const std::string& prefix) {
    namespace fs = std::filesystem;
    const char* base = std::getenv("TMPDIR");
    home = fs::path(base && *base ? base : "/tmp") / (prefix + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "beside");
    oxplatform::AppHome::SetRoot(home / "app");
    documents = fs::canonical(oxplatform::AppHome::Documents());
    home = fs::canonical(home);
    fs::create_directories(home / "app" / "Library");
    outside = EntriesOutside(home, documents);
  }
  ~FuzzHome() {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
  FuzzHome(const FuzzHome&) = delete;
  FuzzHome& operator=(const FuzzHome&) = delete;

  // Nothing appeared outside the documents folder, nothing there went.
  bool OnlyDocumentsChanged() const { return EntriesOutside(home, documents) == outside; }
  // Empties the documents folder for the next input.
  void ClearDocuments() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(documents, ignored))
      std::filesystem::remove_all(entry.path(), ignored);
  }

  std::filesystem::path home;
  std::filesystem::path documents;
  std::set<std::string> outside;
};

}  // namespace oxfuzz
