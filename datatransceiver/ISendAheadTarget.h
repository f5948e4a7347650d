#pragma once
// What the send-ahead control steers: a transmission whose window (the
// chunks it may send beyond the first before an acknowledgement) can be
// changed while it runs. The data transmitter implements it.

#include <cstdint>

namespace oxdatatransceiver {

class ISendAheadTarget {
 public:
  virtual ~ISendAheadTarget() = default;

  // Replaces the window. Called from another thread than the transmission's
  // own, with no lock of the send-ahead control held.
  virtual void SetSendAheadPackages(std::uint32_t window) = 0;
};

}  // namespace oxdatatransceiver
