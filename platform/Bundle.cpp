/*
 * Finds resources, localized texts and Info.plist values in a folder, parsing property lists on
 * first use. A text lookup goes through LoadedTable, which picks the folder by the localization
 * chosen once per bundle, parses the table and hands back a shared slot that later lookups reuse.
 * Info.plist is read through the same ReadDictionaryFile. Tables, Info.plist and the chosen
 * localization are kept for the bundle's life, so later changes to them on disk or to the
 * preferred languages go unnoticed.
 */
#include "platform/Bundle.h"

#include "platform/Locale.h"
#include "platform/Preferences.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace oxplatform {
namespace {

namespace fs = std::filesystem;

std::mutex g_mainBundleMutex;
std::shared_ptr<Bundle> g_mainBundle;
// Takes precedence over g_mainBundle while set and leaves that one untouched, so clearing it
// brings back the same default object.
std::shared_ptr<Bundle> g_testMainBundle;

fs::path DefaultMainBundlePath() {
  // A variable that is set but empty counts as not set.
  if (const char* given = std::getenv("OX_BUNDLE"); given && *given) return given;
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return fs::current_path(error);
  // For a program at /a/build/app this tries /a/build/resources/Info.plist, then
  // /a/resources/Info.plist, and stops before the root folder.
  for (fs::path at = program.parent_path(); !at.empty() && at != at.root_path(); at = at.parent_path()) {
    if (fs::is_regular_file(at / "resources" / "Info.plist", error)) return at / "resources";
  }
  return program.parent_path();
}

bool IsDirectory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

struct FileRead {
  bool absent = false;
  std::string bytes;
  std::string error;
};

FileRead ReadWholeFile(const fs::path& path) {
  FileRead read;
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || status.type() == fs::file_type::not_found) {
    read.absent = true;
    return read;
  }
  if (status.type() != fs::file_type::regular) {
    read.error = "not a regular file";
    return read;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    read.error = "cannot be opened";
    return read;
  }
  read.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) read.error = "cannot be read";
  return read;
}

// The dictionary of an XML property-list file; absent files give neither a
// dictionary nor a reason.
PlistPtr ReadDictionaryFile(const fs::path& path, std::optional<std::string>& reason) {
  FileRead read = ReadWholeFile(path);
  if (read.absent) return nullptr;
  if (!read.error.empty()) {
    reason = read.error;
    return nullptr;
  }
  PreferencesParseResult parsed = ReadPreferencesPlist(read.bytes.data(), read.bytes.size());
  if (!parsed.dictionary) {
    reason = parsed.error.empty() ? std::string("no property list") : parsed.error;
    return nullptr;
  }
  return std::move(parsed.dictionary);
}

// Calls visit for each entry. libplist hands out the key as a copy that the caller frees, while
// the value still belongs to the dictionary, so visit must not free it or keep it beyond the
// dictionary's life.
template <class Visit>
void ForEachDictionaryEntry(plist_t dictionary, Visit visit) {
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(dictionary, &iter);
  if (!iter) return;
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dictionary, iter, &key, &value);
    if (!key) break;
    visit(std::string(key), value);
    free(key);
  }
  free(iter);
}

Object ObjectFromNode(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return Number::WithBool(value != 0);
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // The cast keeps the 64 bits, so 18446744073709551615 comes out as -1.
      return Number::WithLongLong(static_cast<int64_t>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return Number::WithDouble(value);
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return std::string(text ? text : "", static_cast<size_t>(length));
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      return Data(bytes, bytes + length);
    }
    case PLIST_ARRAY: {
      Object::Array array;
      const uint32_t count = plist_array_get_size(node);
      // An element with no counterpart, such as a dictionary, becomes a nil object in its place,
      // so the later ones keep their indexes.
      for (uint32_t i = 0; i < count; ++i) array.push_back(ObjectFromNode(plist_array_get_item(node, i)));
      return array;
    }
    default:
      return Object();
  }
}

bool IsEmptyText(const PlatformStringRef& text) { return !text || text->Length() == 0; }

}  // namespace

std::shared_ptr<Bundle> Bundle::mainBundle() {
  std::lock_guard lock(g_mainBundleMutex);
  if (g_testMainBundle) return g_testMainBundle;
  if (!g_mainBundle) g_mainBundle = std::make_shared<Bundle>(DefaultMainBundlePath());
  return g_mainBundle;
}

void Bundle::SetMainBundleForTesting(std::shared_ptr<Bundle> bundle) {
  std::shared_ptr<Bundle> previous;  // let go outside the lock
  // Locals are destroyed in reverse order: the lock, declared after previous, is released before
  // the old bundle is let go.
  std::lock_guard lock(g_mainBundleMutex);
  previous = std::move(g_testMainBundle);
  g_testMainBundle = std::move(bundle);
}

std::shared_ptr<Bundle> Bundle::bundleWithPath(const fs::path& path) {
  if (path.empty() || !IsDirectory(path)) return nullptr;
  return std::make_shared<Bundle>(path);
}

Bundle::Bundle(fs::path path) : path_(std::move(path)) {}

fs::path Bundle::pathForResource(const std::string& name, const std::string& type) const {
  if (name.empty()) return {};
  const std::string file = type.empty() ? name : name + "." + type;
  if (file.find('/') != std::string::npos && file.find("..") != std::string::npos) return {};
  if (Exists(path_ / file)) return path_ / file;
  const fs::path localized = path_ / (preferredLocalization() + ".lproj") / file;
  if (Exists(localized)) return localized;
  return {};
}

std::vector<std::string> Bundle::localizations() const {
  std::vector<std::string> names;
  std::error_code error;
  // An error, such as a missing folder, ends the walk and leaves the names found so far. The
  // walk's own order is unspecified, hence the sort.
  for (fs::directory_iterator it(path_, error), end; !error && it != end; it.increment(error)) {
    const fs::path entry = it->path();
    if (entry.extension() == ".lproj" && IsDirectory(entry)) names.push_back(entry.stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Bundle::preferredLocalization() const {
  std::call_once(localizationChosen_, [this] {
    const std::vector<std::string> available = localizations();
    const auto has = [&](const std::string& name) {
      return std::find(available.begin(), available.end(), name) != available.end();
    };
    // Stands when no language matches, even if there is no en.lproj folder.
    localization_ = "en";
    for (const std::string& tag : PreferredLanguages()) {
      if (has(tag)) {
        localization_ = tag;
        return;
      }
      // en-GB gives en; without a hyphen find returns npos and the whole tag is kept. Each tag
      // tries both forms before the next one, so fr-CA with only fr and en folders picks fr ahead
      // of a later en.
      const std::string language = tag.substr(0, tag.find('-'));
      if (has(language)) {
        localization_ = language;
        return;
      }
    }
  });
  return localization_;
}

std::shared_ptr<Bundle::Table> Bundle::LoadedTable(const PlatformStringRef& table) const {
  const std::string name = IsEmptyText(table) ? std::string("Localizable") : table->ToUtf8();
  std::shared_ptr<Table> slot;
  {
    // This lock covers only finding or adding the slot. The file is read outside it, so a slow
    // table does not hold up lookups in others.
    std::lock_guard lock(tablesMutex_);
    auto& entry = tables_[name];
    if (!entry) entry = std::make_shared<Table>();
    slot = entry;
  }
  // Threads asking for the same table wait here for the first. tablesMutex_ must be free at this
  // point, since the loader takes it again below and would otherwise deadlock.
  std::call_once(slot->loaded, [&] {
    const fs::path folder =
        path_.extension() == ".lproj" ? path_ : path_ / (preferredLocalization() + ".lproj");
    const fs::path file = folder / (name + ".strings");
    // The slot stays empty with no failure, and since it is cached this holds for later calls too.
    if (name.find('/') != std::string::npos) return;  // a table name is no path
    std::optional<std::string> reason;
    PlistPtr dictionary = ReadDictionaryFile(file, reason);
    if (reason) slot->failure = StringTableFailure{file, *reason};
    {
      std::lock_guard lock(tablesMutex_);
      // An absent table is not counted; one that was found but could not be parsed is.
      if (dictionary || reason) ++tableReads_;
    }
    if (!dictionary) return;
    ForEachDictionaryEntry(dictionary.get(), [&](const std::string& key, plist_t value) {
      // Values that are not strings are left out, so their keys behave as missing.
      if (plist_get_node_type(value) != PLIST_STRING) return;
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(value, &length);
      auto keyText = PlatformString::CreateWithUtf8(key);
      auto valueText = PlatformString::CreateWithUtf8(std::string_view(text ? text : "", length));
      if (keyText && valueText) slot->entries[keyText->Utf16()] = std::move(valueText);
    });
  });
  return slot;
}

PlatformStringRef Bundle::localizedStringForKey(const PlatformStringRef& key, const PlatformStringRef& value,
                                                const PlatformStringRef& table) const {
  if (!key) return IsEmptyText(value) ? PlatformString::Make(u"") : value;
  const std::shared_ptr<Table> loaded = LoadedTable(table);
  // Read without a lock: entries are filled only inside call_once and do not change afterwards.
  const auto it = loaded->entries.find(key->Utf16());
  // An entry with empty text counts as found and is returned as it is, without the fallback to
  // value.
  if (it != loaded->entries.end()) return it->second;
  return IsEmptyText(value) ? key : value;
}

std::optional<std::string> Bundle::stringTableError(const PlatformStringRef& table) const {
  const auto failure = stringTableFailure(table);
  if (!failure) return std::nullopt;
  return failure->file.string() + ": " + failure->reason;
}

std::optional<Bundle::StringTableFailure> Bundle::stringTableFailure(const PlatformStringRef& table) const {
  // Asking for the failure loads the table if no lookup has done so yet.
  return LoadedTable(table)->failure;
}

size_t Bundle::stringTableReads() const {
  std::lock_guard lock(tablesMutex_);
  return tableReads_;
}

void Bundle::LoadInfo() const {
  // Fills info_ and infoError_ once, and an absent file leaves both empty. They do not change
  // afterwards, so they are read without a lock, but only after a call to LoadInfo.
  std::call_once(infoLoaded_, [this] {
    std::optional<std::string> reason;
    PlistPtr dictionary = ReadDictionaryFile(path_ / "Info.plist", reason);
    if (reason) infoError_ = (path_ / "Info.plist").string() + ": " + *reason;
    if (!dictionary) return;
    ForEachDictionaryEntry(dictionary.get(),
                           [&](const std::string& key, plist_t value) { info_[key] = ObjectFromNode(value); });
  });
}

Object Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  LoadInfo();
  const auto it = info_.find(key);
  return it == info_.end() ? Object() : it->second;
}

std::optional<std::string> Bundle::infoDictionaryError() const {
  LoadInfo();
  return infoError_;
}

}  // namespace oxplatform
