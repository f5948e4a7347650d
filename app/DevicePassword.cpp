/*
 * Builds a callback that gives a session-started command without flags the password flags, an SRP
 * verifier and the salt the verifier was computed with.
 */
#include "app/DevicePassword.h"

#include <utility>

#include "core/commands/BCommand.h"
#include "encryption/crypto/CSRPPasswordHelper.h"
#include "encryption/crypto/RandomSource.h"
#include "encryption/crypto/SRP.h"

namespace oxapplication {

namespace {

constexpr std::uint8_t kStartedFlags = 19;
constexpr std::uint8_t kStartedVerifier = 20;
constexpr std::uint8_t kStartedSalt = 21;

}  // namespace

SessionStartedCompletion::Completion DevicePasswordCompletion(std::wstring password,
                                                              std::function<std::uint32_t()> ownId) {
  return [password = std::move(password), ownId = std::move(ownId)](oxhelper::BCommand& started) {
    // An instant-support session brings its own flags, verifier and salt.
    if (started.HasParam(kStartedFlags)) return;
    const oxhelper::CByteArrayWrapper salt =
        oxencrypt::CreateRandomByteArray(oxclientbase::CSRPPasswordHelper::kSaltLength);
    // Asked for each command, not when the callback is made, so an ID assigned later is used; an
    // empty function gives the identifier "0".
    const std::wstring identifier = std::to_wstring(ownId ? ownId() : 0);
    // A verifier or salt that came without flags must not stay beside the new pair, which only
    // matches together.
    started.RemoveParam(kStartedVerifier);
    started.RemoveParam(kStartedSalt);
    started.AddParamUInt(kStartedFlags, kPasswordSessionFlags);
    started.AddParam(kStartedVerifier, oxencrypt::SRP::CreatePasswordVerifier(salt, identifier, password));
    started.AddParam(kStartedSalt, salt);
  };
}

}  // namespace oxapplication
