/*
 * Enciphers and deciphers buffers in place, with a separate key, IV and running stream for sending
 * and receiving. Process serves one buffer through the stateful stream object, while ProcessPieces
 * derives its key streams from the raw block cipher and leaves that stream alone; both build the
 * starting IV the same way, so their results are interchangeable. A direction answers false until
 * ReadKey or Generate has filled its state. New keys are written into the shared states, so a key
 * set through one object also takes effect in its clones.
 */
#include "encryption/crypto/CAESEncryption.h"

#include "core/runtime/Logging.h"
#include "encryption/crypto/OXAutoSeededRandomPool.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace oxhelper {

CAESEncryption::CAESEncryption()
    : m_encryption(std::make_shared<DirectionState>()), m_decryption(std::make_shared<DirectionState>()) {}

CAESEncryption::~CAESEncryption() = default;

std::shared_ptr<CAESEncryption> CAESEncryption::Clone() const {
  // The copy constructor is private, which rules out make_shared; it copies the two state
  // pointers, not the states.
  return std::shared_ptr<CAESEncryption>(new CAESEncryption(*this));
}

bool CAESEncryption::Process(DirectionState& state, std::uint8_t* data, std::uint32_t length, std::uint64_t resync) {
  if (!state.stream) return false;
  if (resync != 0) {
    std::uint8_t iv[kIVLength];
    std::memcpy(iv, state.iv.data(), kIVLength);
    // A resync of 0x0102 gives iv[0] = 0x02, iv[1] = 0x01 and zeros up to iv[7]. Bytes 8 to 15
    // stay those of the session IV, and state.iv itself is kept for the next restart.
    for (int i = 0; i < 8; ++i) iv[i] = static_cast<std::uint8_t>(resync >> (8 * i));
    state.stream->Resynchronize(iv, kIVLength);
  }
  // Output feedback XORs a key stream onto the data, so the same call serves both directions.
  if (length > 0 && data) state.stream->ProcessData(data, data, length);
  return true;
}

bool CAESEncryption::Encrypt(std::uint8_t* data, std::uint32_t length, std::uint64_t resync) {
  return Process(*m_encryption, data, length, resync);
}

bool CAESEncryption::Decrypt(std::uint8_t* data, std::uint32_t length, std::uint64_t resync) {
  return Process(*m_decryption, data, length, resync);
}

bool CAESEncryption::EncryptPieces(const Piece* pieces, std::size_t count) {
  return ProcessPieces(*m_encryption, pieces, count);
}

bool CAESEncryption::DecryptPieces(const Piece* pieces, std::size_t count) {
  return ProcessPieces(*m_decryption, pieces, count);
}

bool CAESEncryption::ProcessPieces(DirectionState& state, const Piece* pieces, std::size_t count) {
  if (!state.stream || !state.blocks || state.iv.size() != kIVLength) return false;
  // All pieces are checked before the first is touched, so a refusal leaves every buffer as it
  // was.
  for (std::size_t i = 0; i < count; ++i) {
    if (pieces[i].resync == 0) return false;
  }
  // Output feedback: a piece's key stream is its IV enciphered again and
  // again; the chains of up to kWays pieces advance together, one call of the
  // block cipher a step.
  constexpr std::size_t kWays = 8;
  for (std::size_t first = 0; first < count; first += kWays) {
    const std::size_t ways = std::min(kWays, count - first);
    alignas(16) std::array<std::uint8_t, kWays * kIVLength> chains{};
    std::uint32_t longest = 0;
    for (std::size_t k = 0; k < ways; ++k) {
      const Piece& piece = pieces[first + k];
      std::uint8_t* iv = chains.data() + k * kIVLength;
      std::memcpy(iv, state.iv.data(), kIVLength);
      for (int i = 0; i < 8; ++i) iv[i] = static_cast<std::uint8_t>(piece.resync >> (8 * i));
      // A piece without data counts as empty. Lengths 40 and 16 make longest 40, with steps at 0,
      // 16 and 32: the second piece is done after the first step, and the first takes 8 bytes in
      // the last.
      longest = std::max(longest, piece.data ? piece.length : 0);
    }
    for (std::uint32_t at = 0; at < longest; at += kIVLength) {
      // The chains are enciphered before their first use, since the key stream starts with the
      // enciphered IV and not the IV itself. The output stays in place as the input of the next
      // step.
      state.blocks->AdvancedProcessBlocks(chains.data(), nullptr, chains.data(), ways * kIVLength,
                                          CryptoPP::BlockTransformation::BT_AllowParallel);
      for (std::size_t k = 0; k < ways; ++k) {
        const Piece& piece = pieces[first + k];
        if (!piece.data || at >= piece.length) continue;
        const std::uint32_t take = std::min<std::uint32_t>(kIVLength, piece.length - at);
        const std::uint8_t* key = chains.data() + k * kIVLength;
        std::uint8_t* data = piece.data + at;
        if (take == kIVLength) {
          // Copying through words avoids unaligned access to piece.data; XOR gives the same bytes
          // whatever the byte order of the machine.
          std::uint64_t words[2];
          std::uint64_t stream[2];
          std::memcpy(words, data, kIVLength);
          std::memcpy(stream, key, kIVLength);
          words[0] ^= stream[0];
          words[1] ^= stream[1];
          std::memcpy(data, words, kIVLength);
        } else {
          for (std::uint32_t i = 0; i < take; ++i) data[i] ^= key[i];
        }
      }
    }
  }
  return true;
}

bool CAESEncryption::ReadKey(DirectionState& state, const std::uint8_t* bytes, std::uint32_t length) {
  if (!bytes || length != kSessionKeyLength) {
    LogText(L"Reading session key failed: not enough data", 100);
    return false;
  }
  state.key.assign(bytes, bytes + kKeyLength);
  state.iv.assign(bytes + kKeyLength, bytes + kSessionKeyLength);
  state.stream = std::make_unique<CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption>(state.key.data(), kKeyLength,
                                                                                state.iv.data());
  state.blocks = std::make_unique<CryptoPP::AES::Encryption>(state.key.data(), kKeyLength);
  return true;
}

bool CAESEncryption::ReadEncryptionSessionKey(const std::uint8_t* bytes, std::uint32_t length) {
  return ReadKey(*m_encryption, bytes, length);
}

bool CAESEncryption::ReadDecryptionSessionKey(const std::uint8_t* bytes, std::uint32_t length) {
  return ReadKey(*m_decryption, bytes, length);
}

bool CAESEncryption::WriteKey(const DirectionState& state, std::uint8_t* buffer, std::uint32_t& length) {
  // Fails before a key is set, as both vectors are then empty. The IV written is the original one,
  // so a reader starts at the beginning of the key stream and not at this side's current position.
  if (!buffer || length < kSessionKeyLength || state.key.size() != kKeyLength || state.iv.size() != kIVLength)
    return false;
  std::memcpy(buffer, state.key.data(), kKeyLength);
  std::memcpy(buffer + kKeyLength, state.iv.data(), kIVLength);
  length = kSessionKeyLength;
  return true;
}

bool CAESEncryption::WriteEncryptionSessionKey(std::uint8_t* buffer, std::uint32_t& length) {
  return WriteKey(*m_encryption, buffer, length);
}

bool CAESEncryption::WriteDecryptionSessionKey(std::uint8_t* buffer, std::uint32_t& length) {
  return WriteKey(*m_decryption, buffer, length);
}

void CAESEncryption::Generate(DirectionState& state) {
  OXAutoSeededRandomPool pool(false, 32);
  state.iv.resize(kIVLength);
  pool.GenerateBlock(state.iv.data(), kIVLength);
  state.key.resize(kKeyLength);
  pool.GenerateBlock(state.key.data(), kKeyLength);
  state.stream = std::make_unique<CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption>(state.key.data(), kKeyLength,
                                                                                state.iv.data());
  state.blocks = std::make_unique<CryptoPP::AES::Encryption>(state.key.data(), kKeyLength);
}

// The two directions are drawn independently, so the peer must read this side's encryption key as
// its decryption key, and the reverse.
void CAESEncryption::GenerateSessionKeys() {
  // Both directions are made before either is replaced: a draw that fails (no
  // seed) throws and leaves the keys in use.
  DirectionState encryption;
  DirectionState decryption;
  Generate(encryption);
  Generate(decryption);
  *m_encryption = std::move(encryption);
  *m_decryption = std::move(decryption);
}

}  // namespace oxhelper
