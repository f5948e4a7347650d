/*
 * Shares one lower transport between the handshake and the packet encryption of a connection. Both
 * get an adapter whose sends go down under a common mutex. Received packets take the opposite way:
 * the impl reads the command class and type and delivers each packet to the matching adapter, or
 * raises it on the unhandled signal when it is an error, is not a handshake-class command, has an
 * unknown type or its adapter is gone. Create must build the adapters before it connects the impl
 * to the lower transport.
 */
#include "encryption/securenetwork/SecureNetworkCommandMux.h"

#include "core/runtime/Logging.h"
#include "encryption/handshake/HandshakeMessage.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecurePacket.h"

#include <boost/format.hpp>

#include <mutex>
#include <stdexcept>
#include <utility>

namespace oxencrypt {

// The adapters hold the impl strongly; the impl holds them weakly.
class SecureNetworkCommandMux::SecureNetworkCommandMuxImpl
    : public std::enable_shared_from_this<SecureNetworkCommandMuxImpl> {
 public:
  explicit SecureNetworkCommandMuxImpl(std::shared_ptr<ISecureNetworkTransport> lower) : m_lower(std::move(lower)) {
    if (!m_lower) throw std::invalid_argument("SecureNetworkCommandMux: no lower transport");
  }

  // Both adapters get the same three functions and differ only in which packets Connect's routing
  // brings them. Because each function captures the impl strongly, an adapter that outlives the
  // mux keeps the impl and the lower transport alive.
  std::shared_ptr<TransportAdapter> MakeAdapter() {
    const auto self = shared_from_this();
    return std::make_shared<TransportAdapter>(
        [self] {
          std::lock_guard lock(self->m_mutex);
          return self->m_lower->NextPacketID();
        },
        [self](std::uint32_t targetID, std::uint32_t senderID, const PayloadPtr& payload,
               ISecureNetworkTransport::SendCallback sendCallback, const Context& context) {
          // Held for the whole call down, so sends from the handshake and the encryption reach the
          // lower transport one at a time. The mutex is not recursive: anything that came back
          // into an adapter's send from inside this call would deadlock.
          std::lock_guard lock(self->m_mutex);
          self->m_lower->SendPacket(targetID, senderID, payload, std::move(sendCallback), context);
        },
        [self](bool flag) {
          std::lock_guard lock(self->m_mutex);
          self->m_lower->SetFlag(flag);
        });
  }

  // Not part of the constructor, since the adapters need a shared pointer to the impl first. The
  // two weak pointers are set before registering, because packets may arrive as soon as the
  // registration exists; they are not changed afterwards, which lets the receive path read them
  // without the mutex.
  void Connect(const std::shared_ptr<TransportAdapter>& handshake, const std::shared_ptr<TransportAdapter>& encryption) {
    m_handshake = handshake;
    m_encryption = encryption;
    m_lowerRegistration = m_lower->RegisterForPackets(
        [weak = weak_from_this()](const boost::system::error_code& error, const PayloadPtr& payload,
                                  std::uint32_t packetID, std::uint32_t senderID,
                                  const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement, const Context& context) {
          if (const auto self = weak.lock())
            self->GetReceiverCallback(error, payload, packetID, senderID, acknowledgement, context);
        });
  }

  boost::signals2::connection RegisterForUnhandledPackets(ISecureNetworkTransport::PacketCallback callback) {
    return m_unhandled.connect(std::move(callback));
  }

 private:
  // Runs without the mutex, so a receiver may send an answer through its adapter from inside the
  // delivery. The checks build on each other: the error comes first, then the payload is known to
  // be present before it is read as a command, and the type is looked at only once the class fits.
  void GetReceiverCallback(const boost::system::error_code& error, const PayloadPtr& payload, std::uint32_t packetID,
                           std::uint32_t senderID, const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
                           const Context& context) {
    const auto unhandled = [&] { m_unhandled(error, payload, packetID, senderID, acknowledgement, context); };
    // An adapter that nobody holds any more turns its packets into unhandled ones instead of
    // losing them silently.
    const auto deliverTo = [&](const std::weak_ptr<TransportAdapter>& weak) {
      if (const auto adapter = weak.lock()) return adapter->Deliver(error, payload, packetID, senderID, acknowledgement, context);
      unhandled();
    };
    if (error) {
      oxhelper::LogErrorCode(L"SecureNetworkCommandMux::GetReceiverCallback", error);
      return unhandled();
    }
    if (!payload) {
      oxhelper::LogText(L"SecureNetworkCommandMux::GetReceiverCallback: got empty payload", 200);
      return unhandled();
    }
    const auto command = GetBCommandFromPayload(payload);
    if (!command) {
      oxhelper::LogText(L"SecureNetworkCommandMux::GetReceiverCallback: packet is not a BCommand", 200);
      return unhandled();
    }
    // Secure packets must carry the handshake command class as well, as this test comes before the
    // type is examined; the type alone tells the two receivers apart.
    if (command->GetCommandClass() != kHandshakeCommandClass) {
      oxhelper::LogFormatted(
          boost::wformat(L"SecureNetworkCommandMux::GetReceiverCallback: packet is not a secure network command (%1%)") %
              command->ToString(),
          200);
      return unhandled();
    }
    // The four handshake messages go to one adapter and encrypted packets to the other. A new
    // message type needs a case here, or it is logged and reported as unhandled.
    switch (command->GetCommandType()) {
      case HandshakeMessageType::ClientHello:
      case HandshakeMessageType::ServerHello:
      case HandshakeMessageType::ClientHandshake:
      case HandshakeMessageType::ServerHandshake: return deliverTo(m_handshake);
      case SecurePacket::kCommandType: return deliverTo(m_encryption);
      default:
        oxhelper::LogFormatted(
            boost::wformat(L"SecureNetworkCommandMux::GetReceiverCallback: packet has unknown command type (%1%)") %
                static_cast<int>(command->GetCommandType()),
            200);
        return unhandled();
    }
  }

  // Guards only the calls down into the lower transport, not the members below.
  std::mutex m_mutex;
  const std::shared_ptr<ISecureNetworkTransport> m_lower;
  std::weak_ptr<TransportAdapter> m_handshake;
  std::weak_ptr<TransportAdapter> m_encryption;
  // Declared after the lower transport, so it is destroyed first and the callback is disconnected
  // while that transport is still held.
  boost::signals2::scoped_connection m_lowerRegistration;
  ISecureNetworkTransport::PacketSignal m_unhandled;
};

// The mux returned at the end owns the impl and both adapters. The local shared pointers keep the
// adapters alive until then, as the impl's weak pointers would not.
std::shared_ptr<SecureNetworkCommandMux> SecureNetworkCommandMux::Create(
    std::shared_ptr<ISecureNetworkTransport> lowerTransport) {
  auto impl = std::make_shared<SecureNetworkCommandMuxImpl>(std::move(lowerTransport));
  auto handshake = impl->MakeAdapter();
  auto encryption = impl->MakeAdapter();
  impl->Connect(handshake, encryption);
  return std::make_shared<SecureNetworkCommandMux>(std::move(impl), std::move(handshake), std::move(encryption));
}

SecureNetworkCommandMux::SecureNetworkCommandMux(std::shared_ptr<SecureNetworkCommandMuxImpl> impl,
                                                 std::shared_ptr<TransportAdapter> handshakeTransport,
                                                 std::shared_ptr<TransportAdapter> encryptionTransport)
    : m_impl(std::move(impl)),
      m_handshakeTransport(std::move(handshakeTransport)),
      m_encryptionTransport(std::move(encryptionTransport)) {}

SecureNetworkCommandMux::~SecureNetworkCommandMux() = default;

boost::signals2::connection SecureNetworkCommandMux::RegisterForUnhandledPackets(
    ISecureNetworkTransport::PacketCallback callback) {
  return m_impl->RegisterForUnhandledPackets(std::move(callback));
}

}  // namespace oxencrypt
