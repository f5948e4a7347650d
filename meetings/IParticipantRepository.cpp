/*
 * Anchors the interface's virtual destructor, so repositories can be destroyed through it.
 */
#include "meetings/IParticipantRepository.h"

namespace oxasiolib {

IParticipantRepository::~IParticipantRepository() = default;

}  // namespace oxasiolib
