/*
 * Moves packets between two joined ends by posting each one to the receiving end's strand and each
 * answer to the sending end's. The ends know each other only through weak pointers, so whoever
 * creates a pair decides how long both live.
 */
#include "tests/peers/securenetwork/InMemoryTransportPair.h"

#include "core/commands/CRCmdAck.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"

namespace oxtest {

void InMemoryTransport::SendPacket(std::uint32_t targetID, std::uint32_t senderID,
                                   const oxencrypt::PayloadPtr& payload, SendCallback sendCallback,
                                   const oxencrypt::Context& context) {
  {
    std::lock_guard lock(m_mutex);
    m_sent.push_back({targetID, senderID, payload});
  }
  // The answer is posted back to this end's strand.
  SendCallback answer;
  if (sendCallback) {
    // Captures the strand rather than this end, so an answer can still be posted after the end is
    // gone.
    answer = [strand = m_strand, sendCallback = std::move(sendCallback)](
                 const boost::system::error_code& error, const oxencrypt::PayloadPtr& reply,
                 const oxencrypt::Context& replyContext) {
      strand->Post([sendCallback, error, reply, replyContext] { sendCallback(error, reply, replyContext); });
    };
  }
  auto acknowledgement = oxencrypt::SecureNetworkHelper::CreateTransportRCmdAck(std::move(answer), context);
  const auto peer = m_peer.lock();
  if (!peer) return;  // the acknowledgement goes unanswered
  // Held weakly while queued: if the receiver is destroyed before its strand runs, the packet is
  // skipped and the acknowledgement is still released below.
  peer->m_strand->Post([weak = std::weak_ptr<InMemoryTransport>(peer), payload, senderID,
                        acknowledgement = std::move(acknowledgement)]() mutable {
    if (const auto receiver = weak.lock())
      receiver->m_signal(boost::system::error_code(), payload, 0, senderID, acknowledgement, receiver->m_context);
    acknowledgement.reset();
  });
}

InMemoryTransportPair InMemoryTransportPair::Create(std::shared_ptr<oxencrypt::IStrand> firstStrand,
                                                    oxencrypt::Context firstContext,
                                                    std::shared_ptr<oxencrypt::IStrand> secondStrand,
                                                    oxencrypt::Context secondContext) {
  InMemoryTransportPair pair{std::make_shared<InMemoryTransport>(std::move(firstStrand), std::move(firstContext)),
                             std::make_shared<InMemoryTransport>(std::move(secondStrand), std::move(secondContext))};
  // Strong pointers both ways would keep the two ends alive for ever. An end whose peer is gone
  // still records its sends.
  pair.first->m_peer = pair.second;
  pair.second->m_peer = pair.first;
  return pair;
}

}  // namespace oxtest
