/*
 * Collects the figures of one hole-punching attempt in a protobuf message and hands it over once.
 * Setters overwrite, counters and the port list grow, and the final call supplies a result if none
 * was set, then sends and clears the message.
 */
#include "network/udp/HolePunchStatistics.h"

#include "core/runtime/NetworkUtilities.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/GenericStatisticsWriter.h"

namespace oxnetwork {

void HolePunchStatistics::SetAvailability(bool pingAnswered) {
  m_message.set_pinganswered(pingAnswered);
  if (!pingAnswered) m_message.set_connectivityrequested(true);
}

void HolePunchStatistics::AddValues(const std::uint16_t* values, std::size_t count) {
  if (values == nullptr) return;
  // The limit holds for each call, not for the whole record. Values 5000, 0, 6000 add only 5000.
  for (std::size_t i = 0; i < count && i < kMaxValuesPerAdd; ++i) {
    if (values[i] == 0) return;
    m_message.add_partnerports(values[i]);
  }
}

void HolePunchStatistics::SetModeFlag(bool requestUdpMode) { m_message.set_requestudpmode(requestUdpMode); }

void HolePunchStatistics::SetEndpointNotObserved(bool fixedPeerEndpoint) {
  m_message.set_fixedpeerendpoint(fixedPeerEndpoint);
}

// An unset counter reads as 0, so the first punch stores 1.
void HolePunchStatistics::CountPunchSent() { m_message.set_punchessent(m_message.punchessent() + 1); }

void HolePunchStatistics::CountPublicPunchReceived(const boost::asio::ip::udp::endpoint& sender) {
  if (oxhelper::IsPrivateAddress(sender.address())) return;
  m_message.set_publicpunchesreceived(m_message.publicpunchesreceived() + 1);
}

void HolePunchStatistics::SetConnectionValue(std::uint32_t maxPacketSize) {
  m_message.set_maxpacketsize(maxPacketSize);
}

void HolePunchStatistics::SetResult(std::int32_t result) {
  // Checked before the cast so that no undefined enum value is stored; an invalid 9 after a 3
  // leaves the 3.
  if (!oxstatisticsevents::UdpHolePunching::HolePunchingResult_IsValid(result)) return;
  m_message.set_result(static_cast<oxstatisticsevents::UdpHolePunching::HolePunchingResult>(result));
}

void HolePunchStatistics::SetEndpoint(const boost::asio::ip::udp::endpoint& endpoint) {
  m_message.set_result(oxstatisticsevents::UdpHolePunching::Success);
  m_message.set_udpport(endpoint.port());
  m_message.set_privateendpoint(oxhelper::IsPrivateAddress(endpoint.address()));
}

void HolePunchStatistics::SetSessionValue(std::uint32_t value) { m_message.set_sessionvalue(value); }

void HolePunchStatistics::SendAndDestroy() {
  if (m_sent) return;
  // Set before the sending, so a second call returns early even if this one throws.
  m_sent = true;
  if (!m_message.has_result()) m_message.set_result(oxstatisticsevents::UdpHolePunching::NoResult);
  oxclientbase::GenericStatisticsWriter::FillCoreData(m_message);
  oxclientbase::kEventNetConnUdphp.Send(m_message);
  // From here on Message() returns an empty record.
  m_message.Clear();
}

}  // namespace oxnetwork
