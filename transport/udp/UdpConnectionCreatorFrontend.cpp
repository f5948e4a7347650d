/*
 * Anchors the abstract interface by defining its virtual destructor out of line.
 */
#include "transport/udp/UdpConnectionCreatorFrontend.h"

namespace oxasiolib {

UdpConnectionCreatorFrontend::~UdpConnectionCreatorFrontend() = default;

}  // namespace oxasiolib
