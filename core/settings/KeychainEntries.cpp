/*
 * Stores objects and passwords as generic-password keychain items. Each constructor builds the
 * query that the inherited read, write and remove operations work with. GenericKeychainEntry wraps
 * its object in a property-list archive before writing and unwraps it after loading, while the two
 * password classes store plain text. Their different service names keep equal account names apart.
 */
#include "core/settings/KeychainEntries.h"

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

using namespace oxplatform;

namespace {
constexpr char kArchiveRootKey[] = "$root";
}

std::string KeyedArchiveObject(plist_t object, std::string* error) {
  if (object == nullptr) return std::string();
  PlistPtr root(plist_new_dict());
  // The dictionary takes ownership of the node it is given, so it gets a copy and the caller keeps
  // its own object.
  plist_dict_set_item(static_cast<plist_t>(root.get()), kArchiveRootKey, plist_copy(object));
  return SerializePreferencesPlist(static_cast<plist_t>(root.get()), error);
}

PlistPtr KeyedUnarchiveObject(const std::string& bytes) {
  PlistPtr root = ParsePreferencesPlist(bytes.data(), bytes.size());
  if (!root) return PlistPtr();
  plist_t object = plist_dict_get_item(static_cast<plist_t>(root.get()), kArchiveRootKey);
  // The item belongs to root, which is freed on return, so the caller needs a copy of its own.
  return PlistCopy(object);
}

KeychainDictionary MakeGenericPasswordQuery(const std::string& account, const std::string& service,
                                            bool useAccessGroup) {
  KeychainDictionary query{
      {kSecClass, kSecClassGenericPassword},
      {kSecAttrAccount, account},
      {kSecAttrService, service},
      {kSecAttrAccessible, kSecAttrAccessibleWhenUnlockedThisDeviceOnly},
  };
  // Without the flag the query carries no access group at all.
  if (useAccessGroup) query[kSecAttrAccessGroup] = kApplicationKeychainAccessGroup;
  return query;
}

// The base class is initialised before the members, so the query is built from key and service
// before they are moved from. The other two constructors rely on the same order.
GenericKeychainEntry::GenericKeychainEntry(std::wstring key, std::wstring service, bool useKeychainAccessGroup)
    : KeychainEntry(MakeGenericPasswordQuery(oxhelper::WStringToString(key), oxhelper::WStringToString(service),
                                             useKeychainAccessGroup)),
      m_key(std::move(key)),
      m_service(std::move(service)) {}

OSStatus GenericKeychainEntry::writeObject(plist_t object) {
  std::string error;
  const std::string archive = KeyedArchiveObject(object, &error);
  // An empty archive means failure only for a non-null object; a null object passes this check and
  // is written as empty data.
  if (object != nullptr && archive.empty()) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogText(L"GenericKeychainEntry::writeObject(): not written: " + oxhelper::StringToWString(error), 300);
    }
    return errSecParam;
  }
  return writeDataToKeychain(archive);
}

PlistPtr GenericKeychainEntry::loadObject() {
  const auto data = copyDataFromKeychain();
  return data ? KeyedUnarchiveObject(*data) : PlistPtr();
}

void GenericKeychainEntry::deleteObject() { removeFromKeychain(); }

PasswordKeychainEntry::PasswordKeychainEntry(std::wstring wendrakeId)
    : KeychainEntry(MakeGenericPasswordQuery(oxhelper::WStringToString(wendrakeId), kService, true)),
      m_wendrakeId(std::move(wendrakeId)) {}

void PasswordKeychainEntry::addPassword(const std::wstring& password) {
  if (password.empty()) return;
  writeStringToKeychain(password);
}

// An empty result can mean a missing item or an empty stored text; loadLoginPassword keeps these
// two cases apart.
std::wstring PasswordKeychainEntry::loadPassword() {
  const auto data = copyDataFromKeychain();
  return data ? oxhelper::StringToWString(*data) : std::wstring();
}

void PasswordKeychainEntry::deleteKeychainEntry() { removeFromKeychain(); }

void PasswordKeychainEntry::ClearAll() {
  // The query names no account, so it matches the items of this service under all accounts; items
  // of other services stay.
  SecItemDelete({{kSecClass, kSecClassGenericPassword}, {kSecAttrService, kService}});
}

LoginPasswordKeychainEntry::LoginPasswordKeychainEntry(std::wstring accountName)
    : KeychainEntry(MakeGenericPasswordQuery(oxhelper::WStringToString(accountName), kService, true)),
      m_accountName(std::move(accountName)) {}

OSStatus LoginPasswordKeychainEntry::addPassword(const std::wstring& password) {
  // Unlike PasswordKeychainEntry, this class also writes an empty password and returns the status
  // to the caller.
  return writeStringToKeychain(password);
}

std::optional<std::wstring> LoginPasswordKeychainEntry::loadLoginPassword() {
  const auto data = copyDataFromKeychain();
  if (!data) return std::nullopt;
  return oxhelper::StringToWString(*data);
}

void LoginPasswordKeychainEntry::deleteLoginPassword() { removeFromKeychain(); }
