#pragma once
// The preferences service: one property-list file per domain in the
// application home's Library/Preferences folder ("<identifier>.plist").
//
// A domain keeps the file's top-level dictionary in memory together with the
// changes not yet written. Synchronize re-reads the file, lays the pending
// changes over it and, when there are any, writes the result to a temporary
// file, syncs it and renames it over the old file, so a crash leaves either the
// old or the new file, never a broken one. A failed write keeps the changes
// pending; the next Synchronize tries again.
//
// There is one domain object per file in the process. Its recursive mutex is
// taken by every operation; a caller that reads, changes and writes back a
// value holds Mutex() across the whole sequence so that no other writer comes
// in between. Nothing here logs.
//
// Files are written as XML property lists. Reading accepts XML only, of at most
// kMaxFileSize bytes and kMaxDepth levels of nesting; anything else (a broken
// or hostile file, a binary list, a root that is no dictionary) reads as an
// empty domain.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <plist/plist.h>

namespace oxplatform {

struct PlistDeleter {
  void operator()(void* node) const {
    if (node) plist_free(static_cast<plist_t>(node));
  }
};
// An owned libplist node (null for none).
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

inline PlistPtr PlistCopy(plist_t node) { return PlistPtr(node ? plist_copy(node) : nullptr); }

// A node read as a flag: a boolean, or a number (true when it is not 0);
// nothing for a null node and for other kinds.
std::optional<bool> PlistAsFlag(plist_t node);

// Scope constants of the preferences service.
extern const char* const kPreferencesAnyUser;
extern const char* const kPreferencesCurrentUser;
extern const char* const kPreferencesAnyHost;
extern const char* const kPreferencesCurrentHost;

// Reads the bytes of a preferences file. The result is a dictionary, or null
// when the bytes are no acceptable property list (see above).
PlistPtr ParsePreferencesPlist(const void* data, std::size_t size);
// The XML form written to the files; empty when the node cannot be written.
std::string SerializePreferencesPlist(plist_t dictionary);

class PreferencesDomain {
 public:
  static constexpr std::size_t kMaxFileSize = 1024 * 1024;
  static constexpr int kMaxDepth = 64;

  // The domain of that identifier in AppHome::Preferences() (the same object
  // for every call with the same file).
  static std::shared_ptr<PreferencesDomain> ForIdentifier(const std::string& identifier);
  // The domain kept in that file.
  static std::shared_ptr<PreferencesDomain> ForFile(const std::filesystem::path& file);

  PreferencesDomain(const PreferencesDomain&) = delete;
  PreferencesDomain& operator=(const PreferencesDomain&) = delete;

  const std::filesystem::path& File() const { return m_file; }
  // Held across a read-change-write-synchronize sequence.
  std::recursive_mutex& Mutex() const { return m_mutex; }

  // The top-level keys, in key order.
  std::vector<std::string> CopyKeyList() const;
  // A copy of the value of a top-level key; null when absent.
  PlistPtr CopyValue(const std::string& key) const;
  bool HasKey(const std::string& key) const;
  // Takes the value over; null removes the key. Pending until Synchronize.
  void SetValue(const std::string& key, PlistPtr value);
  void RemoveValue(const std::string& key) { SetValue(key, nullptr); }

  // Re-reads the file and writes the pending changes; false when writing
  // failed (the changes stay pending and visible).
  bool Synchronize();
  bool HasPendingChanges() const;

 private:
  explicit PreferencesDomain(std::filesystem::path file);
  PlistPtr ReadFile() const;
  bool WriteFile(plist_t dictionary) const;

  std::filesystem::path m_file;
  mutable std::recursive_mutex m_mutex;
  PlistPtr m_values;                            // dictionary: file contents with pending changes laid over
  std::map<std::string, PlistPtr> m_pending;  // key -> new value (null: removed)
};

}  // namespace oxplatform
