/*
 * Anchors the interface's virtual destructor, so factories can be destroyed through it.
 */
#include "meetings/IMessageSendingStrategyFactory.h"

namespace oxasiolib {

IMessageSendingStrategyFactory::~IMessageSendingStrategyFactory() = default;

}  // namespace oxasiolib
