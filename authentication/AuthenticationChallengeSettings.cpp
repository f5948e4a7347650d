/*
 * Turns bits of two client settings into the list of offered authentication types. Both getters
 * read through ReadUInt on each call and keep no copy here.
 */
#include "authentication/AuthenticationChallengeSettings.h"

#include <boost/format.hpp>

#include "core/runtime/Logging.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/ISettings.h"

namespace oxshared {

namespace {

namespace keys = oxclientbase::ClientSettingsKeys;

}  // namespace

AuthenticationChallengeSettings::AuthenticationChallengeSettings(std::shared_ptr<const oxhelper::ISettings> clientSettings)
    : m_clientSettings(std::move(clientSettings)) {}

std::uint32_t AuthenticationChallengeSettings::ReadUInt(const wchar_t* key) const {
  // A null settings pointer is allowed: it is logged and read as 0.
  if (!m_clientSettings) {
    oxhelper::LogFormatted(boost::wformat(L"AuthenticationChallengeSettings: no client settings for %1%") % key, 300);
    return 0;
  }
  return m_clientSettings->GetUInt(key);
}

std::vector<oxauthentication::AuthenticationType> AuthenticationChallengeSettings::GetOfferedAuthenticationTypes() const {
  const std::uint32_t level = ReadUInt(keys::Security_Security_Limit_Authentication_Level);
  const std::uint32_t rights = ReadUInt(keys::OwningManagerAccountRights);
  std::vector<oxauthentication::AuthenticationType> types;
  // The bits are tested independently and the types added in ascending order: level 5 with rights
  // 2 gives 1, 2, 3, 4, 5, 7, 8, while level 4 alone gives 8.
  if (level & 1u) types.insert(types.end(), {1, 2, 3, 4, 5});
  if (rights & 2u) types.push_back(7);
  if (level & 4u) types.push_back(8);
  return types;
}

std::int32_t AuthenticationChallengeSettings::GetAuthenticationLevel() const {
  // Returns the whole value, including bits that the list ignores.
  return static_cast<std::int32_t>(ReadUInt(keys::Security_Security_Limit_Authentication_Level));
}

}  // namespace oxshared
