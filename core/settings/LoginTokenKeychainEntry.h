#pragma once
// The login token of a user account: the token record, its keychain entry
// (service "OxbrindleAccount", the record archived) and the one-time import of
// a token that older versions kept in the settings.

#include "core/settings/KeychainEntry.h"
#include "platform/Preferences.h"

#include <cstdint>
#include <memory>
#include <string>

namespace oxhelper {
class IIdentitySettings;
}

class BuddyLoginToken {
 public:
  // Archive keys.
  static constexpr char kLoginTokenKey[] = "loginTokenKey";
  static constexpr char kLoginSecretKey[] = "loginSecretKey";
  static constexpr char kLoginTokenIdKey[] = "loginTokenIdKey";

  BuddyLoginToken() = default;
  BuddyLoginToken(std::wstring token, std::wstring secret, std::uint32_t id)
      : loginToken(std::move(token)), loginSecret(std::move(secret)), loginID(id) {}

  // Token and secret not empty and the ID not 0.
  bool isValid() const;

  // The keyed form: a dictionary of the three archive keys.
  oxplatform::PlistPtr encodeWithCoder() const;
  // From the keyed form; a missing or mistyped key leaves its field empty (0);
  // an ID outside 32 bits reads as 0. Null for a node that is no dictionary.
  static std::shared_ptr<BuddyLoginToken> initWithCoder(plist_t dictionary);

  std::wstring loginToken;
  std::wstring loginSecret;
  std::uint32_t loginID = 0;
};

class LoginTokenKeychainEntry : public KeychainEntry {
 public:
  static constexpr char kService[] = "OxbrindleAccount";

  explicit LoginTokenKeychainEntry(std::wstring accountName);

  // Keeps the token and writes its archive when the entry isValid. True when
  // the archive was written; a token an archive cannot hold (text XML cannot
  // carry) is logged and not written.
  bool addLoginToken(std::shared_ptr<BuddyLoginToken> token);
  // Reads the stored token, keeps and returns it; null when there is none (the
  // kept token is then unchanged).
  std::shared_ptr<BuddyLoginToken> loadLoginToken();
  void deleteLoginToken();
  // The account name is not empty and the kept token is valid.
  bool isValid() const;

 private:
  std::wstring m_accountName;
  std::shared_ptr<BuddyLoginToken> m_token;
};

class LoginTokenKeychainImport {
 public:
  // Settings of the older versions.
  static constexpr wchar_t kTokenSetting[] = L"BuddyLoginTokenAES";
  static constexpr wchar_t kSecretSetting[] = L"BuddyLoginTokenSecretAES";
  static constexpr wchar_t kIdSetting[] = L"BuddyLoginTokenID";
  static constexpr wchar_t kAccountSetting[] = L"BuddyLoginName";

  // Moves a valid token from the settings into the keychain under the account
  // "BuddyLoginName". The settings are cleared when they hold no valid token or
  // once the token is written; a valid token that could not be written (no
  // account name, a keychain failure) stays in the settings for the next run.
  // Returns true when the settings were cleared.
  static bool importLoginToken(oxhelper::IIdentitySettings& settings);
};
