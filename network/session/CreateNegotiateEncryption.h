#pragma once
// The routing handler's negotiation factory: version 1 or 2 of the session's
// encryption negotiation, none for another version.

#include <cstdint>
#include <memory>

#include "network/routing/NegotiateEncryptionBase.h"
#include "network/session/NegotiationServices.h"

namespace oxnetwork {

// With the process's services (master connector, hub, secure connection).
std::shared_ptr<NegotiateEncryptionBase> CreateNegotiateEncryption(NegotiateEncryptionBase::Completion completion,
                                                                   OXSessionInformation& session,
                                                                   std::int32_t version, std::int32_t role,
                                                                   oxasiolib::IRemoteSession::Strand strand);

// The factory over the environment (its empty parts the process's).
NegotiationFactory MakeNegotiationFactory(NegotiationEnvironment environment);

}  // namespace oxnetwork
