#pragma once
// Bundles: a folder of resources with localized string tables in "*.lproj"
// folders and an "Info.plist". The main bundle is the folder named by
// OX_BUNDLE, else the "resources/" folder of the source tree the program was
// built in (the nearest folder above the program that holds
// "resources/Info.plist"), else the program's own folder. Callable from any
// thread; each bundle reads each string table and its Info.plist at most
// once.
#include "platform/PlatformString.h"
#include "platform/UserDefaults.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oxplatform {

class Bundle {
 public:
  // The main bundle; the same object on every call until a test installs one.
  static std::shared_ptr<Bundle> mainBundle();
  // For tests: the main bundle from now on; null returns to the default.
  static void SetMainBundleForTesting(std::shared_ptr<Bundle> bundle);
  // The bundle at the folder; null when there is no such folder.
  static std::shared_ptr<Bundle> bundleWithPath(const std::filesystem::path& path);

  explicit Bundle(std::filesystem::path path);
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  const std::filesystem::path& bundlePath() const { return path_; }

  // The resource "name.type" (or "name" when the type is empty): in the
  // bundle's folder, else in the chosen localization's folder. Folders count
  // ("en", "lproj" gives the English folder). Empty when there is none.
  std::filesystem::path pathForResource(const std::string& name, const std::string& type) const;

  // The localizations: the names of the "*.lproj" folders, sorted.
  std::vector<std::string> localizations() const;
  // The localization chosen when first asked: the first preferred language
  // (PreferredLanguages) that has a folder, by its exact tag, else by its
  // language alone; else "en".
  std::string preferredLocalization() const;

  // The text of the key in the table "<table>.strings" (no table: the table
  // "Localizable") of the chosen localization's folder, or of the bundle's
  // own folder when the bundle is an "*.lproj" folder itself. A key the
  // table lacks gives `value` when that is not empty, else the key itself
  // (nil and "" alike); a nil key gives `value`, else "". The table is an XML
  // property list, a dictionary of strings.
  PlatformStringRef localizedStringForKey(const PlatformStringRef& key, const PlatformStringRef& value,
                                          const PlatformStringRef& table) const;
  // Why the table could not be read ("<file>: <reason>"), none when it was
  // read or is absent. An unreadable table is not an empty one, though its
  // keys give what missing keys give.
  std::optional<std::string> stringTableError(const PlatformStringRef& table) const;
  // The same failure in its two parts: the table's file and the reason.
  struct StringTableFailure {
    std::filesystem::path file;
    std::string reason;
  };
  std::optional<StringTableFailure> stringTableFailure(const PlatformStringRef& table) const;
  // How many string tables this bundle has read (each once at most).
  size_t stringTableReads() const;

  // The value of the key in "Info.plist"; nil when absent (and for
  // dictionaries, which objects cannot hold).
  Object objectForInfoDictionaryKey(const std::string& key) const;
  // Why "Info.plist" could not be read; none when it was read or is absent.
  std::optional<std::string> infoDictionaryError() const;

 private:
  struct Table {
    std::once_flag loaded;
    std::map<std::u16string, PlatformStringRef> entries;
    std::optional<StringTableFailure> failure;
  };
  std::shared_ptr<Table> LoadedTable(const PlatformStringRef& table) const;
  void LoadInfo() const;

  const std::filesystem::path path_;
  mutable std::once_flag localizationChosen_;
  mutable std::string localization_;
  mutable std::mutex tablesMutex_;
  mutable std::map<std::string, std::shared_ptr<Table>> tables_;
  mutable size_t tableReads_ = 0;
  mutable std::once_flag infoLoaded_;
  mutable std::map<std::string, Object> info_;
  mutable std::optional<std::string> infoError_;
};

}  // namespace oxplatform
