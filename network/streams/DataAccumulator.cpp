/*
 * Routes a command that arrived as data to one of two session receivers by its class number.
 */
#include "network/streams/DataAccumulator.h"

#include "core/commands/BCommand.h"
#include "network/session/BCommandClassHandler.h"
#include "network/session/OXSessionInformation.h"

namespace oxnetwork {

std::int32_t DataAccumulator::Dispatch(oxhelper::BCommand& command) {
  std::uint8_t commandClass = command.GetCommandClass();
  if (commandClass == 0) {
    commandClass = kOXCommandClass;
    // Written back so that the receiver and its filters see class 4 too, not the 0 the command
    // came with.
    command.SetCommandClass(commandClass);
  }
  OXSessionInformation& session = GetSession();
  switch (commandClass) {
    case kOXCommandClass: return session.ProcessWithMember(session.oxCommandReceiver.get(), command) ? 1 : 0;
    case kRSCommandClass: return session.ProcessWithMember(session.rsCommandReceiver.get(), command) ? 1 : 0;
    default: return commandClass;
  }
}

}  // namespace oxnetwork
