/*
 * Passes the shared record on to the participant's sender, or settles the share itself when that
 * sender has gone.
 */
#include "transport/streams/RegularStreamSubscriber.h"

#include "transport/connection/AsioLibCategory.h"
#include "transport/streams/IPrioritizedSender.h"
#include "transport/streams/PrioritizedCommand.h"

namespace oxasiolib {

void RegularStreamSubscriber::Send(const std::shared_ptr<PrioritizedCommand>& command) {
  if (!command) return;
  // The strong reference keeps the sender alive until SendCommand returns.
  const std::shared_ptr<IPrioritizedSender> sender = LockSender();
  if (!sender) {
    command->CompleteShare(MakeAsioLibError(AsioLib_NoStreamReceiver));
    return;
  }
  sender->SendCommand(command);
}

}  // namespace oxasiolib
