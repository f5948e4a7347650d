#pragma once
// What the clipboard transceiver keeps per participant besides the engine's
// participant options: the clipboard capability the participant announced
// when it joined (-1 until it announces one).
//
// Threads: any; the capability is atomic.
#include <atomic>
#include <cstdint>
#include <memory>

#include "datatransceiver/TransferParticipantOptions.h"

namespace oxdatatransceiver {

class TransferSessionOptions;

class ParticipantOptionsClipboard : public TransferParticipantOptions {
 public:
  // The engine's transfer kind of the clipboard.
  static constexpr std::int32_t kTransferKind = 3;
  static constexpr std::int32_t kNoCapability = -1;

  ParticipantOptionsClipboard(std::shared_ptr<TransferSessionOptions> sessionOptions, std::int32_t partnerVersion);

  std::int32_t GetClipboardCapability() const { return m_capability.load(); }
  void SetClipboardCapability(std::int32_t capability) { m_capability.store(capability); }

 private:
  std::atomic<std::int32_t> m_capability{kNoCapability};
};

}  // namespace oxdatatransceiver
