/*
 * Keeps preference dictionaries in memory and in step with XML property-list files. ForFile hands
 * out one shared domain per normalised path; SetValue and RemoveValue change m_values at once and
 * note the change in m_pending. Synchronize reads the file again, lays the pending changes over it
 * and writes the result, so keys changed in the file by others survive unless they are pending
 * here. A file that does not parse is moved aside and rebuilt from memory, while one that cannot
 * be read is left alone. Values pass the same depth and text checks on the way in and out.
 */
#include "platform/Preferences.h"

#include "platform/AppHome.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Utf8.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

namespace oxplatform {

const char* const kPreferencesAnyUser = "kPreferencesAnyUser";
const char* const kPreferencesCurrentUser = "kPreferencesCurrentUser";
const char* const kPreferencesAnyHost = "kPreferencesAnyHost";
const char* const kPreferencesCurrentHost = "kPreferencesCurrentHost";

namespace {

using FileState = PreferencesSyncReport::FileState;

// The XML reader of the property-list library builds its tree without
// recursion but frees a tree (also a half-built one after a syntax error)
// recursively, one stack frame per level. A file of kMaxFileSize bytes nests
// at most kMaxFileSize / 7 levels ("<array>"), so the parse and the freeing of
// a tree that is too deep run on a thread whose stack is ample for that.
constexpr std::size_t kParseStackSize = 128u * 1024u * 1024u;

// Makes a text fit for a one-line message: at most 40 bytes, with quotes, backslashes and bytes
// outside printable ASCII written in hex. A line feed comes out as \x0a, and a 41-byte text loses
// its last byte and gets three dots after the closing quote.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text.substr(0, 40)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
      static const char* digits = "0123456789abcdef";
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 15];
    } else {
      out += c;
    }
  }
  out += text.size() > 40 ? "\"..." : "\"";
  return out;
}

// Calls visit(key, value) for every entry of the dictionary, in the library's
// order, until it returns false.
template <typename Visit>
void ForEachEntry(plist_t dictionary, Visit visit) {
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(dictionary, &iter);
  bool more = true;
  while (iter && more) {
    // The library allocates the key for the caller, hence the free below, while the value still
    // belongs to the dictionary and must not be freed. A null value marks the end.
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dictionary, iter, &key, &value);
    if (value) more = visit(key ? key : "", value);
    std::free(key);
    if (!value) break;
  }
  std::free(iter);
}

// Empty when XML 1.0 can carry the text as it is; else what stands in the way.
std::string TextProblem(const char* text, std::size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = p + size;
  while (p < end) {
    if (*p >= 0x20 && *p < 0x80) {
      ++p;
      continue;
    }
    std::uint32_t cp = 0;
    if (!ReadUtf8(p, end, cp)) return "malformed UTF-8";
    // Of the characters below U+0020, XML 1.0 admits just tab, line feed and carriage return. A
    // NUL is refused too, which matters since keys are handed to the library as C strings.
    if ((cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D) || cp == 0xFFFE || cp == 0xFFFF) {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
      return std::string("the character ") + name + ", which XML cannot hold";
    }
  }
  return {};
}

// Walks the tree depth first and returns the first problem found, or an empty text. levelsLeft
// counts down while maxDepth is kept for the message. With maxDepth 2, a dictionary of strings
// passes (2, then 1), but a string inside an array inside that dictionary arrives with 0 and is
// refused. The limit also bounds this function's own recursion.
std::string NodeProblem(plist_t node, int levelsLeft, int maxDepth) {
  if (levelsLeft <= 0) return "nesting deeper than " + std::to_string(maxDepth) + " levels";
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN:
    case PLIST_UINT:
    case PLIST_REAL:
    case PLIST_DATA:
      return {};
    case PLIST_DATE: {
      // The library keeps dates as seconds since 2001 and gives them out as 32
      // bits: one outside that range comes out saturated, and its XML form then
      // has a year that readers refuse or read as another date.
      int32_t seconds = 0;
      int32_t microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      if (seconds == INT32_MIN || seconds == INT32_MAX) return "a date out of the range the file can hold";
      return {};
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      std::string problem = TextProblem(text ? text : "", text ? static_cast<std::size_t>(length) : 0);
      if (!problem.empty()) problem = "a string with " + problem;
      return problem;
    }
    case PLIST_ARRAY: {
      const uint32_t count = plist_array_get_size(node);
      for (uint32_t i = 0; i < count; ++i) {
        std::string problem = NodeProblem(plist_array_get_item(node, i), levelsLeft - 1, maxDepth);
        if (!problem.empty()) return problem;
      }
      return {};
    }
    case PLIST_DICT: {
      std::string problem;
      ForEachEntry(node, [&](const char* key, plist_t value) {
        problem = TextProblem(key, std::strlen(key));
        if (!problem.empty()) {
          problem = "a key with " + problem;
        } else {
          problem = NodeProblem(value, levelsLeft - 1, maxDepth);
          // Each dictionary on the way out adds its key, innermost first: a bad value at a, then
          // b, ends with (below "b") (below "a").
          if (!problem.empty()) problem += " (below " + Quoted(key) + ")";
        }
        return problem.empty();
      });
      return problem;
    }
    default:
      return "a value of a kind the file cannot hold";
  }
}

struct ParseJob {
  const char* data = nullptr;
  uint32_t size = 0;
  plist_t result = nullptr;
  std::string error;
};

void* RunParse(void* argument) {
  auto* job = static_cast<ParseJob*>(argument);
  plist_t root = nullptr;
  plist_from_xml(job->data, job->size, &root);
  if (!root) {
    job->error = "no well-formed property list";
  } else if (plist_get_node_type(root) != PLIST_DICT) {
    job->error = "the root is no dictionary";
  } else {
    job->error = PreferencesValueProblem(root, PreferencesDomain::kMaxDepth);
  }
  // A rejected tree may be nested very deeply, so it has to be freed here, on the large stack. A
  // tree that gets out has at most kMaxDepth levels, and an ordinary stack is enough to free it.
  // Afterwards result is non-null exactly when error is empty.
  if (root && !job->error.empty()) {
    plist_free(root);
    root = nullptr;
  }
  job->result = root;
  return nullptr;
}

bool LooksLikeXml(const char* data, std::size_t size) {
  // Leading white space and an optional UTF-8 byte-order mark, then '<'.
  std::size_t i = 0;
  // The mark counts only at the very start. For the bytes EF BB BF 0A 3C, i goes from 3 to 4 and
  // finds '<'; white space alone runs i up to size and gives false.
  if (size >= 3 && static_cast<unsigned char>(data[0]) == 0xEF && static_cast<unsigned char>(data[1]) == 0xBB &&
      static_cast<unsigned char>(data[2]) == 0xBF) {
    i = 3;
  }
  while (i < size && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n')) ++i;
  return i < size && data[i] == '<';
}

std::string ErrnoText(int error) { return std::generic_category().message(error); }

// "20261212T192829Z": the wall-clock time in UTC, as it goes into file names.
std::string UtcStamp() {
  const std::time_t seconds = static_cast<std::time_t>(GetClock()->WallTimeMicroseconds() / 1000000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  if (std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts) == 0) return std::to_string(seconds);
  return text;
}

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Entries are added by ForFile and not removed anywhere, so a domain and its unsaved changes stay
// alive after the last caller lets go.
std::map<std::filesystem::path, std::shared_ptr<PreferencesDomain>>& Registry() {
  static std::map<std::filesystem::path, std::shared_ptr<PreferencesDomain>> registry;
  return registry;
}

}  // namespace

// Numbers count as true when they are not zero, so 0.5 is true. A string such as "YES" gives no
// value rather than false, which lets the caller tell a wrong type from a stored false.
std::optional<bool> PlistAsFlag(plist_t node) {
  if (!node) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0;
    }
    case PLIST_UINT: {
      std::uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return value != 0;
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return value != 0;
    }
    default:
      return std::nullopt;
  }
}

PreferencesParseResult ReadPreferencesPlist(const void* data, std::size_t size) {
  using Status = PreferencesParseResult::Status;
  PreferencesParseResult result;
  const char* bytes = static_cast<const char*>(data);
  if (!bytes || size == 0) {
    result.error = "the file is empty";
    return result;
  }
  if (size > PreferencesDomain::kMaxFileSize) {
    result.error = "the file is larger than " + std::to_string(PreferencesDomain::kMaxFileSize) + " bytes";
    return result;
  }
  if (!LooksLikeXml(bytes, size)) {
    result.error = size >= 6 && std::memcmp(bytes, "bplist", 6) == 0 ? "a binary property list"
                                                                       : "no XML property list";
    return result;
  }

  ParseJob job;
  job.data = bytes;
  job.size = static_cast<uint32_t>(size);

  pthread_attr_t attributes;
  int started = pthread_attr_init(&attributes);
  if (started == 0) {
    pthread_attr_setstacksize(&attributes, kParseStackSize);
    pthread_t thread;
    started = pthread_create(&thread, &attributes, &RunParse, &job);
    pthread_attr_destroy(&attributes);
    // The thread works on job, which lives in this frame, so the join must come before job is read
    // or the function returns.
    if (started == 0) pthread_join(thread, nullptr);
  }
  // Failed says nothing about the file's content. ReadFile turns it into Unreadable, so the file
  // stays in place; Invalid becomes Damaged and gets the file moved aside.
  if (started != 0) {
    result.status = Status::Failed;
    result.error = "no thread to parse the file: " + ErrnoText(started);
    return result;
  }
  result.dictionary.reset(job.result);
  result.status = job.result ? Status::Parsed : Status::Invalid;
  result.error = std::move(job.error);
  return result;
}

PlistPtr ParsePreferencesPlist(const void* data, std::size_t size) {
  return std::move(ReadPreferencesPlist(data, size).dictionary);
}

std::string PreferencesValueProblem(plist_t node, int maxDepth) {
  if (!node) return "no value";
  return NodeProblem(node, maxDepth, maxDepth);
}

// Returns the XML, or an empty text as the sign of failure. When error is given it is overwritten
// either way, with an empty text on success.
std::string SerializePreferencesPlist(plist_t dictionary, std::string* error) {
  std::string problem;
  std::string text;
  if (!dictionary || plist_get_node_type(dictionary) != PLIST_DICT) {
    problem = "no dictionary";
  } else {
    problem = PreferencesValueProblem(dictionary, PreferencesDomain::kMaxDepth);
  }
  if (problem.empty()) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dictionary, &xml, &length);
    if (!xml) {
      problem = "the property-list library wrote nothing";
    } else {
      // A carriage return inside a text would come back as a line feed from an
      // XML reader (line ends are normalised); as a character reference it stays
      // what it is. The library writes its own line ends as line feeds, so every
      // carriage return in the output is part of a text.
      text.reserve(length);
      for (uint32_t i = 0; i < length; ++i) {
        if (xml[i] == '\r') {
          text += "&#13;";
        } else {
          text += xml[i];
        }
      }
      plist_to_xml_free(xml);
      // Measured after the replacement, since each carriage return grows from 1 byte to 5. A file
      // above the limit would be refused by ReadPreferencesPlist at the next read.
      if (text.size() > PreferencesDomain::kMaxFileSize) {
        problem = "the file would be " + std::to_string(text.size()) + " bytes, more than the " +
                  std::to_string(PreferencesDomain::kMaxFileSize) + " that are read back";
        text.clear();
      }
    }
  }
  if (error) *error = problem;
  return text;
}

std::shared_ptr<PreferencesDomain> PreferencesDomain::ForIdentifier(const std::string& identifier) {
  return ForFile(AppHome::Preferences() / (identifier + ".plist"));
}

std::shared_ptr<PreferencesDomain> PreferencesDomain::ForFile(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path key = std::filesystem::absolute(file, ec);
  if (ec) key = file;
  // Normalising works on the text of the path alone: /a/b/../c and /a/c share one domain, but
  // links are not resolved.
  key = key.lexically_normal();
  // The lock is held through construction, which reads the file, so two threads asking for the
  // same path at once cannot create two domains with separate pending changes.
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& registry = Registry();
  auto found = registry.find(key);
  if (found != registry.end()) return found->second;
  std::shared_ptr<PreferencesDomain> domain(new PreferencesDomain(key));
  registry.emplace(key, domain);
  return domain;
}

// Loads the file through SynchronizeLocked without holding m_mutex, as no other thread can reach
// the object before ForFile returns it. m_pending is empty at this point, so nothing is written.
PreferencesDomain::PreferencesDomain(std::filesystem::path file)
    : m_file(std::move(file)), m_values(plist_new_dict()) {
  // A damaged file is moved aside now, before anything can be written over it;
  // the first Synchronize reports it.
  PreferencesSyncReport report = SynchronizeLocked();
  if (report.file == FileState::Damaged) m_unreported = std::move(report);
}

PreferencesDomain::FileRead PreferencesDomain::ReadFile() const {
  FileRead read;
  const int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return read;  // Absent
    read.state = FileState::Unreadable;
    read.error = m_file.string() + " cannot be opened: " + ErrnoText(error);
    return read;
  }
  std::string bytes;
  struct stat status {};
  int error = 0;
  if (::fstat(fd, &status) != 0) {
    error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  } else {
    // At most one byte more than accepted, which tells a file that is too
    // large; the buffer starts at the file's size and grows if the file does.
    constexpr std::size_t kLimit = kMaxFileSize + 1;
    // The extra byte leaves room to see the end of the file without growing: for 100 bytes the
    // buffer is 101, and once 100 are filled the next read returns 0.
    bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 1, kLimit));
    std::size_t filled = 0;
    for (;;) {
      if (filled == bytes.size()) {
        if (bytes.size() == kLimit) break;
        bytes.resize(std::min(bytes.size() * 2, kLimit));
      }
      const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error = errno;
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
  }
  ::close(fd);
  if (error != 0) {
    read.state = FileState::Unreadable;
    read.error = m_file.string() + " cannot be read: " + ErrnoText(error);
    return read;
  }

  PreferencesParseResult parsed = ReadPreferencesPlist(bytes.data(), bytes.size());
  switch (parsed.status) {
    case PreferencesParseResult::Status::Parsed:
      read.state = FileState::Read;
      read.dictionary = std::move(parsed.dictionary);
      break;
    case PreferencesParseResult::Status::Invalid:
      read.state = FileState::Damaged;
      read.error = m_file.string() + " cannot be parsed: " + parsed.error;
      break;
    case PreferencesParseResult::Status::Failed:
      read.state = FileState::Unreadable;
      read.error = m_file.string() + " cannot be read: " + parsed.error;
      break;
  }
  return read;
}

// Renames the file to a free name next to it and returns that name, or an empty path with error
// set. Tries the plain stamp, then -2 up to -100. rename would silently replace an existing file,
// so the name is tested first, and symlink_status makes a dangling link count as taken.
std::filesystem::path PreferencesDomain::MoveAside(std::string& error) const {
  const std::string base = m_file.string() + ".corrupt-" + UtcStamp();
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::filesystem::path target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    std::error_code ec;
    if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found) continue;
    if (::rename(m_file.c_str(), target.c_str()) == 0) return target;
    error = "it could not be moved aside: " + ErrnoText(errno);
    return {};
  }
  error = "it could not be moved aside: every name is taken";
  return {};
}

bool PreferencesDomain::WriteFile(plist_t dictionary, std::string& error) const {
  const std::string text = SerializePreferencesPlist(dictionary, &error);
  if (text.empty()) {
    error = m_file.string() + " not written: " + error;
    return false;
  }
  std::error_code ec;
  const std::filesystem::path directory = m_file.parent_path();
  std::filesystem::create_directories(directory, ec);
  // The process id keeps two processes that save the same file from sharing a temporary file.
  const std::filesystem::path temporary = m_file.string() + ".tmp-" + std::to_string(::getpid());
  if (!WriteFileAtomically(m_file, temporary, text)) {
    error = m_file.string() + " could not be written";
    return false;
  }
  return true;
}

std::vector<std::string> PreferencesDomain::CopyKeyList() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<std::string> keys;
  ForEachEntry(m_values.get(), [&](const char* key, plist_t) {
    keys.emplace_back(key);
    return true;
  });
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Gives a copy the caller owns. A pointer into m_values would dangle as soon as another call
// replaced the item or Synchronize swapped the whole dictionary.
PlistPtr PreferencesDomain::CopyValue(const std::string& key) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return PlistCopy(plist_dict_get_item(m_values.get(), key.c_str()));
}

bool PreferencesDomain::HasKey(const std::string& key) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return plist_dict_get_item(m_values.get(), key.c_str()) != nullptr;
}

// Puts the value in both m_values and m_pending, or leaves both as they were and says why; a null
// value removes the key. Nothing reaches the file before Synchronize. The size check serialises
// the whole domain, so the cost of a call grows with the domain.
bool PreferencesDomain::SetValue(const std::string& key, PlistPtr value, std::string* error) {
  if (!value) {
    RemoveValue(key);
    return true;
  }
  std::string problem = TextProblem(key.data(), key.size());
  if (!problem.empty()) {
    problem = "the key " + Quoted(key) + " holds " + problem;
  } else {
    // The domain's dictionary is level 1.
    problem = PreferencesValueProblem(value.get(), kMaxDepth - 1);
    if (!problem.empty()) problem = "the value of " + Quoted(key) + " holds " + problem;
  }
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (problem.empty()) {
    // The file must stay within what is read back: try the value in place.
    PlistPtr previous = PlistCopy(plist_dict_get_item(m_values.get(), key.c_str()));
    plist_dict_set_item(m_values.get(), key.c_str(), plist_copy(value.get()));
    std::string tooLarge;
    if (SerializePreferencesPlist(m_values.get(), &tooLarge).empty()) {
      problem = "the value of " + Quoted(key) + " is refused: " + tooLarge;
      if (previous) {
        plist_dict_set_item(m_values.get(), key.c_str(), previous.release());
      } else {
        plist_dict_remove_item(m_values.get(), key.c_str());
      }
    }
  }
  if (!problem.empty()) {
    if (error) *error = std::move(problem);
    return false;
  }
  m_pending[key] = std::move(value);
  return true;
}

void PreferencesDomain::RemoveValue(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (plist_dict_get_item(m_values.get(), key.c_str())) plist_dict_remove_item(m_values.get(), key.c_str());
  // The null entry is noted even when memory lacks the key: the file may have gained it meanwhile,
  // and the next merge has to remove it there.
  m_pending[key] = nullptr;
}

PreferencesSyncReport PreferencesDomain::SynchronizeLocked() {
  PreferencesSyncReport report;
  FileRead read = ReadFile();
  report.file = read.state;
  report.error = std::move(read.error);
  switch (read.state) {
    case FileState::Read:
    case FileState::Absent: {
      PlistPtr merged = read.state == FileState::Read ? std::move(read.dictionary) : PlistPtr(plist_new_dict());
      // Pending changes win over the file. If the file holds a=1 and b=2, and m_pending holds b=3
      // and a null for c, the result is a=1, b=3. Values saved earlier but gone from the file
      // vanish from memory too.
      for (const auto& [key, value] : m_pending) {
        if (value) {
          plist_dict_set_item(merged.get(), key.c_str(), plist_copy(value.get()));
        } else if (plist_dict_get_item(merged.get(), key.c_str())) {
          plist_dict_remove_item(merged.get(), key.c_str());
        }
      }
      m_values = std::move(merged);
      break;
    }
    case FileState::Unreadable:
      // Whatever the file holds stays as it is; so do the values in memory.
      report.written = m_pending.empty();
      return report;
    case FileState::Damaged: {
      std::string error;
      report.movedAside = MoveAside(error);
      if (report.movedAside.empty()) {
        report.error += "; " + error;
        report.written = m_pending.empty();
        return report;
      }
      // The file is gone: everything in memory is written again, and stays
      // pending until it is.
      ForEachEntry(m_values.get(), [&](const char* key, plist_t value) {
        // m_values already reflects the pending changes, so only the other keys are added and
        // pending removals keep their null. Should the write fail, a later call that finds the
        // file absent can rebuild it from m_pending alone.
        if (m_pending.find(key) == m_pending.end()) m_pending.emplace(key, PlistCopy(value));
        return true;
      });
      break;
    }
  }
  if (m_pending.empty()) return report;
  std::string error;
  if (!WriteFile(m_values.get(), error)) {
    report.written = false;
    report.error += report.error.empty() ? error : "; " + error;
    return report;
  }
  // Cleared only after a successful write; after a failure the same changes are merged and tried
  // again at the next call.
  m_pending.clear();
  return report;
}

PreferencesSyncReport PreferencesDomain::Synchronize() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  PreferencesSyncReport report = SynchronizeLocked();
  // The constructor may have moved a damaged file aside, after which the read above can find it
  // absent. The stored report restores the Damaged state and the path of the moved file, once,
  // with the earlier error placed first; an Unreadable or Damaged state found just now is kept.
  if (m_unreported) {
    PreferencesSyncReport earlier = std::move(*m_unreported);
    m_unreported.reset();
    if (report.file == FileState::Read || report.file == FileState::Absent) report.file = earlier.file;
    if (report.movedAside.empty()) report.movedAside = earlier.movedAside;
    report.error = report.error.empty() ? earlier.error : earlier.error + "; " + report.error;
  }
  return report;
}

bool PreferencesDomain::HasPendingChanges() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return !m_pending.empty();
}

}  // namespace oxplatform
