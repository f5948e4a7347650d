#pragma once
// The partner's machine certificate at the test deployment's certificate
// service (router ID 14 behind the keep-alive server), got as a device gets
// its own: over a keep-alive connection of its own the partner identifies,
// asks the service to sign its self-signed certificate (class 15, type 13
// {1: the certificate} -> 14 {1: status, 1 signed; 2: the signed
// certificate}) and looks up another device's certificate (type 19 {1: the
// device's ID} -> 20 {1: status, 1 found; 2: the certificate}). Each request
// is a router command to ID 14 that asks for an acknowledgement; the answer
// is the data (4) of the RCmd Ack from ID 14. The certificates are made and
// read with the device's certificate classes; the machine key is one of the
// committed test keys, handed out in Crypto++'s form for the partner's own
// session-key code.

#include <cryptopp/rsa.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "tests/peers/wire/PeerClient.h"
#include "tests/peers/wire/WireBCommand.h"

namespace oxtest::peers {

class PartnerMachineCertificate {
 public:
  // `keyIndex`: the committed machine key; `wait` bounds each answer.
  PartnerMachineCertificate(boost::asio::ip::tcp::endpoint keepAlive, std::uint32_t ownId, std::size_t keyIndex,
                            std::chrono::milliseconds wait);

  // Connects, identifies and has the own certificate signed; false when the
  // server is not there or the service did not sign it.
  bool Certify();
  const CryptoPP::RSA::PrivateKey& PrivateKey() const { return privateKey_; }
  // The public machine key of the device's certificate at the service; none
  // when it has none (or no answer came).
  std::optional<CryptoPP::RSA::PublicKey> PublicKeyOf(std::uint32_t device);

 private:
  // The service's answer to one request (none: no answer in time).
  std::optional<WireBCommand> Ask(const WireBCommand& request);

  const boost::asio::ip::tcp::endpoint keepAlive_;
  const std::uint32_t ownId_;
  const std::size_t keyIndex_;
  const std::chrono::milliseconds wait_;
  CryptoPP::RSA::PrivateKey privateKey_;
  PeerClient client_;
  std::shared_ptr<PeerConnection> connection_;
  std::uint32_t nextNumber_ = 1;
};

}  // namespace oxtest::peers
