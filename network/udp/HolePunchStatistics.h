#pragma once
// The statistics record of one hole-punching attempt: filled field by field
// while the attempt runs (on the machine's strand), sent once when the
// machine goes away.

#include <cstddef>
#include <cstdint>

#include <boost/asio/ip/udp.hpp>

#include "statistics/HolepunchingStatistics.pb.h"

namespace oxnetwork {

class HolePunchStatistics {
 public:
  // The most partner ports that one punch-initiation flow adds.
  static constexpr std::size_t kMaxValuesPerAdd = 20;

  HolePunchStatistics() = default;
  HolePunchStatistics(const HolePunchStatistics&) = delete;
  HolePunchStatistics& operator=(const HolePunchStatistics&) = delete;

  // Field 2; false also sets field 3 (the master was asked instead).
  void SetAvailability(bool pingAnswered);
  // Field 4: the values in order, up to the first 0 and at most 20.
  void AddValues(const std::uint16_t* values, std::size_t count);
  void SetModeFlag(bool requestUdpMode);                          // field 5
  void SetEndpointNotObserved(bool fixedPeerEndpoint);            // field 6
  void CountPunchSent();                                          // field 7, one per punch
  void CountPublicPunchReceived(const boost::asio::ip::udp::endpoint& sender);  // field 8, public senders only
  void SetConnectionValue(std::uint32_t maxPacketSize);           // field 10
  // Field 12, only for 1 to 7; a later valid value overwrites an earlier one.
  void SetResult(std::int32_t result);
  // Success: field 12 = 7, field 9 the port, field 11 whether the address is private.
  void SetEndpoint(const boost::asio::ip::udp::endpoint& endpoint);
  void SetSessionValue(std::uint32_t value);                      // field 13

  // Sets result 6 when none was set, fills the core data, hands the record to
  // the statistics event (sent only when the configuration enables it) and
  // clears it. Runs once; later calls do nothing.
  void SendAndDestroy();

  const oxstatisticsevents::UdpHolePunching& Message() const { return m_message; }
  bool IsSent() const { return m_sent; }

 private:
  oxstatisticsevents::UdpHolePunching m_message;
  bool m_sent = false;
};

}  // namespace oxnetwork
