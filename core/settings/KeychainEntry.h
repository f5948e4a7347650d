#pragma once
// One keychain item described by its query dictionary (class, account, service,
// access group, accessibility). Subclasses fill the dictionary; the entry adds
// the return-data flag itself while it reads. Failures are logged here and never
// reach the caller as exceptions: a read of a missing item gives nothing, a
// failed write is logged and its status returned. One entry is used by one
// thread at a time.

#include "platform/Keychain.h"

#include <optional>
#include <string>

class KeychainEntry {
 public:
  // A missing dictionary stands for none: every operation then fails with
  // errSecParam (and logs it).
  explicit KeychainEntry(std::optional<oxplatform::KeychainDictionary> dictionary);
  virtual ~KeychainEntry() = default;
  KeychainEntry(const KeychainEntry&) = delete;
  KeychainEntry& operator=(const KeychainEntry&) = delete;

  // True when an item matches the query; other failures than "not found" are
  // logged and count as false.
  bool keychainEntryAllreadyExist();
  // Updates the matching item's value, or adds the query with the value. A
  // failure is logged; the status of the update or add is returned.
  oxplatform::OSStatus writeDataToKeychain(const std::string& data);
  // The UTF-8 bytes of the text.
  oxplatform::OSStatus writeStringToKeychain(const std::wstring& text);
  // The item's value; nothing when there is none (logged as "item not found").
  std::optional<std::string> copyDataFromKeychain();
  // Looks the item up, then deletes every matching item; failures are logged.
  void removeFromKeychain();
  // Logs the text for the status.
  void errorCode(oxplatform::OSStatus status);

  const std::optional<oxplatform::KeychainDictionary>& entryDictionary() const { return m_entryDictionary; }

 protected:
  std::optional<oxplatform::KeychainDictionary> m_entryDictionary;
};
