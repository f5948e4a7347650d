#pragma once
// A participant that asks a meeting's issuer to be let in, written from the
// meeting authentication's description and never from the device's session
// key classes: its requests (class 8 type 1 in CMD_MEETINGAUTHENTICATION,
// 59) and the result's reading, and its own check of a third-form session
// key (the 516-byte form: the version word 3, then the recipient's two
// RSA-OAEP blocks with SHA-1 over 312 bytes: issuer ID, recipient ID, the
// 48 bytes of key and IV, the issuer's RSA-PSS signature, SHA-512, MGF1
// SHA-512, salt 64, over those 56 bytes), on Crypto++ directly. It can also
// make a third-form key whose signature covers other bytes. The first form
// (260 bytes: the version word 1, then the legacy RSA blocks, each least
// significant byte first, of 184 bytes: the same 56-byte block and the
// issuer's legacy MD5 signature over it, least significant byte first) it
// opens with the master peer's legacy code.

#include <cryptopp/rsa.h>

#include <cstdint>
#include <optional>

#include "tests/peers/wire/WireBCommand.h"

namespace oxtest::peers {

class MeetingJoiner {
 public:
  static constexpr std::uint32_t kMachineKeys = 0x10000;
  static constexpr std::int32_t kJoin = 2;
  static constexpr std::int32_t kDeliverKey = 3;

  // What a result (class 8 type 2) says.
  struct Result {
    std::int32_t result = -1;         // 100
    std::uint64_t remoteSessionId = 0;  // 101
    std::optional<std::uint32_t> issuer;  // 102
    std::optional<WireBytesT> key;      // 103
    bool noPseudoRouter = false;        // 107
  };

  // The body of a 59: the request of this participant's session.
  static WireBytesT RequestBody(std::int32_t state, std::uint64_t remoteSessionId, std::uint32_t ownId,
                                std::uint32_t capabilities);
  // None when the bytes are no class-8 type-2 command.
  static std::optional<Result> ReadResult(const WireBytesT& body);

  // The 48 bytes of key and IV a third-form key carries; none when it is not
  // 516 bytes, does not decrypt with `own`, names other devices or its
  // signature does not verify with `issuerKey`.
  static std::optional<WireBytesT> OpenThirdForm(const WireBytesT& key, const CryptoPP::RSA::PrivateKey& own,
                                                 const CryptoPP::RSA::PublicKey& issuerKey, std::uint32_t issuer,
                                                 std::uint32_t recipient);
  // The same for a first-form key: `own` the legacy exchange key, `issuerKey`
  // the issuer's legacy signature key.
  static std::optional<WireBytesT> OpenFirstForm(const WireBytesT& key, const CryptoPP::RSA::PrivateKey& own,
                                                 const CryptoPP::RSA::PublicKey& issuerKey, std::uint32_t issuer,
                                                 std::uint32_t recipient);
  // A third-form key for the recipient whose signature covers `signedOver`
  // (56 bytes) instead of the block it carries.
  static WireBytesT ThirdForm(std::uint32_t issuer, std::uint32_t recipient, const WireBytesT& material,
                              const WireBytesT& signedOver, const CryptoPP::RSA::PrivateKey& signer,
                              const CryptoPP::RSA::PublicKey& recipientKey);
};

}  // namespace oxtest::peers
