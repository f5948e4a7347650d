#pragma once
// The host of a meeting that admits a joining device, written from the
// meeting authentication's description and never from the device's session
// key classes: it reads the device's join request (class 8 type 1 in
// CMD_MEETINGAUTHENTICATION, 59) and answers it with a result (class 8 type
// 2: 100 the result, 101 the request's remote session, 102 the issuer's ID,
// 103 the session key when it hands one, 107 true when its pseudo router does
// not run, 108 the session-type byte, 109 the time-out, 112 the meeting
// type, 113 filled in by its user interface), and it tells the meeting's
// information (type 3: 100 the meeting data, 101 started, 102 the type) and
// conference information (type 7: 100 the conference state, 101 to 103 and
// 106 bytes handed on).
//
// The session keys it makes with its own code on Crypto++ and the master
// peer's legacy RSA code:
// - first form (260 bytes): the version word 1, then the recipient's legacy
//   RSA blocks (PKCS #1 v1.5, each least significant byte first) of 184
//   bytes: the 56-byte block (issuer ID, recipient ID, 32-byte key, 16-byte
//   IV; little-endian) and the issuer's 128-byte legacy signature over it
//   (PKCS #1 v1.5 with MD5, least significant byte first);
// - third form (516 bytes): the version word 3, then the recipient's two
//   RSA-OAEP (SHA-1) blocks of the block and the issuer's RSA-PSS (SHA-512)
//   signature over it (the joiner peer's code).
//
// The key is the meeting's: each sender encrypts on a stream of its own
// (SenderMaterial).
//
// Directed data (CMD_DATA_DIRECTED, 109): a 16-byte header (header length
// uint16, two bytes 0, the flag byte (1: the payload is encrypted with the
// session's key), the channel byte, two bytes 0, the remote session ID
// uint64; little-endian) and the payload.

#include <cryptopp/rsa.h>

#include <cstdint>
#include <optional>

#include "tests/peers/wire/WireBCommand.h"

namespace oxtest::peers {

class MeetingIssuer {
 public:
  static constexpr std::uint16_t kMeetingAuthentication = 59;
  static constexpr std::uint16_t kDataDirected = 109;
  static constexpr std::int32_t kAdmitted = 3;
  static constexpr std::int32_t kNoKey = 6;
  static constexpr std::int32_t kOrganizerPresent = 7;
  static constexpr std::uint32_t kMachineKeys = 0x10000;
  static constexpr std::size_t kMaterialLength = 48;

  // A join request (class 8 type 1).
  struct Request {
    std::int32_t state = 0;             // 100
    std::uint64_t remoteSessionId = 0;  // 101
    std::uint32_t participant = 0;      // 102
    std::uint32_t capabilities = 0;     // 105
  };
  // None when the bytes are no class-8 type-1 command.
  static std::optional<Request> ReadRequest(const WireBytesT& body);

  // What a result says beyond its number.
  struct Result {
    std::int32_t result = kAdmitted;
    std::uint64_t remoteSessionId = 0;
    std::uint32_t issuer = 0;
    std::optional<WireBytesT> key;
    bool noPseudoRouter = false;
    std::optional<std::uint32_t> sessionType;
    std::optional<std::uint32_t> timeoutSeconds;
    std::optional<std::int32_t> meetingType;
    // 113: the host's user interface filled the answer in; an admission
    // without a key carries it (the joining device refuses one that does not).
    bool filledIn = false;
  };
  // The body of a 59 with the result.
  static WireBytesT ResultBody(const Result& result);
  // The meeting information (type 3) and the conference information (type 7).
  static WireBytesT MeetingInfoBody(const WireBytesT& data, bool started, std::optional<std::int32_t> type);
  static WireBytesT ConferenceInfoBody(std::int32_t state, const WireBytesT& second);
  // The body of CMD_DATA_DIRECTED to the session of the ID (0: the session
  // itself); `encrypted` sets the flag byte (the payload is encrypted already).
  static WireBytesT DirectedData(const WireBytesT& payload, std::uint8_t channel, std::uint64_t remoteSessionId = 0,
                                 bool encrypted = false);

  // The first form for the recipient's legacy exchange key, signed with the
  // issuer's legacy signature key.
  static WireBytesT FirstForm(std::uint32_t issuer, std::uint32_t recipient, const WireBytesT& material,
                              const CryptoPP::RSA::PrivateKey& issuerSignatureKey,
                              const CryptoPP::RSA::PublicKey& recipientKey);
  // The third form for the recipient's machine key, signed with the issuer's.
  static WireBytesT ThirdForm(std::uint32_t issuer, std::uint32_t recipient, const WireBytesT& material,
                              const CryptoPP::RSA::PrivateKey& issuerKey, const CryptoPP::RSA::PublicKey& recipientKey);
  // 48 random bytes of key and IV.
  static WireBytesT RandomMaterial();
  // The key and IV one sender of the meeting encrypts with: every sender
  // (the issuer, each participant) has a key stream of its own, whose IV is
  // the shared one with the sender's device ID XORed into its last four
  // bytes (little-endian). A receiver reads a sender with the sender's.
  static WireBytesT SenderMaterial(const WireBytesT& material, std::uint32_t sender);
};

}  // namespace oxtest::peers
