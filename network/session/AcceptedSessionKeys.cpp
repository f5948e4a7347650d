/*
 * Keeps a bounded ring of key digests and tells whether a digest has been seen before. Remember
 * answers false for a digest already in the ring; otherwise it appends it, drops the oldest beyond
 * the capacity and has Save write the ring out. The ring is filled from the store on first use,
 * and one mutex guards the ring, the load flag and the save state.
 */
#include "network/session/AcceptedSessionKeys.h"

#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/Logging.h"
#include "core/settings/MachineSettings.h"

#include <cryptopp/sha.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace oxnetwork {

AcceptedSessionKeys::AcceptedSessionKeys(Store store) : m_store(std::move(store)) {}

AcceptedSessionKeys::Digest AcceptedSessionKeys::DigestOf(const std::uint8_t* bytes, std::size_t length) {
  std::array<std::uint8_t, CryptoPP::SHA256::DIGESTSIZE> full{};
  CryptoPP::SHA256().CalculateDigest(full.data(), bytes, length);
  Digest digest{};
  // Keeps the leading bytes of the hash. A Digest must not be longer than the 32 bytes of SHA-256,
  // or this copy would read past the array.
  std::memcpy(digest.data(), full.data(), digest.size());
  return digest;
}

void AcceptedSessionKeys::LoadLocked() {
  if (m_loaded) return;
  // Set before the store is asked, so a missing result is not asked for again and later calls work
  // on the ring in memory.
  m_loaded = true;
  const std::optional<std::vector<std::uint8_t>> stored = m_store.load ? m_store.load() : std::nullopt;
  if (!stored) return;
  // Three and a half digests give 3. If this is kCapacity + 2, the loop below starts at index 2
  // and leaves out the two oldest.
  const std::size_t whole = stored->size() / kDigestSize;
  if (stored->size() % kDigestSize != 0) {
    oxhelper::LogText(L"AcceptedSessionKeys: the stored digests are not whole, the last one is dropped", 200);
  }
  // The newest kCapacity of them.
  for (std::size_t i = whole > kCapacity ? whole - kCapacity : 0; i < whole; ++i) {
    Digest digest{};
    std::memcpy(digest.data(), stored->data() + i * kDigestSize, kDigestSize);
    m_ring.push_back(digest);
  }
}

// Writes from the front, oldest first; LoadLocked relies on this order when it keeps only the
// tail.
std::vector<std::uint8_t> AcceptedSessionKeys::BytesLocked() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(m_ring.size() * kDigestSize);
  for (const Digest& digest : m_ring) bytes.insert(bytes.end(), digest.begin(), digest.end());
  return bytes;
}

bool AcceptedSessionKeys::Remember(const Digest& digest) {
  {
    std::lock_guard lock(m_mutex);
    LoadLocked();
    // The search and the append share one lock, so of two threads bringing the same new digest
    // only one gets true.
    if (std::find(m_ring.begin(), m_ring.end(), digest) != m_ring.end()) return false;
    m_ring.push_back(digest);
    while (m_ring.size() > kCapacity) m_ring.pop_front();
    ++m_generation;
  }
  // Called after the lock is released, because Save takes the same mutex. If another thread is
  // saving, this returns at once and leaves the new digest to that thread's loop.
  Save();
  return true;
}

bool AcceptedSessionKeys::Contains(const Digest& digest) {
  std::lock_guard lock(m_mutex);
  LoadLocked();
  return std::find(m_ring.begin(), m_ring.end(), digest) != m_ring.end();
}

std::size_t AcceptedSessionKeys::Size() {
  std::lock_guard lock(m_mutex);
  LoadLocked();
  return m_ring.size();
}

void AcceptedSessionKeys::Save() {
  if (!m_store.save) return;
  std::unique_lock lock(m_mutex);
  if (m_saving) return;  // the caller writing now writes this ring too
  m_saving = true;
  while (m_savedGeneration < m_generation) {
    const std::uint64_t generation = m_generation;
    const std::vector<std::uint8_t> bytes = BytesLocked();
    // The store is written without the mutex, so a slow write does not block lookups or additions.
    lock.unlock();
    m_store.save(bytes);
    lock.lock();
    // Records the generation that was written, not the current one. If generation 5 was written
    // while an addition made it 6, the loop sees 5 < 6 and writes again.
    m_savedGeneration = generation;
  }
  m_saving = false;
}

std::shared_ptr<AcceptedSessionKeys> AcceptedSessionKeys::Process() {
  static const std::shared_ptr<AcceptedSessionKeys> process = std::make_shared<AcceptedSessionKeys>(Store{
      []() -> std::optional<std::vector<std::uint8_t>> {
        const std::shared_ptr<MachineSettings> settings = GetGlobalMachineSettings();
        if (!settings) return std::nullopt;
        const oxhelper::ByteArrayTuple bytes = settings->GetByteArrayPtrTuple(MachineSettingsKeys::AcceptedSessionKeys);
        // Missing settings give no result and an empty property gives an empty list; LoadLocked
        // ends with an empty ring either way.
        if (bytes.first == 0 || !bytes.second) return std::vector<std::uint8_t>();
        return std::vector<std::uint8_t>(bytes.second.get(), bytes.second.get() + bytes.first);
      },
      [](const std::vector<std::uint8_t>& bytes) {
        const std::shared_ptr<MachineSettings> settings = GetGlobalMachineSettings();
        if (!settings) return;
        settings->SetProperty(MachineSettingsKeys::AcceptedSessionKeys,
                              SettingsValue(oxhelper::MakeByteArrayTuple(bytes.data(), bytes.size())), false,
                              oxhelper::ChangedByLogic);
      }});
  return process;
}

}  // namespace oxnetwork
