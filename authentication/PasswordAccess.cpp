/*
 * Collects the stored password verifiers, the dynamic and predefined ones from the user settings
 * and the fixed ones from the injected client settings. A single verifier that is not valid comes
 * back as nullopt, while the fixed ones come as a list that may be empty. Nothing is cached here,
 * so each call reads the settings again.
 */
#include "authentication/PasswordAccess.h"

#include <exception>

#include "core/runtime/Logging.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "core/settings/UserSettings.h"
#include "encryption/crypto/CSRPPasswordHelper.h"

namespace oxshared {

namespace {

namespace keys = oxclientbase::ClientSettingsKeys;

// Turns an invalid record into nullopt, so that callers need only test for presence.
std::optional<oxauthentication::SRPPasswordVerifier> IfComplete(const oxauthentication::SRPPasswordVerifier& record) {
  if (!record.IsValid()) return std::nullopt;
  return record;
}

}  // namespace

PasswordAccess::PasswordAccess(std::shared_ptr<const oxhelper::ISettings> clientSettings)
    : m_clientSettings(std::move(clientSettings)) {}

std::optional<oxauthentication::SRPPasswordVerifier> PasswordAccess::GetDynamicPassword() const {
  return IfComplete(UserSettings::GetDynamicPassword());
}

std::optional<oxauthentication::SRPPasswordVerifier> PasswordAccess::GetPredefinedPassword() const {
  // Empty except in the editions with predefined passwords.
  return IfComplete(UserSettings::GetCKQPassword());
}

std::vector<oxauthentication::SRPPasswordVerifier> PasswordAccess::GetFixedPasswords() const {
  std::vector<oxauthentication::SRPPasswordVerifier> passwords;
  if (!m_clientSettings) {
    oxhelper::LogText(L"FixedPasswordAccess::GetFixedPasswords: no client settings", 300);
    return passwords;
  }
  // The permanent password comes first and the order is kept, but skipped records leave no gap:
  // from A, an empty record and C the result is A, C. Positions in the result therefore need not
  // match those in the settings.
  std::vector<oxhelper::CByteArrayWrapper> records{m_clientSettings->GetByteArray(keys::PermanentPassword)};
  for (const oxhelper::ByteArrayTuple& record : m_clientSettings->GetByteArrayVector(keys::MultiPwdMgmtPwdData)) {
    records.emplace_back(record, 0);
  }
  for (const oxhelper::CByteArrayWrapper& record : records) {
    if (record.IsEmpty()) continue;
    // The try block sits inside the loop so that one record that throws does not end the reading
    // of the rest.
    try {
      passwords.push_back(oxclientbase::CSRPPasswordHelper::DeserializePasswordVerifier(record));
    } catch (const std::exception& e) {
      oxhelper::LogException(L"FixedPasswordAccess::GetFixedPasswords: error deserializing password: ", e);
    }
  }
  return passwords;
}

}  // namespace oxshared
