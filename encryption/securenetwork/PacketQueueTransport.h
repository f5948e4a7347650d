#pragma once
// Holds a connection's received packets until its encryption is ready. While
// holding, every delivery of the lower transport is kept with copies of its
// arguments; Release passes them on in arrival order, and from then on every
// packet passes at once. Sends, NextPacketID and SetFlag go straight down.
//
// Packets come from the peer, so at most kMaxHeldPackets are held; later ones
// are dropped (their acknowledgements go unanswered, which the sender hears
// as "not handled") and counted in one level-200 line at the release.
//
// Deliveries are passed on one at a time and in order, never while the mutex
// is held: a packet that arrives while another is being passed on (from
// another thread, or from a receiver) is passed on after it, by the thread
// that is passing packets on.

#include "encryption/securenetwork/ISecureNetworkTransport.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace oxencrypt {

class PacketQueueTransport : public ISecureNetworkTransport,
                             public std::enable_shared_from_this<PacketQueueTransport> {
 public:
  static constexpr std::size_t kMaxHeldPackets = 1024;

  // Registers with the lower transport (required; std::invalid_argument) and
  // holds packets when `queueing` is set.
  static std::shared_ptr<PacketQueueTransport> Create(std::shared_ptr<ISecureNetworkTransport> lower, bool queueing);

  PacketQueueTransport(std::shared_ptr<ISecureNetworkTransport> lower, bool queueing);
  PacketQueueTransport(const PacketQueueTransport&) = delete;
  PacketQueueTransport& operator=(const PacketQueueTransport&) = delete;
  ~PacketQueueTransport() override;

  std::uint32_t NextPacketID() override;
  void SendPacket(std::uint32_t targetID, std::uint32_t senderID, const PayloadPtr& payload, SendCallback sendCallback,
                  const Context& context) override;
  boost::signals2::connection RegisterForPackets(PacketCallback callback) override;
  void SetFlag(bool flag) override;

  // Passes the held packets on, then lets every packet pass at once.
  void Release();

 private:
  struct Delivery {
    boost::system::error_code error;
    PayloadPtr payload;
    std::uint32_t packetID;
    std::uint32_t senderID;
    std::shared_ptr<oxhelper::CRCmdAck> acknowledgement;
    Context context;
  };

  void ReceivePacket(const boost::system::error_code& error, const PayloadPtr& payload, std::uint32_t packetID,
                     std::uint32_t senderID, const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
                     const Context& context);
  // With the lock held and nobody passing packets on: passes on what is
  // queued, the lock released around each delivery.
  void PassOnQueued(std::unique_lock<std::mutex>& lock);

  const std::shared_ptr<ISecureNetworkTransport> m_lower;
  boost::signals2::scoped_connection m_lowerRegistration;
  std::mutex m_mutex;
  bool m_queueing;
  bool m_passingOn = false;
  std::size_t m_dropped = 0;
  std::deque<Delivery> m_queue;
  PacketSignal m_receiveSignal;
};

}  // namespace oxencrypt
