#pragma once
// The user the application runs for. The user id is a fixed non-zero number
// (the session of the application's user), not the id of the account that
// happens to run the process: 0 has its own meaning in the command channel.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oxplatform {

constexpr int32_t kDefaultUserId = 501;

int32_t GetUserId();
// The login name of the user (the account's name, else $USER, else "mobile").
std::string GetUserName();

// The member names of a group of the user database; none when the group does
// not exist or lists no members.
std::optional<std::vector<std::string>> GetGroupMembers(const std::string& group);

// For tests: replace the answers; an empty name returns to the system's name.
void SetUserIdForTesting(int32_t userId);
void SetUserNameForTesting(const std::string& name);
// A group with these members (none: the group does not exist); Clear returns
// every group to the system's answer.
void SetGroupMembersForTesting(const std::string& group, std::optional<std::vector<std::string>> members);
void ClearGroupsForTesting();

}  // namespace oxplatform
