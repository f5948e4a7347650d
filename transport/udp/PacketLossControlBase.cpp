/*
 * Holds the flow control and statistics callback for the loss controls, with defaults that ignore
 * the peer's acknowledgements.
 */
#include "transport/udp/PacketLossControlBase.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "transport/udp/IFlowControlAccess.h"

#include <utility>

namespace oxasiolib {

PacketLossControlBase::PacketLossControlBase(const Strand& strand) : m_strand(strand) {}

PacketLossControlBase::~PacketLossControlBase() = default;

// Derived code must test both members before use, because they are empty from here on.
void PacketLossControlBase::Stop() {
  m_flowControl.reset();
  m_statisticsCallback = nullptr;
}

void PacketLossControlBase::HandleUdpAckPackets(const oxhelper::CCommand&) {}

void PacketLossControlBase::HandleUdpAck2(const oxhelper::CCommand&) {
  // The address of this static identifies the message to the rate limiter, so repeated commands
  // share one key.
  static const int key = 0;
  if (oxhelper::GetLogLevel() <= 400) {
    oxhelper::LogRateLimitedText(400, &key, L"PacketLossControlBase::HandleUdpAck2(): CMD_UDP_ACK2 not handled");
  }
}

void PacketLossControlBase::SetFlowControl(std::shared_ptr<IFlowControlAccess> flowControl) {
  m_flowControl = std::move(flowControl);
}

void PacketLossControlBase::SetStatisticsCallback(StatisticsCallback callback) {
  m_statisticsCallback = std::move(callback);
}

}  // namespace oxasiolib
