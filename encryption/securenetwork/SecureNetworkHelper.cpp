/*
 * Converts between the callback forms used around a packet's acknowledgement and logs the
 * negotiation. The converters wrap a callback of one form in a function of the other.
 * CreateTransportRCmdAck and AnswerRCmdAck are the two ends of a delivery inside the process:
 * setting the result on the object completes it, and its content is decoded and passed to the
 * sender's callback. The functions share no state.
 */
#include "encryption/securenetwork/SecureNetworkHelper.h"

#include "core/commands/CRCmdAck.h"
#include "core/commands/RCommandErrorCategory.h"
#include "core/commands/SharedWireForm.h"
#include "core/runtime/Logging.h"
#include "encryption/certificates/Certificate.h"
#include "encryption/handshake/ClientHello.h"
#include "encryption/handshake/HandshakeMessage.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkTransportErrorCategory.h"
#include "encryption/crypto/CryptoKeyRSA.h"

#include <boost/format.hpp>

#include <optional>
#include <utility>

namespace oxencrypt::SecureNetworkHelper {

RCommandCallback TransportToRCommandAckCallback(ISecureNetworkTransport::SendCallback callback,
                                                const Context& context) {
  return [callback = std::move(callback), context](const boost::system::error_code& error,
                                                   const oxhelper::BCommand& reply) {
    // The Context is captured because the command form has no place for it. A payload is built
    // from the reply even for an error, so the receiver must test the error first.
    if (callback) callback(error, CreateBCommandPayload(reply), context);
  };
}

ISecureNetworkTransport::SendCallback RCommandToTransportAckCallback(RCommandCallback callback) {
  return [callback = std::move(callback)](const boost::system::error_code& error, const PayloadPtr& payload,
                                          const Context&) {
    if (!callback) return;
    // No payload without an error arrives as success with an empty command. Callers must test for
    // that case themselves, as IsNoReply does in SecureNetworkImplementation.cpp.
    if (error || !payload) return callback(error, oxhelper::BCommand());
    if (const auto command = GetBCommandFromPayload(payload)) return callback(error, *command);
    callback(MakeSecureNetworkTransportError(SecureNetworkTransportErrorCategory::WrongPacketType),
             oxhelper::BCommand());
  };
}

std::shared_ptr<oxhelper::CRCmdAck> CreateNopRCmdAck() { return oxhelper::CRCmdAck::Create({}); }

std::shared_ptr<oxhelper::CRCmdAck> CreateTransportRCmdAck(ISecureNetworkTransport::SendCallback callback,
                                                           const Context& context) {
  // One call per packet: the callback is reached directly, and the answer is
  // read where its data lie (an answer's data are never changed once set: the
  // parameters point into them instead of copying them).
  return oxhelper::CRCmdAck::Create(
      [callback = std::move(callback), context](const oxhelper::CRCmdAck::TContent& content) {
        if (!callback) return;
        const boost::system::error_code error = content.ackResult == oxrcmd::AckResult_Success
                                                    ? boost::system::error_code()
                                                    : oxrcmd::AckResultToErrorCode(content.ackResult);
        oxhelper::BCommand answer;
        // The outcome comes from the acknowledgement result alone: data that do not form a whole
        // command do not turn a success into an error.
        oxhelper::DeserializeCompleteSharing(answer, content.payload);
        callback(error, std::make_shared<BCommandPayload>(std::move(answer)), context);
      });
}

void AnswerRCmdAck(const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
                   const oxhelper::CByteArrayWrapper& bytes) {
  if (acknowledgement) acknowledgement->SetResult(bytes, oxrcmd::AckResult_Success);
}

namespace {

// The modulus length in bits of the RSA key in the ClientHello's certificate.
std::optional<std::size_t> SessionNegotiationKeyBits(const oxhelper::BCommand& command) {
  const Certificate certificate(command.GetParam(ClientHello::kCertificate));
  if (!certificate.IsValid()) return std::nullopt;
  // The cast gives null for a key of another kind, which then counts as no RSA key.
  const auto key = std::dynamic_pointer_cast<const CryptoKeyRSA>(certificate.GetPublicKey().first);
  if (!key || !key->GetPublicKey()) return std::nullopt;
  // Whole bytes are counted, so the result is a multiple of 8: a modulus of 256 bytes gives 2048.
  return key->GetPublicKey()->GetModulus().ByteCount() * 8;
}

}  // namespace

void LogSessionEncryptionNegotiation(const oxhelper::BCommand& command, bool sent) {
  const wchar_t* direction = sent ? L"sent" : L"received";
  // Only the type is looked at, not the command class, so the caller must pass handshake commands
  // only; another command with type 2 would be logged as a server hello.
  switch (command.GetCommandType()) {
    case HandshakeMessageType::ClientHello: {
      const auto bits = SessionNegotiationKeyBits(command);
      if (!bits) return;
      // Each line names the other side: the target of a hello that was sent, the sender of one
      // that was received.
      if (sent)
        oxhelper::LogFormatted(
            boost::wformat(L"Negotiating session encryption: client hello sent to %1%, RSA key length = %2%") %
                handshakewire::ReadUInt32(command, ClientHello::kTargetID) % *bits,
            100);
      else
        oxhelper::LogFormatted(
            boost::wformat(L"Negotiating session encryption: client hello received from %1%, RSA key length = %2%") %
                handshakewire::ReadUInt32(command, ClientHello::kSenderID) % *bits,
            100);
      return;
    }
    case HandshakeMessageType::ServerHello:
      return oxhelper::LogFormatted(boost::wformat(L"Negotiating session encryption: server hello %1%") % direction,
                                    100);
    case HandshakeMessageType::ClientHandshake:
      return oxhelper::LogFormatted(
          boost::wformat(L"Negotiating session encryption: client handshake %1%") % direction, 100);
    case HandshakeMessageType::ServerHandshake:
      // The AES length is part of the fixed text and is not read from the command.
      return oxhelper::LogFormatted(
          boost::wformat(
              L"Negotiating session encryption: server handshake %1%, encryption established with AES key length 256") %
              direction,
          100);
    default: return;
  }
}

}  // namespace oxencrypt::SecureNetworkHelper
