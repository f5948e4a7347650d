/*
 * Anchors Event's virtual destructor, through which queued and deferred copies are destroyed.
 */
#include "transport/udp/UdpSmEvents.h"

namespace oxasiolib::oxudpsm {

Event::~Event() = default;

}  // namespace oxasiolib::oxudpsm
