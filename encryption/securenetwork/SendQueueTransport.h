#pragma once
// Holds a connection's sends until its encryption is ready. Until SetTransport
// every SendPacket and SetFlag is queued with copies of its arguments and
// NextPacketID answers 0; SetTransport replays the queue against the new
// transport in arrival order, and from then on every call passes straight
// down. Received packets of the transport are passed on unchanged.
//
// One mutex guards the transport and the queue, and calls go down while it is
// held (so that sends reach the encryption in order): a transport beneath
// must never call back into this queue from inside its SendPacket.
//
// Destroying the queue completes every send still queued with "Failed to
// Send" (4), through a CallbackCancelTransport.

#include "encryption/securenetwork/ISecureNetworkTransport.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace oxencrypt {

class SendQueueTransport : public ISecureNetworkTransport,
                           public std::enable_shared_from_this<SendQueueTransport> {
 public:
  static std::shared_ptr<SendQueueTransport> Create() { return std::make_shared<SendQueueTransport>(); }

  SendQueueTransport() = default;
  SendQueueTransport(const SendQueueTransport&) = delete;
  SendQueueTransport& operator=(const SendQueueTransport&) = delete;
  ~SendQueueTransport() override;

  std::uint32_t NextPacketID() override;
  void SendPacket(std::uint32_t targetID, std::uint32_t senderID, const PayloadPtr& payload, SendCallback sendCallback,
                  const Context& context) override;
  boost::signals2::connection RegisterForPackets(PacketCallback callback) override;
  void SetFlag(bool flag) override;

  // Makes `inner` the transport (the connection sets it once), registers for
  // its packets and replays the queued calls against it. The queue must be
  // owned by a shared pointer for the packets to be passed on.
  void SetTransport(std::shared_ptr<ISecureNetworkTransport> inner);

 private:
  using QueuedCall = std::function<void(ISecureNetworkTransport&)>;

  std::mutex m_mutex;
  std::shared_ptr<ISecureNetworkTransport> m_inner;
  boost::signals2::connection m_innerRegistration;
  std::deque<QueuedCall> m_queue;
  PacketSignal m_receiveSignal;
};

}  // namespace oxencrypt
