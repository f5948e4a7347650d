/*
 * Anchors the interface's virtual destructor, so factories can be destroyed through it.
 */
#include "meetings/IParticipantRouterFactory.h"

namespace oxasiolib {

IParticipantRouterFactory::~IParticipantRouterFactory() = default;

}  // namespace oxasiolib
