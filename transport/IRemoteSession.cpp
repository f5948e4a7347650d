/*
 * Gives the session interface its virtual destructor in one place.
 */
#include "transport/IRemoteSession.h"

namespace oxasiolib {

IRemoteSession::~IRemoteSession() = default;

}  // namespace oxasiolib
