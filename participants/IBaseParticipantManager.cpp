#include "participants/IBaseParticipantManager.h"

namespace oxclientbase {

IBaseParticipantManager::~IBaseParticipantManager() = default;

}  // namespace oxclientbase
