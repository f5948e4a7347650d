#pragma once
// The bottom of the device's secure network: every packet (a parameter
// command) goes to its target as a routed command over the keep-alive
// channel, acknowledged within 12 seconds; packets that arrive the same way
// are handed to the receivers as BCommand payloads.
//
// A send that cannot go out completes with the transport error ("Invalid
// Data" 3 without payload, "Wrong Packet Type" 2 for a payload that is no
// parameter command, "Failed to Send" 4 without keep-alive channel, logged at
// level 200); such completions are posted to the I/O service, never run
// inside SendPacket. Nothing is queued for later.

#include "core/commands/RCmdAckMap.h"
#include "encryption/securenetwork/ISecureNetworkTransport.h"

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace oxasiolib {
class KeepAliveSession;
}

namespace oxnetwork {

class SecureNetworkTransport : public oxencrypt::ISecureNetworkTransport {
 public:
  // The keep-alive channel's session; null while there is none.
  using KeepAliveSessionProvider = std::function<std::shared_ptr<oxasiolib::KeepAliveSession>()>;

  struct Collaborators {
    boost::asio::io_context* io = nullptr;  // the shared I/O service when null
    oxhelper::RCmdAckMap* ackMap = nullptr;  // the process-wide table when null
    // The process-wide keep-alive client when empty.
    KeepAliveSessionProvider keepAliveSession;
  };

  static constexpr long kAckTimeoutSeconds = 12;

  SecureNetworkTransport();
  explicit SecureNetworkTransport(Collaborators collaborators);
  ~SecureNetworkTransport() override;
  SecureNetworkTransport(const SecureNetworkTransport&) = delete;
  SecureNetworkTransport& operator=(const SecureNetworkTransport&) = delete;

  std::uint32_t NextPacketID() override { return 0; }
  void SendPacket(std::uint32_t targetID, std::uint32_t senderID, const oxencrypt::PayloadPtr& payload,
                  SendCallback sendCallback, const oxencrypt::Context& context) override;
  boost::signals2::connection RegisterForPackets(PacketCallback callback) override;
  void SetFlag(bool) override {}

  // A packet from the keep-alive channel: the bytes of a parameter command.
  // A null acknowledgement is replaced by one that does nothing.
  void ReceivedPacket(const oxhelper::CByteArrayWrapper& bytes, std::uint32_t packetID, std::uint32_t senderID,
                      std::shared_ptr<oxhelper::CRCmdAck> acknowledgement, const oxencrypt::Context& context);

  oxhelper::RCmdAckMap& AckMap() const { return m_ackMap; }

 private:
  void PostError(SendCallback callback, int error, const oxencrypt::Context& context);

  boost::asio::io_context& m_io;
  oxhelper::RCmdAckMap& m_ackMap;
  const KeepAliveSessionProvider m_keepAliveSession;
  PacketSignal m_receiveSignal;
};

}  // namespace oxnetwork
