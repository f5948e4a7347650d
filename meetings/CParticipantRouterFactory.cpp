/*
 * Makes participant records under shared ownership from the start, which shared_from_this on a
 * record depends on, and returns them without keeping a reference.
 */
#include "meetings/CParticipantRouterFactory.h"

#include "meetings/CParticipantRouter.h"

namespace oxasiolib {

std::shared_ptr<CParticipantRouter> CParticipantRouterFactory::Create(
    const oxhelper::BCommand& record, const std::shared_ptr<IRemoteSender>& connection,
    const std::shared_ptr<IPrioritizedSender>& commandSender) {
  return std::make_shared<CParticipantRouter>(record, connection, commandSender);
}

}  // namespace oxasiolib
