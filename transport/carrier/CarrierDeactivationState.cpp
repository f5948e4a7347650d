/*
 * Empty defaults for the virtual hooks let a state that only records facts be called just like a
 * derived one.
 */
#include "transport/carrier/CarrierDeactivationState.h"

namespace oxasiolib {

CarrierDeactivationState::CarrierDeactivationState(oxhelper::CarrierType role) : m_role(role) {}

CarrierDeactivationState::~CarrierDeactivationState() = default;

void CarrierDeactivationState::DiscloseStateToCarrier(const std::shared_ptr<Carrier>&) {}

void CarrierDeactivationState::ProcessRemoteDeactivationState(const oxhelper::CCommand&,
                                                              const std::shared_ptr<IRemoteSession>&) {}

// The defaulted destructor does not call this hook.
void CarrierDeactivationState::Discard() {}

}  // namespace oxasiolib
