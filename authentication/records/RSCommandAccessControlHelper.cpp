/*
 * Carries an access-control profile in and out of a command of type 58. Both directions check the
 * command type first, then hand the profile the same id table and the same type-parameter id, so
 * what one writes the other finds under the same ids.
 */
#include "authentication/records/RSCommandAccessControlHelper.h"

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"

namespace oxclientbase {

std::int32_t RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand(RCAccessControl& profile,
                                                                         const oxhelper::BCommand& command) {
  if (command.GetCommandType() != kCommandType) {
    oxhelper::LogText(
        L"RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand: cmd is no RSCmdSendAccessControls", 300);
    return RCAccessControl::Undefined;
  }
  return profile.ReadFromBCommand(command, RSAccessParameterIds, kAccessControlTypeParameterId);
}

void RSCommandAccessControlHelper::AppendAccessControlToRSCommand(const RCAccessControl& profile,
                                                                  oxhelper::BCommand& command) {
  if (command.GetCommandType() != kCommandType) {
    oxhelper::LogText(L"RSCommandAccessControlHelper::AppendAccessControlToRSCommand: cmd is no RSCmdSendAccessControls",
                      300);
    // Nothing is returned, so the log line is the only sign that the command stayed without
    // profile parameters.
    return;
  }
  profile.WriteToBCommand(command, RSAccessParameterIds, kAccessControlTypeParameterId);
}

}  // namespace oxclientbase
