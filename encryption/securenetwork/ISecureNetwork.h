#pragma once
// The secure network as its users and the handshake see it: encrypted commands
// to other devices by device ID, receivers by command class or sender ID, and
// the operations the session layer supplies (own ID, time, transport,
// platform, the own certificate). The facade of the secure-network core
// implements the forwarding operations; the session layer's facades the rest.
// The packet Context carries the facade under SecureNetworkKey().

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/certificates/CertificateData.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkData.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace oxencrypt {

class ISecureNetworkPlattform;
class ISecureNetworkTransport;

class ISecureNetwork {
 public:
  // The send's outcome and the peer's answer (an empty command when there is none).
  using CommandCompletion = std::function<void(const boost::system::error_code&, const oxhelper::BCommand&)>;
  using DataCallback = std::function<void(const SecureNetworkData&)>;
  // The current time; not-a-date-time when there is no trustworthy clock.
  using TimeCallback = std::function<void(const boost::posix_time::ptime&)>;
  // The own machine certificate with its private key (possibly empty) and the
  // serialised validity result that goes with the certificate.
  using CertificateDataCallback = std::function<void(const CertificateData&, const oxhelper::CByteArrayWrapper&)>;
  // True when a new certificate was obtained.
  using NewCertificateCallback = std::function<void(bool)>;

  virtual ~ISecureNetwork() = default;

  virtual void SendCommand(std::uint32_t targetID, const oxhelper::BCommand& command, CommandCompletion completion) = 0;
  // The bytes as a payload of the given type.
  virtual void SendBytes(std::uint32_t targetID, std::uint32_t payloadType, const oxhelper::CByteArrayWrapper& bytes,
                         CommandCompletion completion) = 0;
  virtual boost::signals2::connection RegisterCommandClassReceiver(std::uint8_t commandClass,
                                                                   DataCallback callback) = 0;
  // A payload as it stands; here its bytes and payload type through SendBytes.
  virtual void SendPayload(std::uint32_t targetID, const PayloadPtr& payload, CommandCompletion completion) {
    const auto [payloadType, bytes] = PayloadToTypedByteArray(payload);
    SendBytes(targetID, payloadType, bytes, std::move(completion));
  }
  virtual void Shutdown() = 0;
  virtual boost::signals2::connection RegisterTargetReceiver(std::uint32_t targetID, DataCallback callback) = 0;

  virtual std::uint32_t GetOwnID() const = 0;
  // Calls the callback once.
  virtual void GetCurrentTime(TimeCallback callback) = 0;
  virtual std::shared_ptr<ISecureNetworkTransport> GetTransport() const = 0;
  virtual std::shared_ptr<ISecureNetworkPlattform> GetPlattform() const = 0;

  // Calls the callback once, after the time is known.
  virtual void RequestCertificateData(CertificateDataCallback callback) = 0;
  virtual void RequestNewCertificate(NewCertificateCallback callback) = 0;

  // The names other parts of the program use.
  void SendBCommand(std::uint32_t targetID, const oxhelper::BCommand& command, CommandCompletion completion) {
    SendCommand(targetID, command, std::move(completion));
  }
  boost::signals2::connection RegisterBCommandCallback(std::uint8_t commandClass, DataCallback callback) {
    return RegisterCommandClassReceiver(commandClass, std::move(callback));
  }
};

}  // namespace oxencrypt
