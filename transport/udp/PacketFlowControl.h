#pragma once
// Packet flow control, version 1: the sending half of reliable UDP.
//
// Datagrams of the data-stream types (107, 112, 116, 118, 119) are numbered
// from 1 and flagged 0x08; a protected one also gets a protection number from
// 1 (under a mutex); one whose command asked to stay unnumbered (0x04) is
// flagged 0x0C and keeps number 0. Every numbered datagram that is written
// is held in the send cache (40,960 bytes) until the peer acknowledges it;
// while the cache is over capacity CanSend says no ("scf"), and the
// acknowledgement that frees it calls the can-send callback.
//
// The peer's CMD_UDP_RESENDPACKETS (110), 12 bytes: 12 (uint16) | 0 (uint16)
// | first | last (uint32 LE each) asks for first .. last again; the held ones
// go out at once as prepared control buffers through the connection ("prp"),
// the others count "nf". Only the held datagrams in the range are visited, so
// a peer asking for two billion numbers costs no more than the cache holds.

#include "transport/udp/PacketFlowControlBase.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace oxasiolib {

class CUDPSendCache;
class IUdpControlChannel;
class UdpStatistics;

class PacketFlowControl : public PacketFlowControlBase {
 public:
  static constexpr std::uint32_t kSendCacheCapacity = 40960;
  static constexpr std::uint16_t kCmdResendPackets = 110;
  static constexpr std::uint32_t kResendRequestSize = 12;

  static std::shared_ptr<PacketFlowControl> Create(std::weak_ptr<IUdpControlChannel> channel,
                                                   std::shared_ptr<UdpStatistics> statistics, const Strand& strand);
  ~PacketFlowControl() override;

  UdpPacketNumber GetHighestSentPacketNumber() const override { return m_highestSent; }
  // Releases the held datagrams up to n. An acknowledgement past the highest
  // number sent answers nothing this side sent: it releases nothing (taken,
  // it would complete datagrams the partner may never have received, which
  // nobody could send again), and is counted and logged.
  void Acknowledge(const UdpPacketNumber& n) override;
  // The constant capacity, whatever is held: the peer's view of this side
  // has always been so.
  std::uint32_t GetFreeSendCache() const override { return kSendCacheCapacity; }
  void UpdateMeasurements(const UdpPacketNumber&, const LinkMeasurementSummary&) override {}
  void Start() override {}
  void PrepareBufferForSend(const std::shared_ptr<IUdpCmdBuffer>& buffer) override;
  bool CanSend() override;
  void AssignPacketNumber(IUdpCmdBuffer& buffer) override;
  void HandleResendPackets(const oxhelper::CCommand& command) override;
  std::shared_ptr<CUDPSendCache> CopySendCache() const override;

  // Sends the held datagrams of first .. last again; nothing when last
  // precedes first.
  virtual void ResendRange(const UdpPacketNumber& first, const UdpPacketNumber& last);
  // The same within one request of several ranges: a datagram already in
  // `resent` is not sent again (nor counted), so overlapping ranges cost no
  // more than the cache holds.
  void ResendRange(const UdpPacketNumber& first, const UdpPacketNumber& last,
                   std::set<UdpPacketNumber, UdpPacketNumber::Less>& resent);
  virtual void OnLoss(const UdpPacketNumber&) {}

  const CUDPSendCache& GetSendCache() const { return *m_sendCache; }
  std::uint32_t GetResendRequestCount() const { return m_resendRequests.load(); }
  std::uint64_t GetRefusedAcknowledgements() const { return m_refusedAcknowledgements; }

 protected:
  PacketFlowControl(std::weak_ptr<IUdpControlChannel> channel, std::shared_ptr<UdpStatistics> statistics,
                    const Strand& strand);

  void Count(int counter, std::uint64_t n = 1);
  std::uint64_t GetConnectionId() const;

  std::weak_ptr<IUdpControlChannel> m_channel;
  const std::shared_ptr<UdpStatistics> m_statistics;
  const std::shared_ptr<CUDPSendCache> m_sendCache;
  // Read by a metrics registry from its own threads.
  std::atomic<std::uint32_t> m_resendRequests{0};
  UdpPacketNumber m_lastAssigned;
  UdpPacketNumber m_highestSent;
  std::uint64_t m_refusedAcknowledgements = 0;

 private:
  std::mutex m_protectionMutex;
  UdpPacketNumber m_protectionCounter{0};
};

}  // namespace oxasiolib
