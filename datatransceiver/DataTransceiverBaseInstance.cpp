/*
 * Forwards each question and command for one participant to the options or the protocol given at
 * construction, and falls back to a default where that pointer is null: a default-constructed
 * identifier, no active transfer, a command or abort that does nothing. No state is kept or locked
 * here, so an answer is the one the forwarded object gives at that moment.
 */
#include "datatransceiver/DataTransceiverBaseInstance.h"

#include <utility>

#include "datatransceiver/ITransferParticipantOptions.h"
#include "datatransceiver/ITransferProtocol.h"

namespace oxdatatransceiver {

DataTransceiverBaseInstance::DataTransceiverBaseInstance(DataTransceiverType type,
                                                         std::shared_ptr<ITransferParticipantOptions> options,
                                                         std::shared_ptr<ITransferProtocol> protocol)
    : m_type(type), m_options(std::move(options)), m_protocol(std::move(protocol)) {}

DataTransceiverBaseInstance::~DataTransceiverBaseInstance() = default;

oxhelper::ParticipantIdentifier DataTransceiverBaseInstance::GetParticipantIdentifier() const {
  return m_options ? m_options->GetParticipantIdentifier() : oxhelper::ParticipantIdentifier();
}

bool DataTransceiverBaseInstance::IsAnyTransferActive() const {
  return m_protocol && m_protocol->IsAnyTransferActive();
}

bool DataTransceiverBaseInstance::IsTransferActive(std::uint32_t transferId) const {
  return m_protocol && m_protocol->IsTransferActive(transferId);
}

void DataTransceiverBaseInstance::ProcessCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (m_protocol) m_protocol->ProcessCommand(command);
}

// Missing options read as true for both flags, the opposite of the transfer queries, which read
// false without a protocol.
bool DataTransceiverBaseInstance::GetOptionsFlagOne() const { return !m_options || m_options->GetFlagOne(); }

bool DataTransceiverBaseInstance::GetOptionsFlagTwo() const { return !m_options || m_options->GetFlagTwo(); }

void DataTransceiverBaseInstance::AbortAllTransfers() {
  if (m_protocol) m_protocol->AbortAllTransfers();
}

}  // namespace oxdatatransceiver
