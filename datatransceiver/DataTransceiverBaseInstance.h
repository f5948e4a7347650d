#pragma once
// The base of every per-participant instance of a data transceiver: the
// instance's transceiver type, the participant's options and its transfer
// protocol, all fixed at construction. Derived instances give Start.
//
// Threads: any; the fields never change, the options and the protocol guard
// their own state.

#include <memory>

#include "datatransceiver/DataTransceiverType.h"
#include "datatransceiver/IDataTransceiverBaseInstance.h"

namespace oxdatatransceiver {

class ITransferParticipantOptions;
class ITransferProtocol;

class DataTransceiverBaseInstance : public IDataTransceiverBaseInstance {
 public:
  DataTransceiverBaseInstance(DataTransceiverType type, std::shared_ptr<ITransferParticipantOptions> options,
                              std::shared_ptr<ITransferProtocol> protocol);
  DataTransceiverBaseInstance(const DataTransceiverBaseInstance&) = delete;
  DataTransceiverBaseInstance& operator=(const DataTransceiverBaseInstance&) = delete;
  ~DataTransceiverBaseInstance() override;

  oxhelper::ParticipantIdentifier GetParticipantIdentifier() const override;
  bool IsAnyTransferActive() const override;
  bool IsTransferActive(std::uint32_t transferId) const override;
  void ProcessCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  bool GetOptionsFlagOne() const override;
  bool GetOptionsFlagTwo() const override;
  void AbortAllTransfers() override;

  DataTransceiverType GetType() const { return m_type; }
  const std::shared_ptr<ITransferParticipantOptions>& GetOptions() const { return m_options; }
  const std::shared_ptr<ITransferProtocol>& GetProtocol() const { return m_protocol; }

 private:
  const DataTransceiverType m_type;
  const std::shared_ptr<ITransferParticipantOptions> m_options;
  const std::shared_ptr<ITransferProtocol> m_protocol;
};

}  // namespace oxdatatransceiver
