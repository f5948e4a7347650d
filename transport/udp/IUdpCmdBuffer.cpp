/*
 * Holds the datagram interface's only defined member, a defaulted virtual destructor.
 */
#include "transport/udp/IUdpCmdBuffer.h"

namespace oxasiolib {

IUdpCmdBuffer::~IUdpCmdBuffer() = default;

}  // namespace oxasiolib
