/*
 * Chooses the encryption negotiation by protocol version and creates it with a shared environment.
 * MakeNegotiationFactory completes the environment once and captures it in the factory it returns;
 * CreateNegotiateEncryption goes through one such factory built from a default environment. The
 * result can be null, so callers must check it.
 */
#include "network/session/CreateNegotiateEncryption.h"

#include "core/runtime/Logging.h"
#include "network/session/NegotiateEncryptionV1.h"
#include "network/session/NegotiateEncryptionV2.h"
#include "network/session/OXSessionInformation.h"

#include <boost/format.hpp>

#include <utility>

namespace oxnetwork {

NegotiationFactory MakeNegotiationFactory(NegotiationEnvironment environment) {
  auto completed = std::make_shared<const NegotiationEnvironment>(CompleteNegotiationEnvironment(std::move(environment)));
  return [completed](NegotiateEncryptionBase::Completion completion, OXSessionInformation& session,
                     std::int32_t version, std::int32_t role,
                     oxasiolib::IRemoteSession::Strand strand) -> std::shared_ptr<NegotiateEncryptionBase> {
    // From here on the legacy data channel refuses packets marked plain, even
    // while a responder's status still reads "none".
    session.encryptionRequired = true;
    // The flag above is set before the version is examined and is not taken back here: version 3,
    // for instance, returns null with encryptionRequired still true.
    switch (version) {
      case 1: return NegotiateEncryptionV1::Create(std::move(completion), session, role, std::move(strand), *completed);
      case 2:
        // Only version 2 works from the record's weak reference, so an expired record becomes a
        // logged null result; other exceptions reach the caller.
        try {
          return NegotiateEncryptionV2::Create(std::move(completion), session.GetWeakSelf(), role, std::move(strand),
                                               *completed);
        } catch (const std::bad_weak_ptr&) {
          oxhelper::LogFormatted(boost::wformat(L"NegotiateEncryptionV2[%1%]: session record gone") %
                                     session.remoteSessionId,
                                 300);
          return nullptr;
        }
      default: return nullptr;
    }
  };
}

std::shared_ptr<NegotiateEncryptionBase> CreateNegotiateEncryption(NegotiateEncryptionBase::Completion completion,
                                                                   OXSessionInformation& session,
                                                                   std::int32_t version, std::int32_t role,
                                                                   oxasiolib::IRemoteSession::Strand strand) {
  // Initialised on the first call, thread-safely, and reused by every later one, so the default
  // environment is completed just once.
  static const NegotiationFactory factory = MakeNegotiationFactory({});
  return factory(std::move(completion), session, version, role, std::move(strand));
}

}  // namespace oxnetwork
