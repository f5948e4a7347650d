#pragma once
// One participant's part of a data transceiver: it holds the participant's
// options and transfer protocol and forwards to the protocol.

#include <cstdint>
#include <memory>

#include "core/runtime/ParticipantIdentifier.h"

namespace oxhelper {
class BCommand;
}

namespace oxdatatransceiver {

class IDataTransceiverBaseInstance {
 public:
  virtual ~IDataTransceiverBaseInstance() = default;

  virtual bool Start() = 0;
  // The options' participant; the null identifier without options.
  virtual oxhelper::ParticipantIdentifier GetParticipantIdentifier() const = 0;
  // The protocol's answers; false without a protocol.
  virtual bool IsAnyTransferActive() const = 0;
  virtual bool IsTransferActive(std::uint32_t transferId) const = 0;
  // A chunk command for the protocol; nothing without one.
  virtual void ProcessCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  // The options' flags; true without options.
  virtual bool GetOptionsFlagOne() const = 0;
  virtual bool GetOptionsFlagTwo() const = 0;
  // Every transfer of the protocol is aborted; nothing without one.
  virtual void AbortAllTransfers() = 0;
};

}  // namespace oxdatatransceiver
