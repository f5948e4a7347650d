/*
 * Takes the meeting options from the command line one by one, then judges them as a set. The
 * parser makes the struct at the first such option, so an empty optional means that none was
 * given. The check has to come after the last option, since the options may stand in whatever
 * order.
 */
#include "app/MeetingJoinOptions.h"

namespace oxapplication {

bool IsMeetingJoinOption(const std::string& name) {
  return name == "--join-meeting" || name == "--meeting-password" || name == "--meeting-password-retry";
}

bool ParseMeetingJoinOption(const std::string& name, const std::string& value,
                            std::optional<MeetingJoinOptions>& options, std::string& error) {
  if (!options) options.emplace();
  if (name == "--join-meeting") {
    if (value.empty() || value.find_first_of(" \t\r\n") != std::string::npos) {
      error = "--join-meeting: the meeting's ID is empty or has blanks";
      return false;
    }
    options->id = value;
  } else if (value.empty()) {
    error = name + ": the password is empty";
    return false;
  } else if (name == "--meeting-password") {
    options->password = value;
  } else {
    // Whatever name is not one of the two above lands here, so the caller asks IsMeetingJoinOption
    // first.
    options->retryPassword = value;
  }
  return true;
}

bool CheckMeetingJoinOptions(const std::optional<MeetingJoinOptions>& options, std::string& error) {
  if (!options) return true;
  // A password given alone leaves the ID empty: with just --meeting-password-retry the error reads
  // "--meeting-password-retry needs --join-meeting".
  if (options->id.empty()) {
    error = (options->password ? "--meeting-password" : "--meeting-password-retry") + std::string(" needs --join-meeting");
    return false;
  }
  if (options->retryPassword && !options->password) {
    error = "--meeting-password-retry needs --meeting-password";
    return false;
  }
  return true;
}

std::string MeetingJoinHelp() {
  return "  --join-meeting ID      once online, join the meeting of this ID (as a meeting link would):\n"
         "                         \"meeting: joined (state 5)\", \"meeting: refused (state N)\" or\n"
         "                         \"meeting: not joined (WHY)\"\n"
         "  --meeting-password P   the meeting's password\n"
         "  --meeting-password-retry P2  the password given when the meeting's router asks again\n"
         "                         (\"meeting: password requested (N)\"; a later request is given up)\n";
}

}  // namespace oxapplication
