#pragma once
// The process-wide transport of the secure network, over the session layer's
// transport: packets addressed to one of the device's own IDs (the platform's
// served IDs) are delivered to this transport's own receivers with packet ID 0
// and the Context's target-ID entry set; everything else goes down unchanged.
//
// Local deliveries are posted to the loopback's own strand, in order, and
// never run inside SendPacket: the sender may hold a send queue's or command
// mux's mutex, and a receiver that answers at once would complete the send
// on the sender's thread. Likewise the error of a send after the platform is
// gone (1, "UnknownError in Transport") is posted there.
//
// Received packets of the session transport are passed on unchanged.

#include "encryption/securenetwork/ISecureNetworkTransport.h"

#include <memory>
#include <mutex>
#include <vector>

namespace oxencrypt {

class ISecureNetworkPlattform;
class IStrand;

class LoopbackTransport : public ISecureNetworkTransport, public std::enable_shared_from_this<LoopbackTransport> {
 public:
  // Holds the platform weakly and the session transport strongly (required;
  // std::invalid_argument). Local deliveries run on the strand; by default a
  // new strand of the process-wide I/O service.
  static std::shared_ptr<LoopbackTransport> Create(const std::shared_ptr<ISecureNetworkPlattform>& plattform,
                                                   std::shared_ptr<ISecureNetworkTransport> sessionTransport,
                                                   std::shared_ptr<IStrand> strand = {});

  LoopbackTransport(const std::shared_ptr<ISecureNetworkPlattform>& plattform,
                    std::shared_ptr<ISecureNetworkTransport> sessionTransport, std::shared_ptr<IStrand> strand);
  LoopbackTransport(const LoopbackTransport&) = delete;
  LoopbackTransport& operator=(const LoopbackTransport&) = delete;
  ~LoopbackTransport() override;

  // The session transport's answer.
  std::uint32_t NextPacketID() override;
  void SendPacket(std::uint32_t targetID, std::uint32_t senderID, const PayloadPtr& payload, SendCallback sendCallback,
                  const Context& context) override;
  // Also registers one more forwarder with the session transport per call
  // (the multiplexer calls it once).
  boost::signals2::connection RegisterForPackets(PacketCallback callback) override;
  void SetFlag(bool flag) override {}

 private:
  const std::weak_ptr<ISecureNetworkPlattform> m_plattform;
  const std::shared_ptr<ISecureNetworkTransport> m_sessionTransport;
  const std::shared_ptr<IStrand> m_strand;
  std::mutex m_forwardersMutex;
  std::vector<boost::signals2::scoped_connection> m_forwarders;
  PacketSignal m_receiveSignal;
};

}  // namespace oxencrypt
