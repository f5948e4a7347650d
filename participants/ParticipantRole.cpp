/*
 * Turns a role word into an index or a text by testing it against one ordered table, so both
 * functions rank the roles alike.
 */
#include "participants/ParticipantRole.h"

#include <array>
#include <utility>

namespace oxhelper {
namespace {

constexpr std::array<std::pair<std::int32_t, const wchar_t*>, 5> kRoleNames{{
    {Role_Presenter, L"Presenter"},
    {Role_Spectator, L"Spectator"},
    {Role_Organizer, L"Organizer"},
    {Role_Conferencee, L"Conferencee"},
    {Role_SipClient, L"SipClient"},
}};

}  // namespace

std::int32_t GetMainRoleIndex(std::int32_t roles) {
  for (std::size_t i = 0; i < kRoleNames.size(); ++i) {
    // With roles 12 (4 and 8) the entry for 4 matches first at i = 2, giving 3; the + 1 keeps 0
    // free for no match.
    if (MaskRoles(roles, kRoleNames[i].first) != 0) return static_cast<std::int32_t>(i + 1);
  }
  return 0;
}

std::wstring RoleToString(std::int32_t roles, bool withPrefix) {
  const std::wstring prefix = withPrefix ? L"Role_" : L"";
  std::wstring text;
  for (const auto& [flag, name] : kRoleNames) {
    if (MaskRoles(roles, flag) == 0) continue;
    if (!text.empty()) text += L", ";
    text += prefix;
    text += name;
  }
  if (text.empty()) text = prefix + L"Unknown";
  return text;
}

}  // namespace oxhelper
