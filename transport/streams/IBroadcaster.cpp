/*
 * Gives IBroadcaster's virtual destructor one out-of-line body for its implementations.
 */
#include "transport/streams/IBroadcaster.h"

namespace oxasiolib {

IBroadcaster::~IBroadcaster() = default;

}  // namespace oxasiolib
