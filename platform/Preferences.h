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
// A missing file is an empty domain. A file that is there but cannot be read
// (an open or read error) is never written over: the values in memory stay,
// the changes stay pending, and Synchronize reports it. A file that is read but
// cannot be parsed is moved aside ("<name>.corrupt-<time>", the time in UTC
// as 20270115T080000Z, followed by -2, -3, ... when that name is taken) and
// the values in memory, with the pending changes, are written in its
// place; Synchronize reports that too, so that the caller can log it. Nothing
// here logs.
//
// There is one domain object per file in the process. Its recursive mutex is
// taken by every operation; a caller that reads, changes and writes back a
// value holds Mutex() across the whole sequence so that no other writer comes
// in between.
//
// Files are written as XML property lists. Reading accepts XML only, of at most
// kMaxFileSize bytes and kMaxDepth levels of nesting, with text XML 1.0 can
// carry; anything else (a broken or hostile file, a binary list, a root that is
// no dictionary) cannot be parsed. The writer keeps to the same limits: a value
// that would make the file unreadable is refused when it is set.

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

// The outcome of reading the bytes of a preferences file.
struct PreferencesParseResult {
  enum class Status {
    Parsed,    // dictionary holds the file's root dictionary
    Invalid,   // the bytes are no acceptable property list (see above)
    Failed,    // the bytes could not be examined (no parse thread): try again later
  };
  Status status = Status::Invalid;
  PlistPtr dictionary;
  std::string error;  // why, when not Parsed
};
PreferencesParseResult ReadPreferencesPlist(const void* data, std::size_t size);
// The dictionary of ReadPreferencesPlist; null when it parsed nothing.
PlistPtr ParsePreferencesPlist(const void* data, std::size_t size);

// Empty when the node is one the files can hold: strings and keys of text XML
// 1.0 can carry (well-formed UTF-8 without U+0000-U+001F other than tab, line
// feed and carriage return, and without U+FFFE and U+FFFF), no kind other than
// the property-list kinds the reader gives back, at most maxDepth levels of
// nesting (the node itself is level 1). Else what is wrong.
std::string PreferencesValueProblem(plist_t node, int maxDepth);

// The XML form written to the files: a dictionary that ReadPreferencesPlist
// reads back as it is. Empty, with the reason in *error, when the node is no
// dictionary, holds what the files cannot hold, or would be larger than the
// reader accepts.
std::string SerializePreferencesPlist(plist_t dictionary, std::string* error = nullptr);

// What a Synchronize found and did.
struct PreferencesSyncReport {
  enum class FileState {
    Read,        // the file was read
    Absent,      // there was no file: the domain's values are the pending changes
    Damaged,     // the file could not be parsed and was moved aside
    Unreadable,  // the file could not be read; it was left alone and nothing was written
  };
  FileState file = FileState::Read;
  // True when no change is left pending.
  bool written = true;
  // What went wrong (empty when nothing did).
  std::string error;
  // Where a damaged file went (empty when it was not moved).
  std::filesystem::path movedAside;

  bool Ok() const { return (file == FileState::Read || file == FileState::Absent) && written; }
  explicit operator bool() const { return Ok(); }
};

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
  // Refuses a value the file could not hold (PreferencesValueProblem) and one
  // that would make the file larger than kMaxFileSize: false, with the reason
  // in *error, and nothing changes.
  [[nodiscard]] bool SetValue(const std::string& key, PlistPtr value, std::string* error = nullptr);
  void RemoveValue(const std::string& key);

  // Re-reads the file and writes the pending changes (see above). Not Ok when
  // the file was unreadable or damaged, also when a damaged file was replaced
  // by the values in memory, and when writing failed (the changes then stay
  // pending and visible). A file found damaged when the domain was created is
  // reported by the first Synchronize.
  [[nodiscard]] PreferencesSyncReport Synchronize();
  bool HasPendingChanges() const;

 private:
  struct FileRead {
    PreferencesSyncReport::FileState state = PreferencesSyncReport::FileState::Absent;
    PlistPtr dictionary;  // when Read
    std::string error;
  };

  explicit PreferencesDomain(std::filesystem::path file);
  FileRead ReadFile() const;
  // Renames the damaged file to "<name>.corrupt-<time>"; empty when that failed.
  std::filesystem::path MoveAside(std::string& error) const;
  bool WriteFile(plist_t dictionary, std::string& error) const;
  PreferencesSyncReport SynchronizeLocked();

  std::filesystem::path m_file;
  mutable std::recursive_mutex m_mutex;
  PlistPtr m_values;                            // dictionary: file contents with pending changes laid over
  std::map<std::string, PlistPtr> m_pending;  // key -> new value (null: removed)
  std::optional<PreferencesSyncReport> m_unreported;  // what the first read found, until a Synchronize reports it
};

}  // namespace oxplatform
