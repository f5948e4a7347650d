#pragma once
// A bundle folder of its own for a test, with string tables written as the
// product's are (XML property lists, one per "<language>.lproj" folder), and
// removed when it goes.
#include "platform/Bundle.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace oxtest {

using StringTableEntries = std::vector<std::pair<std::string, std::string>>;

// The XML property list of a string table.
std::string StringTablePlist(const StringTableEntries& entries);

class TemporaryBundle {
 public:
  // A new, empty folder below the temporary directory.
  TemporaryBundle();
  ~TemporaryBundle();
  TemporaryBundle(const TemporaryBundle&) = delete;
  TemporaryBundle& operator=(const TemporaryBundle&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes "<relative folder>/Localizable.strings" ("de.lproj", or
  // "GlimmerkitResources.bundle/en.lproj").
  void WriteTable(const std::string& folder, const StringTableEntries& entries) const;
  void WriteFile(const std::string& relative, const std::string& bytes) const;
  // A new bundle object of the folder.
  std::shared_ptr<oxplatform::Bundle> MakeBundle() const;

 private:
  std::filesystem::path path_;
};

}  // namespace oxtest
