#include "network/participants/IPersistentParticipantManager.h"

namespace oxnetwork {

IPersistentParticipantManager::~IPersistentParticipantManager() = default;

}  // namespace oxnetwork
