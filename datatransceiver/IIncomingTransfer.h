#pragma once
// The receiving end of one chunked transfer; its receiver and sink ask it to
// tell the sender what they need (SinkRequest).

#include <cstdint>

#include "datatransceiver/ITransfer.h"
#include "datatransceiver/files/SinkRequest.h"

namespace oxdatatransceiver {

class IIncomingTransfer : public ITransfer {
 public:
  virtual void StartItem(std::uint32_t itemIndex, std::uint32_t value) = 0;
  virtual void CancelItem(std::uint32_t itemIndex) = 0;
  virtual void HandleSinkRequest(const SinkRequest& request) = 0;
};

}  // namespace oxdatatransceiver
