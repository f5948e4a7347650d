#pragma once
// A meeting's session key on its way from the participant that holds it (the
// issuer) to one it admits (the recipient): a version word and a block that
// names both devices and carries the 48 bytes of the session encryption's
// key and IV, signed by the issuer and encrypted for the recipient. Version
// 1 uses the legacy RSA keys the master hands out, version 2 wraps the
// legacy-signed block in a session encryption the caller supplies (it is
// only ever made; a receiver refuses it), version 3 the devices' machine keys
// (RSA-OAEP, RSA-PSS with SHA-512). The forms and their operations are in
// CSignedAndCryptedSessionKeyV1.h, V2.h and V3.h.
//
// Every outcome is a state on the object; no operation throws.

#include <cstdint>
#include <memory>
#include <utility>

#include "core/runtime/ByteArrayTuple.h"

namespace oxhelper {
class CAESEncryption;
}

namespace oxnetwork {

class CSignedAndCryptedSessionKey {
 public:
  using Ptr = std::shared_ptr<CSignedAndCryptedSessionKey>;

  // States.
  static constexpr std::int32_t kStateFresh = 0;
  static constexpr std::int32_t kStateSuccess = 1;
  static constexpr std::int32_t kStateCryptFailed = 2;
  static constexpr std::int32_t kStateWrongLength = 3;
  static constexpr std::int32_t kStateSignatureFailed = 4;
  static constexpr std::int32_t kStateWrongIssuer = 5;
  static constexpr std::int32_t kStateWrongRecipient = 6;
  static constexpr std::int32_t kStateUnknownVersion = 7;
  static constexpr std::int32_t kStateParsed = 8;

  // The signed block: issuer ID, recipient ID, key (32) and IV (16).
  static constexpr std::uint32_t kSignedBlockLength = 56;
  static constexpr std::uint32_t kKeyOffset = 8;
  static constexpr std::uint32_t kVersionLength = 4;

  virtual ~CSignedAndCryptedSessionKey();

  // A key object of received data, which it shares: version 1 and 3 data
  // parse to state 8, version 2 to state 3, any other version to state 7
  // (version 0); fewer than 4 bytes to state 0 and version 0 without data.
  static Ptr FromBinaryData(std::uint32_t length, const oxhelper::ByteBuffer& data);

  std::int32_t GetState() const { return m_state; }
  std::int32_t GetVersion() const { return m_version; }
  // The transport form; (0, none) until made or parsed.
  oxhelper::ByteArrayTuple GetBinaryData() const { return {m_length, m_data}; }
  // The session encryption the key carried, once checked.
  std::shared_ptr<oxhelper::CAESEncryption> GetSymmetricEncryption() const { return m_encryption; }

 protected:
  // The forms check objects they did not make (those of FromBinaryData).
  friend class CSignedAndCryptedSessionKeyV1;
  friend class CSignedAndCryptedSessionKeyV2;
  friend class CSignedAndCryptedSessionKeyV3;

  explicit CSignedAndCryptedSessionKey(std::int32_t version) : m_version(version) {}

  void SetState(std::int32_t state) { m_state = state; }
  void SetBinaryData(std::uint32_t length, oxhelper::ByteBuffer data) {
    m_length = length;
    m_data = std::move(data);
  }
  void SetSymmetricEncryption(std::shared_ptr<oxhelper::CAESEncryption> encryption) {
    m_encryption = std::move(encryption);
  }
  // The signed block names the expected issuer and recipient; else the
  // state 5 or 6 is set.
  bool CheckIds(const std::uint8_t* block, std::uint32_t issuer, std::uint32_t recipient);
  // A new session encryption, loaded from the block's key and IV into its
  // encrypting direction, becomes the key's: state 1, or 3 when it does not load.
  void LoadKey(const std::uint8_t* block);
  // The first 8 bytes of a signed block.
  static void WriteIds(std::uint8_t* block, std::uint32_t issuer, std::uint32_t recipient);

 private:
  std::uint32_t m_length = 0;
  oxhelper::ByteBuffer m_data;
  std::shared_ptr<oxhelper::CAESEncryption> m_encryption;
  std::int32_t m_state = kStateFresh;
  std::int32_t m_version = 0;
};

}  // namespace oxnetwork
