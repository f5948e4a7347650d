#pragma once
// The keychain entries of the user-interface side, one class per kind of secret:
// any archivable object, the password remembered for a partner ID and the
// password of a user account. All are generic-password items readable when the
// device is unlocked, on this device only. (The login token's entry is in
// LoginTokenKeychainEntry.h.)
//
// An archived object is an XML property list whose root dictionary holds the
// object under "$root".

#include "core/settings/KeychainEntry.h"
#include "platform/Preferences.h"

#include <optional>
#include <string>

// The archive bytes of a property-list object; empty for a null object and for
// one an archive cannot hold (text XML cannot carry, too deep or too large: the
// reason then in *error).
std::string KeyedArchiveObject(plist_t object, std::string* error = nullptr);
// The object of archive bytes; null when the bytes are no archive.
oxplatform::PlistPtr KeyedUnarchiveObject(const std::string& bytes);

// The query of a generic-password item of the user-interface side.
oxplatform::KeychainDictionary MakeGenericPasswordQuery(const std::string& account, const std::string& service,
                                                        bool useAccessGroup);

class GenericKeychainEntry : public KeychainEntry {
 public:
  GenericKeychainEntry(std::wstring key, std::wstring service, bool useKeychainAccessGroup);

  // Archives the object and writes the bytes. An object an archive cannot hold
  // is not written (errSecParam, logged).
  oxplatform::OSStatus writeObject(plist_t object);
  // The stored object; null when there is no item or it holds no archive.
  oxplatform::PlistPtr loadObject();
  void deleteObject();

  const std::wstring& key() const { return m_key; }
  const std::wstring& service() const { return m_service; }

 private:
  std::wstring m_key;
  std::wstring m_service;
};

// The password remembered for a partner ID (service "OxbrindleHistory").
class PasswordKeychainEntry : public KeychainEntry {
 public:
  static constexpr char kService[] = "OxbrindleHistory";

  explicit PasswordKeychainEntry(std::wstring wendrakeId);

  // Writes the password's UTF-8 bytes; an empty password writes nothing (an
  // existing item stays).
  void addPassword(const std::wstring& password);
  // The stored password; the empty text when there is none.
  std::wstring loadPassword();
  void deleteKeychainEntry();
  // Deletes every item of the service, whatever the partner ID.
  static void ClearAll();

 private:
  std::wstring m_wendrakeId;
};

// The password of a user account (service "OxbrindleAccountPassword").
class LoginPasswordKeychainEntry : public KeychainEntry {
 public:
  static constexpr char kService[] = "OxbrindleAccountPassword";

  explicit LoginPasswordKeychainEntry(std::wstring accountName);

  // Writes the password as UTF-8 text (also an empty one).
  oxplatform::OSStatus addPassword(const std::wstring& password);
  // The stored password over the stored length; nothing when there is none.
  std::optional<std::wstring> loadLoginPassword();
  void deleteLoginPassword();

  const std::wstring& accountName() const { return m_accountName; }

 private:
  std::wstring m_accountName;
};
