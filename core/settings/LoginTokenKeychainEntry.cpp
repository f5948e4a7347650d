/*
 * A login token travels from its record through a property list dictionary and a keyed archive
 * into the value of a keychain item, and loading takes the same path backwards. The entry also
 * keeps the last token in memory, and its validity is judged by that copy and the account name.
 * The import builds on the same write path and clears the old settings only afterwards, so an
 * interruption between the two steps leaves the token in both places and the next run can repeat
 * the write.
 */
#include "core/settings/LoginTokenKeychainEntry.h"

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/IIdentitySettings.h"
#include "core/settings/KeychainEntries.h"

#include <cstdlib>

using namespace oxplatform;

namespace {

std::wstring StringItem(plist_t dictionary, const char* key) {
  plist_t node = plist_dict_get_item(dictionary, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::wstring();
  char* value = nullptr;
  plist_get_string_val(node, &value);
  std::wstring result = value ? oxhelper::StringToWString(value) : std::wstring();
  // plist_get_string_val hands out an allocated copy that must be freed here, whereas the node
  // still belongs to the dictionary.
  std::free(value);
  return result;
}

std::uint32_t IdItem(plist_t dictionary, const char* key) {
  plist_t node = plist_dict_get_item(dictionary, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_UINT) return 0;
  uint64_t value = 0;
  plist_get_uint_val(node, &value);
  // Too large a number becomes 0, which isValid refuses; plain truncation would turn 4294967297
  // into the plausible ID 1.
  return value <= 0xFFFFFFFFull ? static_cast<std::uint32_t>(value) : 0;
}

}  // namespace

bool BuddyLoginToken::isValid() const { return !loginToken.empty() && !loginSecret.empty() && loginID != 0; }

PlistPtr BuddyLoginToken::encodeWithCoder() const {
  PlistPtr dictionary(plist_new_dict());
  plist_t node = static_cast<plist_t>(dictionary.get());
  // The dictionary takes ownership of each new node, so only the dictionary itself has to be
  // released.
  plist_dict_set_item(node, kLoginTokenKey, plist_new_string(oxhelper::WStringToString(loginToken).c_str()));
  plist_dict_set_item(node, kLoginSecretKey, plist_new_string(oxhelper::WStringToString(loginSecret).c_str()));
  plist_dict_set_item(node, kLoginTokenIdKey, plist_new_uint(loginID));
  return dictionary;
}

std::shared_ptr<BuddyLoginToken> BuddyLoginToken::initWithCoder(plist_t dictionary) {
  if (dictionary == nullptr || plist_get_node_type(dictionary) != PLIST_DICT) return nullptr;
  // The fields are not judged here, so the result can be non-null and still fail isValid.
  return std::make_shared<BuddyLoginToken>(StringItem(dictionary, kLoginTokenKey),
                                           StringItem(dictionary, kLoginSecretKey),
                                           IdItem(dictionary, kLoginTokenIdKey));
}

LoginTokenKeychainEntry::LoginTokenKeychainEntry(std::wstring accountName)
    : KeychainEntry(MakeGenericPasswordQuery(oxhelper::WStringToString(accountName), kService, true)),
      m_accountName(std::move(accountName)) {}

bool LoginTokenKeychainEntry::addLoginToken(std::shared_ptr<BuddyLoginToken> token) {
  // The token is kept before any check, so one that is refused or not written still replaces the
  // former token.
  m_token = std::move(token);
  // This also stops a null token, so m_token can be dereferenced below.
  if (!isValid()) return false;
  const PlistPtr coded = m_token->encodeWithCoder();
  std::string error;
  const std::string archive = KeyedArchiveObject(static_cast<plist_t>(coded.get()), &error);
  if (archive.empty()) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogText(L"LoginTokenKeychainEntry::addLoginToken(): not written: " + oxhelper::StringToWString(error),
                        300);
    }
    return false;
  }
  return writeDataToKeychain(archive) == errSecSuccess;
}

std::shared_ptr<BuddyLoginToken> LoginTokenKeychainEntry::loadLoginToken() {
  const auto data = copyDataFromKeychain();
  if (!data) return nullptr;
  const PlistPtr object = KeyedUnarchiveObject(*data);
  auto token = BuddyLoginToken::initWithCoder(static_cast<plist_t>(object.get()));
  if (token) m_token = token;
  return token;
}

// The token kept in memory stays, so isValid can still be true after the item is deleted.
void LoginTokenKeychainEntry::deleteLoginToken() { removeFromKeychain(); }

bool LoginTokenKeychainEntry::isValid() const { return !m_accountName.empty() && m_token && m_token->isValid(); }

bool LoginTokenKeychainImport::importLoginToken(oxhelper::IIdentitySettings& settings) {
  // The cast keeps the bits of a negative setting: -1 becomes the ID 4294967295.
  auto token = std::make_shared<BuddyLoginToken>(settings.GetString(kTokenSetting), settings.GetString(kSecretSetting),
                                                 static_cast<std::uint32_t>(settings.GetInt(kIdSetting)));
  if (token->isValid()) {
    LoginTokenKeychainEntry entry(settings.GetString(kAccountSetting));
    if (!entry.addLoginToken(token)) return false;
  }
  settings.SetProperty(kTokenSetting, std::wstring());
  settings.SetProperty(kSecretSetting, std::wstring());
  settings.SetProperty(kIdSetting, std::int32_t{0});
  return true;
}
