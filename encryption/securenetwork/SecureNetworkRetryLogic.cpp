#include "encryption/securenetwork/SecureNetworkRetryLogic.h"

#include "core/commands/RCommandErrorCategory.h"
#include "encryption/securenetwork/RetryHandleSecureNetwork.h"

#include <utility>

namespace oxencrypt {

void SecureNetworkRetryLogic::Send(std::uint32_t targetID, const oxhelper::BCommand& command,
                                   oxhelper::RetryHandle::SendFunction send, UserHandler completion) {
  if (IsStopped()) {
    if (completion) completion(oxrcmd::MakeRCommandError(oxrcmd::Error_Cancel), oxhelper::BCommand());
    return;
  }
  auto handle = std::make_shared<RetryHandleSecureNetwork>(std::move(send), targetID, command,
                                                           WrapHandler(std::move(completion)), m_service);
  AddHandle(handle);
  // Stopped in between: the handle was not taken and is not started; its
  // release completes it with "Cancel".
  if (IsStopped()) return;
  handle->Start();
}

}  // namespace oxencrypt
