/*
 * Defines the ISubscriber destructor; the interface itself holds no sender reference.
 */
#include "transport/streams/ISubscriber.h"

namespace oxasiolib {

ISubscriber::~ISubscriber() = default;

}  // namespace oxasiolib
