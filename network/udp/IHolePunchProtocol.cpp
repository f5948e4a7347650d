/*
 * Gives the protocol interface's virtual destructor its one out-of-line definition.
 */
#include "network/udp/IHolePunchProtocol.h"

namespace oxnetwork {

IHolePunchProtocol::~IHolePunchProtocol() = default;

}  // namespace oxnetwork
