#pragma once
// The secure-network transport of one session's encryption negotiation (second
// version): the handshake's packets to the partner travel as carrier commands
// of the session, and the partner's come back through the session's
// carrier-command receiver, whose filter offers them here first.
//
//   send to the partner: a carrier-command payload becomes a carrier command of
//     the type its Context names (CommandTypeKey), a parameter command becomes
//     carrier command 114 with its wire form; the send's answer callback waits
//     for the partner's next 114 (the last send's replaces the earlier one);
//   send to anyone else: the process-wide transport, unchanged;
//   receive 94-96: to the packet callbacks, with the type in the Context;
//   receive 114: a class-15 command answers the waiting send (taken once) or
//     goes to the packet callbacks with an acknowledgement that sends the
//     answer back as a 114;
//   while holding, the carrier commands that the session's receiver serves
//     wait (at most kMaxHeldCommands or kMaxHeldBytes, and within the
//     session's byte budget: past any the session ends with 24) and go to the
//     receiver, in order, at the release; every
//     other carrier command passes on at once.
//
// It holds the session record weakly: a send to the partner once the record
// has gone completes with the transport's FailedToSend, posted. Sends are
// dispatched to the session's strand, where the receiver runs; everything
// here runs there, so nothing takes a lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "core/commands/CCommand.h"
#include "encryption/securenetwork/ISecureNetworkTransport.h"
#include "transport/session/IRemoteSession.h"

namespace oxnetwork {

class OXSessionInformation;

// The carrier-command type of a negotiation packet, in its Context.
const oxencrypt::Context::Key<unsigned short>& CommandTypeKey();

class NegotiateEncryptionV2Transport : public oxencrypt::ISecureNetworkTransport,
                                       public std::enable_shared_from_this<NegotiateEncryptionV2Transport> {
 public:
  static constexpr std::size_t kMaxHeldCommands = 1024;
  static constexpr std::size_t kMaxHeldBytes = 4 * 1024 * 1024;
  static constexpr std::int32_t kHeldOverflowEndReason = 24;
  static constexpr std::uint8_t kHandshakeCommandClass = 15;
  static constexpr std::uint16_t kCmdConfirmEncryption = 94;
  static constexpr std::uint16_t kCmdRequestNoEncryption = 96;
  static constexpr std::uint16_t kCmdRequestEncryption2 = 114;

  // Connects to the filter of the record's carrier-command receiver.
  static std::shared_ptr<NegotiateEncryptionV2Transport> Create(
      const std::shared_ptr<OXSessionInformation>& session,
      std::shared_ptr<oxencrypt::ISecureNetworkTransport> processTransport, oxasiolib::IRemoteSession::Strand strand);
  NegotiateEncryptionV2Transport(const NegotiateEncryptionV2Transport&) = delete;
  NegotiateEncryptionV2Transport& operator=(const NegotiateEncryptionV2Transport&) = delete;
  ~NegotiateEncryptionV2Transport() override;

  std::uint32_t NextPacketID() override { return 0; }
  void SendPacket(std::uint32_t targetID, std::uint32_t senderID, const oxencrypt::PayloadPtr& payload,
                  SendCallback sendCallback, const oxencrypt::Context& context) override;
  boost::signals2::connection RegisterForPackets(PacketCallback callback) override;
  void SetFlag(bool) override {}

  // The filter slot: true when consumed. On the session's strand.
  bool ReceivedCommand(const oxhelper::CCommand& command);
  // Stops holding and hands what was held to the receiver, in arrival order.
  void ReleaseQueuedCommands();
  // The negotiation has gone: drops the waiting answer and its Context (which
  // hold the negotiation's secure network, the owner of this transport), the
  // packet callbacks and the receiver slot. Later sends to the partner still
  // reach it; nothing is held any more.
  void Close();

  std::uint32_t GetPartnerID() const { return m_partnerID; }
  std::size_t HeldCommands() const { return m_held.size(); }
  bool IsHolding() const { return m_hold; }
  // Whether the session's receiver serves the type (what the hold keeps back).
  static bool IsHeldType(std::uint16_t type);

 private:
  NegotiateEncryptionV2Transport(const std::shared_ptr<OXSessionInformation>& session,
                                 std::shared_ptr<oxencrypt::ISecureNetworkTransport> processTransport,
                                 oxasiolib::IRemoteSession::Strand strand);
  void SendOnStrand(std::uint32_t targetID, std::uint32_t senderID, const oxencrypt::PayloadPtr& payload,
                    SendCallback sendCallback, const oxencrypt::Context& context);
  void ReceivedHandshakeCommand(const oxhelper::CCommand& command);
  void Hold(const oxhelper::CCommand& command);

  const std::weak_ptr<OXSessionInformation> m_session;
  const std::uint32_t m_partnerID;
  const std::uint64_t m_logNumber;
  const std::shared_ptr<oxencrypt::ISecureNetworkTransport> m_processTransport;
  oxasiolib::IRemoteSession::Strand m_strand;
  SendCallback m_pendingAnswer;
  oxencrypt::Context m_lastContext;
  PacketSignal m_receiveSignal;
  bool m_hold = true;
  bool m_overflowed = false;
  std::deque<oxhelper::CCommand> m_held;
  std::size_t m_heldBytes = 0;
  boost::signals2::scoped_connection m_receiverSlot;
};

}  // namespace oxnetwork
