/*
 * Anchors the flow-control interface by defining its one non-pure virtual, the destructor.
 */
#include "transport/udp/IFlowControlAccess.h"

namespace oxasiolib {

IFlowControlAccess::~IFlowControlAccess() = default;

}  // namespace oxasiolib
