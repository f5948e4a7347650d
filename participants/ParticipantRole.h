#pragma once
// Role flags of a participant: a signed 32-bit word in which a participant may
// hold several roles. No operation checks the word: any combination is stored
// and compared bit by bit.

#include <cstdint>
#include <string>

namespace oxhelper {

enum ParticipantRole : std::int32_t {
  Role_Unknown = 0,
  Role_Presenter = 1,
  Role_Spectator = 2,
  Role_Organizer = 4,
  Role_Conferencee = 8,
  Role_SipClient = 16,
};

constexpr std::int32_t CombineRoles(std::int32_t a, std::int32_t b) { return a | b; }
// The has-role test.
constexpr std::int32_t MaskRoles(std::int32_t a, std::int32_t b) { return a & b; }
constexpr void AddRole(std::int32_t& a, std::int32_t b) { a |= b; }
constexpr void MaskRolesAssign(std::int32_t& a, std::int32_t b) { a &= b; }
constexpr std::int32_t InvertRoles(std::int32_t a) { return ~a; }

// 1 to 5 for the first role held in the order Presenter, Spectator,
// Organizer, Conferencee, SipClient; 0 when none is held.
std::int32_t GetMainRoleIndex(std::int32_t roles);

// The names of the roles held, in that order, separated by ", ", each with
// "Role_" before it when `withPrefix` is set; "Unknown" when none is held.
std::wstring RoleToString(std::int32_t roles, bool withPrefix);

}  // namespace oxhelper
