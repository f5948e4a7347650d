/*
 * Keeps keychain items as one small binary file each in a directory under the application's home.
 * Every add, lookup, update and delete takes the same mutex for its whole run, checks the
 * attributes it was given, loads all readable items from disk and compares them in memory; no item
 * is cached between calls. An item is identified by its class, account, service and access group,
 * and no add or update may make two items share these four. Items of access groups that are not
 * held stay on disk but match no query. Serialized items must satisfy the limits and the name
 * order that the parser enforces, or they could not be read back.
 */
#include "platform/Keychain.h"

#include "platform/AppHome.h"
#include "platform/AtomicFile.h"
#include "platform/LittleEndian.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace oxplatform {

namespace {

namespace fs = std::filesystem;

constexpr char kMagic[4] = {'O', 'X', 'K', 'C'};
constexpr std::uint8_t kVersion = 1;
constexpr char kItemPrefix[] = "item-";
// LoadItems skips names containing this suffix, so a temporary file left by an interrupted write
// is not taken for an item.
constexpr char kTemporarySuffix[] = ".tmp";

// Guards the access groups and the item files. It is not recursive, so code that runs under it
// must not call the public methods that lock it.
std::mutex g_keychainMutex;
// Order matters: Add puts an item that names no group into the first one.
std::vector<std::string> g_accessGroups{kApplicationKeychainAccessGroup};

// One item as it lies on disk.
struct StoredItem {
  fs::path file;
  KeychainDictionary attributes;
};

// Keys with these prefixes steer a call, such as asking for the data back. They are neither stored
// nor compared.
bool IsControlKey(const std::string& name) {
  return name.rfind("r_", 0) == 0 || name.rfind("m_", 0) == 0;
}

// The secret value is left out too, so a query that carries one does not select by it.
bool IsMatchedKey(const std::string& name) { return !IsControlKey(name) && name != kSecValueData; }

std::optional<std::string> Find(const KeychainDictionary& dictionary, const char* name) {
  const auto it = dictionary.find(name);
  if (it == dictionary.end()) return std::nullopt;
  return it->second;
}

// Reads the shared list without locking; the caller must hold the mutex.
bool HoldsAccessGroup(const std::string& group) {
  return std::find(g_accessGroups.begin(), g_accessGroups.end(), group) != g_accessGroups.end();
}

// The four attributes that identify an item.
std::vector<std::optional<std::string>> PrimaryKey(const KeychainDictionary& item) {
  // A missing attribute stays an empty optional and so differs from one that is present with an
  // empty value.
  return {Find(item, kSecClass), Find(item, kSecAttrAccount), Find(item, kSecAttrService),
          Find(item, kSecAttrAccessGroup)};
}

// Items of access groups that the application does not hold are invisible.
bool Matches(const KeychainDictionary& query, const KeychainDictionary& item) {
  if (const auto group = Find(item, kSecAttrAccessGroup); group && !HoldsAccessGroup(*group)) return false;
  for (const auto& [name, value] : query) {
    if (!IsMatchedKey(name)) continue;
    const auto it = item.find(name);
    // Each compared attribute must be present and equal. Attributes of the item that the query
    // does not mention do not matter, so a query with only the class matches every visible item of
    // that class.
    if (it == item.end() || it->second != value) return false;
  }
  return true;
}

void PutUInt16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void PutUInt32(std::string& out, std::uint32_t value) {
  // Least significant byte first: 0x01020304 is written as 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A bounded reader over the bytes of an item file.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

  bool Take(std::size_t count, const std::uint8_t** out) {
    // The offset never passes the size, so this subtraction cannot wrap, whereas adding a large
    // count to the offset could.
    if (count > m_size - m_offset) return false;
    *out = m_data + m_offset;
    m_offset += count;
    return true;
  }
  bool UInt16(std::uint16_t* value) {
    const std::uint8_t* p = nullptr;
    if (!Take(2, &p)) return false;
    *value = GetUInt16LE(p);
    return true;
  }
  bool UInt32(std::uint32_t* value) {
    const std::uint8_t* p = nullptr;
    if (!Take(4, &p)) return false;
    *value = GetUInt32LE(p);
    return true;
  }
  bool AtEnd() const { return m_offset == m_size; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_offset = 0;
};

// The directory, created with mode 0700 when missing; empty when it cannot be.
fs::path StoreDirectory() {
  const fs::path directory = AppHome::Root() / "Keychain";
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) {
    fs::create_directories(directory, ec);
    ::chmod(directory.c_str(), 0700);
  }
  return fs::is_directory(directory, ec) ? directory : fs::path();
}

std::optional<std::string> ReadItemFile(const fs::path& file) {
  // O_NOFOLLOW makes the open fail when the item's name is a symbolic link.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // Opening a directory for reading succeeds, so the kind of file is checked as well as its size.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<std::uint64_t>(info.st_size) > Keychain::kMaxItemFileSize) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal before it delivered anything is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // The file may grow after fstat, so the limit is checked again on what was really read.
    if (bytes.size() > Keychain::kMaxItemFileSize) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return bytes;
}

// Every readable item in file-name order.
std::vector<StoredItem> LoadItems(const fs::path& directory) {
  std::vector<StoredItem> items;
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kItemPrefix, 0) != 0 || name.find(kTemporarySuffix) != std::string::npos) continue;
    const auto bytes = ReadItemFile(it->path());
    if (!bytes) continue;
    auto attributes = Keychain::ParseItem(bytes->data(), bytes->size());
    // A file that does not parse is passed over, so one damaged item does not block the others.
    if (!attributes) continue;
    items.push_back({it->path(), std::move(*attributes)});
  }
  // Directory order is unspecified; sorting makes CopyMatching pick the same item each time when
  // several match.
  std::sort(items.begin(), items.end(), [](const StoredItem& a, const StoredItem& b) { return a.file < b.file; });
  return items;
}

bool WriteItemFile(const fs::path& file, const KeychainDictionary& item) {
  const std::string bytes = Keychain::SerializeItem(item);
  const fs::path temporary = file.string() + kTemporarySuffix;
  return WriteFileAtomically(file, temporary, bytes, AtomicWriteOptions{.privateTemporary = true});
}

// A stable name for a new item: a digest of its identifying attributes, with a
// counter when that name is taken.
fs::path NewItemFile(const fs::path& directory, const KeychainDictionary& item) {
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (const auto& part : PrimaryKey(item)) {
    // The leading sign tells an absent attribute ("-") from an empty one ("+").
    const std::string text = part ? "+" + *part : std::string("-");
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    // A separator step after each part keeps neighbours apart: "ab" then "c" feeds other bytes
    // than "a" then "bc".
    hash = (hash ^ 0xFF) * 1099511628211ull;
  }
  // Sixteen hex digits and the terminating null.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  std::error_code ec;
  for (unsigned counter = 0;; ++counter) {
    std::string name = std::string(kItemPrefix) + hex;
    // A name can be taken by a colliding digest, or by an item whose identity Update changed,
    // since that keeps its old file. The second try ends in "-1", the third in "-2". The name is
    // therefore no proof of identity; lookups compare attributes.
    if (counter > 0) name += "-" + std::to_string(counter);
    const fs::path file = directory / name;
    // symlink_status looks at the link itself, so a dangling link also counts as taken.
    if (!fs::exists(fs::symlink_status(file, ec))) return file;
  }
}

// errSecSuccess, errSecParam or errSecNoAccessForItem for the attributes a
// call carries.
OSStatus CheckAttributes(const KeychainDictionary& attributes, bool needsClass) {
  // Only the changes given to Update may come without a class.
  if (needsClass && !attributes.count(kSecClass)) return errSecParam;
  for (const auto& [name, value] : attributes) {
    if (name.empty() || name.size() > Keychain::kMaxAttributeNameLength) return errSecParam;
  }
  if (const auto group = Find(attributes, kSecAttrAccessGroup); group && !HoldsAccessGroup(*group)) {
    return errSecNoAccessForItem;
  }
  return errSecSuccess;
}

}  // namespace

fs::path Keychain::Directory() { return StoreDirectory(); }

std::vector<std::string> Keychain::AccessGroups() {
  std::lock_guard lock(g_keychainMutex);
  return g_accessGroups;
}

void Keychain::SetAccessGroups(std::vector<std::string> groups) {
  std::lock_guard lock(g_keychainMutex);
  g_accessGroups = std::move(groups);
}

// Layout: 4 magic bytes, a version byte and a 16-bit count, then for each attribute a 16-bit name
// length, the name, a 32-bit value length and the value. One attribute "ab" with value "xyz" takes
// 7 + 2 + 2 + 4 + 3 = 18 bytes. The lengths are narrowed without a check, so callers must keep to
// the limits first.
std::string Keychain::SerializeItem(const KeychainDictionary& item) {
  std::string out(kMagic, sizeof kMagic);
  out.push_back(static_cast<char>(kVersion));
  PutUInt16(out, static_cast<std::uint16_t>(item.size()));
  for (const auto& [name, value] : item) {
    PutUInt16(out, static_cast<std::uint16_t>(name.size()));
    out += name;
    PutUInt32(out, static_cast<std::uint32_t>(value.size()));
    out += value;
  }
  return out;
}

std::optional<KeychainDictionary> Keychain::ParseItem(const void* data, std::size_t size) {
  // A null pointer with size 0 passes here and fails at the magic, which needs 4 bytes.
  if ((data == nullptr && size > 0) || size > kMaxItemFileSize) return std::nullopt;
  Reader reader(static_cast<const std::uint8_t*>(data), size);
  const std::uint8_t* magic = nullptr;
  if (!reader.Take(sizeof kMagic, &magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return std::nullopt;
  const std::uint8_t* version = nullptr;
  if (!reader.Take(1, &version) || *version != kVersion) return std::nullopt;
  std::uint16_t count = 0;
  if (!reader.UInt16(&count) || count > kMaxAttributes) return std::nullopt;
  KeychainDictionary item;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint16_t nameLength = 0;
    const std::uint8_t* name = nullptr;
    if (!reader.UInt16(&nameLength) || nameLength == 0 || nameLength > kMaxAttributeNameLength ||
        !reader.Take(nameLength, &name)) {
      return std::nullopt;
    }
    std::uint32_t valueLength = 0;
    const std::uint8_t* value = nullptr;
    // The length is checked against the remaining bytes before a string of that size is built.
    if (!reader.UInt32(&valueLength) || !reader.Take(valueLength, &value)) return std::nullopt;
    // Names come in strictly ascending order (so none repeats).
    std::string key(reinterpret_cast<const char*>(name), nameLength);
    if (!item.empty() && !(item.rbegin()->first < key)) return std::nullopt;
    // The check above proved this key the largest so far, so the end is the right hint.
    item.emplace_hint(item.end(), std::move(key), std::string(reinterpret_cast<const char*>(value), valueLength));
  }
  // Trailing bytes make the whole file invalid, as does an item without a class.
  if (!reader.AtEnd() || !item.count(kSecClass)) return std::nullopt;
  return item;
}

OSStatus Keychain::Add(const KeychainDictionary& attributes) {
  std::lock_guard lock(g_keychainMutex);
  if (const OSStatus status = CheckAttributes(attributes, true); status != errSecSuccess) return status;
  KeychainDictionary item;
  for (const auto& [name, value] : attributes) {
    if (!IsControlKey(name)) item.emplace(name, value);
  }
  // The group is part of the identity, so the default must be filled in before the duplicate
  // check.
  if (!item.count(kSecAttrAccessGroup)) {
    if (g_accessGroups.empty()) return errSecNoAccessForItem;
    item[kSecAttrAccessGroup] = g_accessGroups.front();
  }
  if (!item.count(kSecAttrAccessible)) item[kSecAttrAccessible] = kSecAttrAccessibleWhenUnlocked;
  // Checked after the defaults are added, since they count too. The count comes first because
  // SerializeItem writes it in 16 bits.
  if (item.size() > kMaxAttributes || SerializeItem(item).size() > kMaxItemFileSize) return errSecParam;

  const fs::path directory = StoreDirectory();
  if (directory.empty()) return errSecIO;
  const auto key = PrimaryKey(item);
  // Compares identities directly and not through Matches, so a differing secret or label does not
  // make an item new.
  for (const StoredItem& stored : LoadItems(directory)) {
    if (PrimaryKey(stored.attributes) == key) return errSecDuplicateItem;
  }
  return WriteItemFile(NewItemFile(directory, item), item) ? errSecSuccess : errSecIO;
}

OSStatus Keychain::CopyMatching(const KeychainDictionary& query, std::string* data) {
  std::lock_guard lock(g_keychainMutex);
  if (const OSStatus status = CheckAttributes(query, true); status != errSecSuccess) return status;
  // An absent key gives an empty optional, which equals no string, so data is returned only on an
  // explicit true.
  const bool returnData = Find(query, kSecReturnData) == std::string(kCFBooleanTrue);
  if (returnData && data == nullptr) return errSecParam;
  const fs::path directory = StoreDirectory();
  if (directory.empty()) return errSecItemNotFound;
  for (const StoredItem& stored : LoadItems(directory)) {
    if (!Matches(query, stored.attributes)) continue;
    // The output is written only on a match with data requested; an item stored without a value
    // gives an empty string.
    if (returnData) *data = Find(stored.attributes, kSecValueData).value_or(std::string());
    return errSecSuccess;
  }
  return errSecItemNotFound;
}

OSStatus Keychain::Update(const KeychainDictionary& query, const KeychainDictionary& attributesToUpdate) {
  std::lock_guard lock(g_keychainMutex);
  if (const OSStatus status = CheckAttributes(query, true); status != errSecSuccess) return status;
  if (const OSStatus status = CheckAttributes(attributesToUpdate, false); status != errSecSuccess) return status;
  for (const auto& [name, value] : attributesToUpdate) {
    // The class is refused even when its value would stay the same, and control keys would
    // otherwise end up in the stored item.
    if (name == kSecClass || IsControlKey(name)) return errSecParam;
  }
  const fs::path directory = StoreDirectory();
  if (directory.empty()) return errSecItemNotFound;
  std::vector<StoredItem> items = LoadItems(directory);
  // These pointers lead into the loaded items, so that vector must not grow or be reordered while
  // they are in use.
  std::vector<StoredItem*> matched;
  for (StoredItem& stored : items) {
    if (Matches(query, stored.attributes)) matched.push_back(&stored);
  }
  if (matched.empty()) return errSecItemNotFound;

  // Work out every new item first: a change that would make two items alike
  // changes nothing.
  std::vector<KeychainDictionary> updated;
  for (StoredItem* stored : matched) {
    KeychainDictionary item = stored->attributes;
    // Given attributes replace or extend the stored ones; there is no way to remove one here.
    for (const auto& [name, value] : attributesToUpdate) item[name] = value;
    if (item.size() > kMaxAttributes || SerializeItem(item).size() > kMaxItemFileSize) return errSecParam;
    updated.push_back(std::move(item));
  }
  for (std::size_t i = 0; i < updated.size(); ++i) {
    const auto key = PrimaryKey(updated[i]);
    // Two matched items can become alike: setting one account on items that differed only in their
    // account gives both the same identity.
    for (std::size_t j = i + 1; j < updated.size(); ++j) {
      if (PrimaryKey(updated[j]) == key) return errSecDuplicateItem;
    }
    for (const StoredItem& other : items) {
      // Matched items are skipped because their old identities are about to be replaced. The rest
      // include items of groups not held, which no query can see.
      const bool isMatched = std::find(matched.begin(), matched.end(), &other) != matched.end();
      if (!isMatched && PrimaryKey(other.attributes) == key) return errSecDuplicateItem;
    }
  }
  OSStatus result = errSecSuccess;
  for (std::size_t i = 0; i < matched.size(); ++i) {
    // Each item goes back to its own file, even when its identity changed. A failed write does not
    // stop the loop, so other items may have changed when errSecIO is returned.
    if (!WriteItemFile(matched[i]->file, updated[i])) result = errSecIO;
  }
  return result;
}

OSStatus Keychain::Delete(const KeychainDictionary& query) {
  std::lock_guard lock(g_keychainMutex);
  if (const OSStatus status = CheckAttributes(query, true); status != errSecSuccess) return status;
  const fs::path directory = StoreDirectory();
  if (directory.empty()) return errSecItemNotFound;
  bool found = false;
  OSStatus result = errSecSuccess;
  // Removes every match, not just the first. After a failed unlink the remaining matches are still
  // tried and the call reports errSecIO.
  for (const StoredItem& stored : LoadItems(directory)) {
    if (!Matches(query, stored.attributes)) continue;
    found = true;
    if (::unlink(stored.file.c_str()) != 0) result = errSecIO;
  }
  return found ? result : errSecItemNotFound;
}

}  // namespace oxplatform
