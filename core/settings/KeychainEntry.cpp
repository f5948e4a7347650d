/*
 * Every keychain operation here works from one stored query dictionary, which names the item but
 * normally holds no value. A write first searches with that query and then updates the match or
 * adds a new item. A read changes the shared dictionary for the length of one call and then
 * restores it. Failing statuses are passed to errorCode, which only logs, so callers learn the
 * outcome from return values.
 */
#include "core/settings/KeychainEntry.h"

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

using namespace oxplatform;

namespace {
const KeychainDictionary kNoDictionary;
}

KeychainEntry::KeychainEntry(std::optional<KeychainDictionary> dictionary)
    : m_entryDictionary(std::move(dictionary)) {}

bool KeychainEntry::keychainEntryAllreadyExist() {
  if (!m_entryDictionary) {
    errorCode(errSecParam);
    return false;
  }
  const OSStatus status = SecItemCopyMatching(*m_entryDictionary, nullptr);
  if (status == errSecSuccess) return true;
  // Not found is the normal answer before a first write, so it is not logged as an error.
  if (status != errSecItemNotFound) errorCode(status);
  return false;
}

OSStatus KeychainEntry::writeDataToKeychain(const std::string& data) {
  if (!m_entryDictionary) {
    errorCode(errSecParam);
    return errSecParam;
  }
  OSStatus status;
  if (keychainEntryAllreadyExist()) {
    // Only the value is given as the change; the item's other attributes stay as stored.
    status = SecItemUpdate(*m_entryDictionary, {{kSecValueData, data}});
  } else {
    // The value goes into a copy, because left in the member it would become part of every later
    // query.
    KeychainDictionary attributes = *m_entryDictionary;
    attributes[kSecValueData] = data;
    status = SecItemAdd(attributes);
  }
  if (status != errSecSuccess) errorCode(status);
  return status;
}

OSStatus KeychainEntry::writeStringToKeychain(const std::wstring& text) {
  return writeDataToKeychain(oxhelper::WStringToString(text));
}

std::optional<std::string> KeychainEntry::copyDataFromKeychain() {
  if (!m_entryDictionary) {
    errorCode(errSecParam);
    return std::nullopt;
  }
  (*m_entryDictionary)[kSecReturnData] = kCFBooleanTrue;
  std::string data;
  const OSStatus status = SecItemCopyMatching(*m_entryDictionary, &data);
  // The flag is removed before the status is examined, so each return path leaves a plain query
  // for later updates and adds.
  m_entryDictionary->erase(kSecReturnData);
  if (status == errSecSuccess) return data;
  if (status == errSecItemNotFound) {
    OXLogging::sharedInstance()->logWithFormat("SecItemCopyMatching: item not found ?");
  } else {
    errorCode(status);
  }
  return std::nullopt;
}

void KeychainEntry::removeFromKeychain() {
  const KeychainDictionary& query = m_entryDictionary ? *m_entryDictionary : kNoDictionary;
  OSStatus status = SecItemCopyMatching(query, nullptr);
  // A failed lookup is logged but does not stop the delete.
  if (status != errSecSuccess) errorCode(status);
  status = SecItemDelete(query);
  if (status != errSecSuccess) errorCode(status);
}

void KeychainEntry::errorCode(OSStatus status) {
  if (status == errSecNoAccessForItem) {
    OXLogging::sharedInstance()->logErrorWithFormat(
        "SecItem*: no access, is the app running in simulator or is the access group wrong ?");
  } else {
    OXLogging::sharedInstance()->logErrorWithFormat("SecItem* failed: unkown error with code: %d",
                                                    static_cast<int>(status));
  }
}
