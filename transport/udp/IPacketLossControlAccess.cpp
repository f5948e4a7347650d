/*
 * Supplies the destructor body that every implementation's own destructor calls last.
 */
#include "transport/udp/IPacketLossControlAccess.h"

namespace oxasiolib {

IPacketLossControlAccess::~IPacketLossControlAccess() = default;

}  // namespace oxasiolib
