/*
 * Guards the transfer of an access profile to and from a command: each direction first checks the
 * command type, then hands the work to the profile with the same parameter table, so both sides
 * agree on the ids.
 */
#include "authentication/records/OXCommandAccessControlHelper.h"

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"

namespace oxclientbase {

std::int32_t OXCommandAccessControlHelper::ApplyAccessControlFromOXCommand(RCAccessControl& profile,
                                                                         const oxhelper::BCommand& command) {
  if (command.GetCommandType() != kCommandType) {
    oxhelper::LogText(
        L"OXCommandAccessControlHelper::ApplyAccessControlFromOXCommand: cmd is no OXCmdSendAccessControl", 300);
    // Undefined is also what the profile's reader returns when the type parameter is missing, so
    // callers see one result for both cases.
    return RCAccessControl::Undefined;
  }
  return profile.ReadFromBCommand(command, OXAccessParameterIds, kAccessControlTypeParameterId);
}

void OXCommandAccessControlHelper::AppendAccessControlToOXCommand(const RCAccessControl& profile,
                                                                  oxhelper::BCommand& command) {
  if (command.GetCommandType() != kCommandType) {
    oxhelper::LogText(L"OXCommandAccessControlHelper::AppendAccessControlToOXCommand: cmd is no OXCmdSendAccessControl",
                      300);
    return;
  }
  profile.WriteToBCommand(command, OXAccessParameterIds, kAccessControlTypeParameterId);
}

}  // namespace oxclientbase
