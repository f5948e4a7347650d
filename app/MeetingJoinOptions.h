#pragma once
// The options of oxbrindle that join a meeting (MeetingJoin.h):
//   --join-meeting ID               the meeting to join once online
//   --meeting-password P            its password
//   --meeting-password-retry P2     the password given when the router asks again

#include <optional>
#include <string>

namespace oxapplication {

struct MeetingJoinOptions {
  std::string id;
  std::optional<std::string> password;
  std::optional<std::string> retryPassword;
};

// The options' part of the command line: whether the name is one of them,
// its value taken (false with `error` set), the checks of the whole line
// and the text of --help.
bool IsMeetingJoinOption(const std::string& name);
bool ParseMeetingJoinOption(const std::string& name, const std::string& value,
                            std::optional<MeetingJoinOptions>& options, std::string& error);
bool CheckMeetingJoinOptions(const std::optional<MeetingJoinOptions>& options, std::string& error);
std::string MeetingJoinHelp();

}  // namespace oxapplication
