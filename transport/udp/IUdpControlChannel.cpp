/*
 * Completes the control-channel interface with a destructor that has no work of its own.
 */
#include "transport/udp/IUdpControlChannel.h"

namespace oxasiolib {

IUdpControlChannel::~IUdpControlChannel() = default;

}  // namespace oxasiolib
