#pragma once
// The session keys that version-1 negotiations of this device accepted, as
// digests, so that a recorded key request offered again is refused instead of
// enciphering a second session under a key stream already used.
//
// A bounded ring: the newest kCapacity digests (16 bytes of the SHA-256 of the
// key material each), the oldest going first. It is kept in the machine
// settings ("AcceptedSessionKeys", the digests one after another, oldest
// first) so that a restart does not forget; what the store held is read on
// first use, and a stored value that is not whole digests keeps its whole ones.
//
// One object per process (the responders of all sessions ask the same one).
// One mutex guards the ring; the store is written outside it by one caller at
// a time, the newest ring last, so a write never puts back an older ring.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace oxnetwork {

class AcceptedSessionKeys {
 public:
  static constexpr std::size_t kDigestSize = 16;
  static constexpr std::size_t kCapacity = 1024;
  using Digest = std::array<std::uint8_t, kDigestSize>;

  // Where the ring is kept: load answers what was stored (none when nothing
  // is, or the store cannot be read), save stores the bytes.
  struct Store {
    std::function<std::optional<std::vector<std::uint8_t>>()> load;
    std::function<void(const std::vector<std::uint8_t>&)> save;
  };

  explicit AcceptedSessionKeys(Store store);

  // The digest of the key material.
  static Digest DigestOf(const std::uint8_t* bytes, std::size_t length);

  // True when the digest is new: it is remembered (and stored) from now on.
  // False when it was accepted before.
  bool Remember(const Digest& digest);
  bool Contains(const Digest& digest);
  std::size_t Size();

  // The process's ring, kept in the process's machine settings.
  static std::shared_ptr<AcceptedSessionKeys> Process();

 private:
  void LoadLocked();
  std::vector<std::uint8_t> BytesLocked() const;
  // Writes the newest ring unless another caller is writing (which then does).
  void Save();

  const Store m_store;
  std::mutex m_mutex;
  bool m_loaded = false;
  std::deque<Digest> m_ring;
  std::uint64_t m_generation = 0;
  std::uint64_t m_savedGeneration = 0;
  bool m_saving = false;
};

}  // namespace oxnetwork
