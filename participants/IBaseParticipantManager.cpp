/*
 * Holds the interface's destructor and the default change path, which takes no lock of its own
 * around validating and applying.
 */
#include "participants/IBaseParticipantManager.h"

namespace oxclientbase {

IBaseParticipantManager::~IBaseParticipantManager() = default;

std::int32_t IBaseParticipantManager::ValidateAndApply(oxhelper::BCommand& command,
                                                       const std::function<void()>& apply) {
  const std::int32_t answer = ValidateAndDistributeCommand(command);
  // An answer of 2 also skips the change.
  if (answer == 1) apply();
  return answer;
}

}  // namespace oxclientbase
