/*
 * Defines the socket interface's destructor, so a unique_ptr<IUdpSocket> destroys the concrete
 * socket.
 */
#include "transport/udp/IUdpSocket.h"

namespace oxasiolib {

IUdpSocket::~IUdpSocket() = default;

}  // namespace oxasiolib
