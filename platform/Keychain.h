#pragma once
// The keychain: a small store of secret items in the application home
// (Root()/Keychain), one file per item, each readable by the owner only (0600).
//
// An item is a dictionary of attributes (class, account, service, access group,
// accessibility, ...) together with its value bytes. A query matches the items
// whose attributes equal every attribute that the query carries, so a query of
// only the class and the service matches every account of that service. The
// control keys (kSecReturnData, kSecMatchLimit) and the value are never matched.
//
// Items are identified by their class, account, service and access group: a
// second item with the same four gives errSecDuplicateItem. An item added
// without an access group goes to the application's first access group, one
// without accessibility gets kSecAttrAccessibleWhenUnlocked. A query or an
// attribute set naming an access group the application does not hold gives
// errSecNoAccessForItem.
//
// Writes go to a temporary file that is synced and renamed over the item file,
// so a crash leaves the old or the new item; a write that fails reports errSecIO
// and changes nothing. Item files that cannot be read (damaged, too large, of
// another owner's format) are skipped as if absent. Nothing here logs; every
// operation returns its status. One process-wide mutex serialises the store.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace oxplatform {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecIO = -36;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecNoAccessForItem = -25243;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;

// Attribute names.
inline constexpr char kSecClass[] = "class";
inline constexpr char kSecAttrAccount[] = "acct";
inline constexpr char kSecAttrService[] = "svce";
inline constexpr char kSecAttrAccessGroup[] = "agrp";
inline constexpr char kSecAttrAccessible[] = "pdmn";
inline constexpr char kSecAttrLabel[] = "labl";
// The item's value (bytes).
inline constexpr char kSecValueData[] = "v_Data";
// Control keys of a query.
inline constexpr char kSecReturnData[] = "r_Data";
inline constexpr char kSecMatchLimit[] = "m_Limit";

// Attribute values.
inline constexpr char kSecClassGenericPassword[] = "genp";
inline constexpr char kSecAttrAccessibleWhenUnlocked[] = "ak";
inline constexpr char kSecAttrAccessibleWhenUnlockedThisDeviceOnly[] = "aku";
inline constexpr char kSecAttrAccessibleAfterFirstUnlock[] = "ck";
inline constexpr char kCFBooleanTrue[] = "1";

// The application's keychain access group (team prefix and reverse-DNS prefix),
// held by default.
inline constexpr char kApplicationKeychainAccessGroup[] = "9QX7K2MZ4T.com.oxbrindle.shared";

using KeychainDictionary = std::map<std::string, std::string>;

class Keychain {
 public:
  // Largest item file read back; larger files are skipped.
  static constexpr std::size_t kMaxItemFileSize = 1024 * 1024;
  // Largest number of attributes of an item and longest attribute name.
  static constexpr std::size_t kMaxAttributes = 32;
  static constexpr std::size_t kMaxAttributeNameLength = 64;

  // Adds an item of the given attributes (kSecValueData its value). errSecParam
  // without a class or with a value larger than the file limit.
  static OSStatus Add(const KeychainDictionary& attributes);
  // Finds the first matching item (in a fixed order). With kSecReturnData set to
  // kCFBooleanTrue the item's value is stored in *data (errSecParam when data is
  // null); otherwise data is left alone.
  static OSStatus CopyMatching(const KeychainDictionary& query, std::string* data);
  // Changes every matching item: the attributes given replace the item's (the
  // value too, under kSecValueData). The class cannot be changed.
  static OSStatus Update(const KeychainDictionary& query, const KeychainDictionary& attributesToUpdate);
  // Removes every matching item.
  static OSStatus Delete(const KeychainDictionary& query);

  // The folder of the item files (created with mode 0700 when missing).
  static std::filesystem::path Directory();

  // The access groups the application holds; the first is where items without
  // a group go. The default is {kApplicationKeychainAccessGroup}.
  static std::vector<std::string> AccessGroups();
  static void SetAccessGroups(std::vector<std::string> groups);

  // The item file form: "OXKC", version 1, a 16-bit count, then per attribute a
  // 16-bit name length, the name, a 32-bit value length and the value (all
  // little-endian), sorted by name, nothing after the last attribute.
  static std::string SerializeItem(const KeychainDictionary& item);
  // None for anything that is not exactly that form within the limits above
  // (also for an empty name, names out of order or repeated, a missing class).
  static std::optional<KeychainDictionary> ParseItem(const void* data, std::size_t size);
};

// The platform's names for the four operations.
inline OSStatus SecItemAdd(const KeychainDictionary& attributes) { return Keychain::Add(attributes); }
inline OSStatus SecItemCopyMatching(const KeychainDictionary& query, std::string* data) {
  return Keychain::CopyMatching(query, data);
}
inline OSStatus SecItemUpdate(const KeychainDictionary& query, const KeychainDictionary& attributesToUpdate) {
  return Keychain::Update(query, attributesToUpdate);
}
inline OSStatus SecItemDelete(const KeychainDictionary& query) { return Keychain::Delete(query); }

}  // namespace oxplatform
