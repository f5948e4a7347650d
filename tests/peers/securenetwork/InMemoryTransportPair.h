#pragma once
// Two transports joined in memory, standing in for the session layer's
// transport between two devices. A send on one end reaches the other end's
// receivers on that end's strand, with packet ID 0, the sender ID given and
// the receiving end's Context (the receiving device's secure network under
// SecureNetworkKey(), as the session layer's transport sets it); its
// acknowledgement carries the answer back to the send callback on the
// sending end's strand (so from another thread when the strands are real),
// with the Context of the send. An answer is its data and result 1; an
// acknowledgement let go unanswered reports "not handled" (RCommand 4).
// Nothing is completed inside SendPacket. Every send is recorded.

#include "encryption/securenetwork/Context.h"
#include "encryption/securenetwork/ISecureNetworkTransport.h"
#include "encryption/securenetwork/IStrand.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace oxtest {

class InMemoryTransport : public oxencrypt::ISecureNetworkTransport,
                          public std::enable_shared_from_this<InMemoryTransport> {
 public:
  struct Sent {
    std::uint32_t targetID;
    std::uint32_t senderID;
    oxencrypt::PayloadPtr payload;
  };

  InMemoryTransport(std::shared_ptr<oxencrypt::IStrand> strand, oxencrypt::Context context)
      : m_strand(std::move(strand)), m_context(std::move(context)) {}

  std::uint32_t NextPacketID() override { return 0; }
  void SendPacket(std::uint32_t targetID, std::uint32_t senderID, const oxencrypt::PayloadPtr& payload,
                  SendCallback sendCallback, const oxencrypt::Context& context) override;
  boost::signals2::connection RegisterForPackets(PacketCallback callback) override {
    return m_signal.connect(std::move(callback));
  }
  void SetFlag(bool) override {}

  std::vector<Sent> SentPackets() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }
  const std::shared_ptr<oxencrypt::IStrand>& Strand() const { return m_strand; }

 private:
  friend struct InMemoryTransportPair;

  const std::shared_ptr<oxencrypt::IStrand> m_strand;
  const oxencrypt::Context m_context;
  std::weak_ptr<InMemoryTransport> m_peer;
  mutable std::mutex m_mutex;
  std::vector<Sent> m_sent;
  PacketSignal m_signal;
};

struct InMemoryTransportPair {
  // Each end delivers on its own strand with its own Context.
  static InMemoryTransportPair Create(std::shared_ptr<oxencrypt::IStrand> firstStrand,
                                      oxencrypt::Context firstContext,
                                      std::shared_ptr<oxencrypt::IStrand> secondStrand,
                                      oxencrypt::Context secondContext);

  std::shared_ptr<InMemoryTransport> first;
  std::shared_ptr<InMemoryTransport> second;
};

}  // namespace oxtest
