#pragma once
// Helpers of the secure-channel tests (transports, packet encryption,
// multiplexer): recorded deliveries, encryption settings over the fixed
// session key of the handshake test PKI, a completion poster that waits for
// the test, and a stand-in for the secure network's own "SecureNetwork"
// category (the error a connection reports from below).

#include "core/commands/CRCmdAck.h"
#include "encryption/handshake/KeepAliveEncryptionSettings.h"
#include "encryption/securenetwork/SecureNetworkEncryption.h"
#include "encryption/securenetwork/SecureNetworkTransportErrorCategory.h"
#include "tests/peers/certs/HandshakeTestPki.h"
#include "tests/peers/securenetwork/ManualStrand.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oxtest::securechanneltest {

inline boost::system::error_code TransportError(int value) {
  return oxencrypt::MakeSecureNetworkTransportError(value);
}

// A category of the secure network's name and messages for the codes a
// connection passes down (5 connection error, 6 connection reset, 7 not found).
class StandInSecureNetworkCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "SecureNetwork"; }
  std::string message(int value) const override {
    switch (value) {
      case 5: return "Connection error";
      case 6: return "Connection reset";
      case 7: return "Connection not found";
      default: return "unknown error " + std::to_string(value);
    }
  }
};

inline boost::system::error_code SecureNetworkError(int value) {
  static const StandInSecureNetworkCategory category;
  return {value, category};
}

// One packet a transport delivered.
struct ReceivedPacket {
  boost::system::error_code error;
  oxencrypt::PayloadPtr payload;
  std::uint32_t packetID = 0;
  std::uint32_t senderID = 0;
  std::shared_ptr<oxhelper::CRCmdAck> acknowledgement;
  oxencrypt::Context context;
};

// Records what a transport delivers; optionally answers or keeps the
// acknowledgements (by default it keeps them, so that none completes unasked).
class PacketRecorder : public std::enable_shared_from_this<PacketRecorder> {
 public:
  oxencrypt::ISecureNetworkTransport::PacketCallback Callback() {
    return [self = shared_from_this()](const boost::system::error_code& error, const oxencrypt::PayloadPtr& payload,
                                       std::uint32_t packetID, std::uint32_t senderID,
                                       const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
                                       const oxencrypt::Context& context) {
      std::lock_guard lock(self->m_mutex);
      self->m_packets.push_back({error, payload, packetID, senderID, acknowledgement, context});
    };
  }
  std::vector<ReceivedPacket> Packets() const {
    std::lock_guard lock(m_mutex);
    return m_packets;
  }
  std::size_t Count() const {
    std::lock_guard lock(m_mutex);
    return m_packets.size();
  }
  ReceivedPacket At(std::size_t index) const {
    std::lock_guard lock(m_mutex);
    return m_packets.at(index);
  }
  // Lets go of the kept acknowledgements (they complete with their content).
  void DropAcknowledgements() {
    std::vector<ReceivedPacket> packets;
    {
      std::lock_guard lock(m_mutex);
      packets = m_packets;
      for (auto& packet : m_packets) packet.acknowledgement.reset();
    }
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<ReceivedPacket> m_packets;
};

// What a send callback got.
struct Completion {
  boost::system::error_code error;
  oxencrypt::PayloadPtr payload;
  oxencrypt::Context context;
};

class CompletionRecorder : public std::enable_shared_from_this<CompletionRecorder> {
 public:
  oxencrypt::ISecureNetworkTransport::SendCallback Callback() {
    return [self = shared_from_this()](const boost::system::error_code& error, const oxencrypt::PayloadPtr& payload,
                                       const oxencrypt::Context& context) {
      std::lock_guard lock(self->m_mutex);
      self->m_completions.push_back({error, payload, context});
    };
  }
  std::vector<Completion> Completions() const {
    std::lock_guard lock(m_mutex);
    return m_completions;
  }
  std::size_t Count() const {
    std::lock_guard lock(m_mutex);
    return m_completions.size();
  }
  Completion At(std::size_t index) const {
    std::lock_guard lock(m_mutex);
    return m_completions.at(index);
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Completion> m_completions;
};

// Settings of an established connection under the fixed session key.
inline std::shared_ptr<oxencrypt::KeepAliveEncryptionSettings> PacketSettings(
    std::uint32_t remoteID, std::uint32_t remoteConnectionID, std::uint32_t ownStartSerial,
    std::uint32_t peerStartSerial, std::vector<std::uint32_t> allowedPeerIDs, std::uint32_t cipherID = 3) {
  return std::make_shared<oxencrypt::KeepAliveEncryptionSettings>(
      remoteID, remoteConnectionID, ownStartSerial, peerStartSerial, std::move(allowedPeerIDs), cipherID,
      HandshakeTestPki::Get().SessionKey(), oxhelper::CByteArrayWrapper());
}

// Completions posted by the encryption wait here until the test runs them.
inline oxencrypt::SecureNetworkEncryption::CompletionPoster PosterOn(const std::shared_ptr<ManualStrand>& strand) {
  return [strand](std::function<void()> completion) { strand->Post(std::move(completion)); };
}

}  // namespace oxtest::securechanneltest
