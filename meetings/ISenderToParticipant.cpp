/*
 * Anchors the interface's virtual destructor, so senders can be destroyed through it.
 */
#include "meetings/ISenderToParticipant.h"

namespace oxasiolib {

ISenderToParticipant::~ISenderToParticipant() = default;

}  // namespace oxasiolib
