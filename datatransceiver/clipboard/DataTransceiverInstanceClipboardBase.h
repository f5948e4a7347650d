#pragma once
// A participant's clipboard instance: the controller's handler on one side,
// the transceiver's base instance on the other (data-transceiver type 4).
// The queries both sides name are answered once, from the base instance.
#include <cstdint>
#include <memory>

#include "datatransceiver/DataTransceiverBaseInstance.h"
#include "datatransceiver/clipboard/IClipboardOperationHandler.h"

namespace oxdatatransceiver {

class ITransferParticipantOptions;
class ITransferProtocol;

class DataTransceiverInstanceClipboardBase : public IClipboardOperationHandler, public DataTransceiverBaseInstance {
 public:
  DataTransceiverInstanceClipboardBase(std::shared_ptr<ITransferParticipantOptions> options,
                                       std::shared_ptr<ITransferProtocol> protocol);

  void AbortAllTransfers() override { DataTransceiverBaseInstance::AbortAllTransfers(); }
  oxhelper::ParticipantIdentifier GetParticipantIdentifier() const override {
    return DataTransceiverBaseInstance::GetParticipantIdentifier();
  }
  bool IsTransferActive(std::uint32_t transferId) const override {
    return DataTransceiverBaseInstance::IsTransferActive(transferId);
  }
  bool GetOptionsFlagOne() const override { return DataTransceiverBaseInstance::GetOptionsFlagOne(); }
  bool GetOptionsFlagTwo() const override { return DataTransceiverBaseInstance::GetOptionsFlagTwo(); }
};

}  // namespace oxdatatransceiver
