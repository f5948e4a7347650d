#pragma once
// Gathers the datagrams of one UDP path when its carrier is deactivated, so
// that they travel to the peer over the next carrier in
// CMD_UDP_FLUSHSENDBUFFER commands: the flow control's unacknowledged
// datagrams (under their packet numbers), the numbered entries the connection
// had not sent yet, and the carrier's own lists of commands it had not handed
// over or whose batch failed. Those last ones get fresh packet numbers, one
// after another, following the highest number held, and never at or before
// the highest number the path already sent: the peer drops a flushed number
// it has already acknowledged, so a number reused from before would lose the
// command.
//
// Used on one strand; not thread-safe.

#include "core/commands/CCommand.h"
#include "transport/udp/CUDPSendCache.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/IUnacknowledgedSink.h"
#include "transport/udp/UdpPacketNumber.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <vector>

namespace oxasiolib {

class UdpSendQueue;

class UnacknowledgedBufferCollector : public IUnacknowledgedSink {
 public:
  using Buffer = std::shared_ptr<IUdpCmdBuffer>;
  using CompletionHandler = IUdpCmdBuffer::CompletionHandler;

  UnacknowledgedBufferCollector();
  ~UnacknowledgedBufferCollector() override;

  // The flow control's unacknowledged datagram n (its buffer carries n).
  void AddUnacknowledged(const UdpPacketNumber& n, Buffer buffer) override;
  // The loss control's acknowledgement number.
  void SetAcknowledgementNumber(const UdpPacketNumber& n) override;
  // The highest packet number the path sent (none when it sent none): fresh
  // numbers are given after it.
  void SetHighestSentPacketNumber(const UdpPacketNumber& n);

  // The numbered entries of a connection send queue: each one that needs the
  // send cache is held under its packet number, or under a fresh one when it
  // has none yet.
  void AddQueue(const UdpSendQueue& queue);
  // A carrier list: each data command (types 107, 112, 116, 118, 119) that
  // the connection never numbered gets the next fresh packet number and is
  // held; other commands are left out, and so is a datagram held already (a
  // batch the connection still had queued, or had sent and not got
  // acknowledged): it travels once. A datagram the connection numbered and
  // no longer holds was acknowledged: the peer has it, and it is left out.
  void AddList(const std::deque<Buffer>& buffers);

  // The flush commands carrying every held datagram in ascending order.
  std::vector<oxhelper::CCommand> TakeFlushCommands() const;
  UdpPacketNumber TakeAcknowledgementNumber() const { return m_ackNumber; }
  // The sent and the acknowledged handlers of the held datagrams.
  void TakeHandlers(std::vector<CompletionHandler>& sent, std::vector<CompletionHandler>& acknowledged) const;

  const CUDPSendCache& GetCache() const { return m_cache; }

 private:
  static bool IsFlushedType(std::uint16_t type);
  void Hold(Buffer buffer);
  // Gives the buffer the next fresh packet number and holds it.
  void HoldFresh(const Buffer& buffer);

  CUDPSendCache m_cache;
  // The datagrams held, by identity.
  std::set<const IUdpCmdBuffer*> m_heldBuffers;
  UdpPacketNumber m_ackNumber;
  UdpPacketNumber m_highestSent;
};

}  // namespace oxasiolib
