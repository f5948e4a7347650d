/*
 * Decides on a pseudo router: only an unforced outgoing session with a value other than 5 goes
 * without.
 */
#include "network/routing/RemoteSupportPseudoRouterLogicImpl.h"

namespace oxnetwork {

bool RemoteSupportPseudoRouterLogicImpl::IsPseudoRouterWanted(bool forced, std::int32_t value, bool outgoing) {
  return value == kPseudoRouterValue || forced || !outgoing;
}

}  // namespace oxnetwork
