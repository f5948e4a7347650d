/*
 * Anchors the interface's virtual destructor, so factories can be destroyed through it.
 */
#include "meetings/IPrioritizedSenderFactory.h"

namespace oxasiolib {

IPrioritizedSenderFactory::~IPrioritizedSenderFactory() = default;

}  // namespace oxasiolib
