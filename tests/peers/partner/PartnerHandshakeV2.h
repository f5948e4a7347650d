#pragma once
// The scripted partner's side of the second encryption negotiation: the
// project's handshake state machines (the client as requester, the server as
// responder) under the partner's own driver, on a strand of the partner's own
// I/O service, with a machine certificate of the test PKI and a clock of its
// own. Each handshake message travels whole, in its wire form, as the body of
// carrier command 114.
//
// Once established, the 64 bytes of key material split in halves, each an
// AES-256 key with a zero IV: the requester sends under the first half and
// receives under the second, the responder the other way round (the streams
// of PartnerCryptoV1.h, run on from one command to the next).

#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/handshake/IHandshakeHandler.h"
#include "tests/peers/partner/PartnerCryptoV1.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace oxencrypt {
class AsioStrand;
}  // namespace oxencrypt

namespace oxtest {
class HandshakeDevice;
}

namespace oxtest::peers {

class PartnerHandshakeV2 {
 public:
  struct Options {
    // The ID the partner's handshake speaks for; its certificate is made for
    // it.
    std::uint32_t ownId = 0;
    std::uint32_t deviceId = 0;
    bool requester = true;
    // The partner's clock (the device's certificate proof must hold then).
    std::string time = "20260102T030405";
  };
  // A handshake message to send (the body of a 114); on the partner's strand.
  using Send = std::function<void(const std::vector<std::uint8_t>& message)>;
  // The handshake ended: established or not; on the partner's strand.
  using Done = std::function<void(bool established)>;

  PartnerHandshakeV2(Options options, Send send, Done done);
  PartnerHandshakeV2(const PartnerHandshakeV2&) = delete;
  PartnerHandshakeV2& operator=(const PartnerHandshakeV2&) = delete;
  ~PartnerHandshakeV2();

  // Loads what every handshake needs (the test PKI and the partner's machine
  // key) ahead of the first one: checking the stored keys takes seconds under
  // load, time the device's handshake would otherwise wait. Thread-safe; a
  // handshake made meanwhile waits for it.
  static void Prepare();

  // The requester's first message (the ClientHello).
  void Start();
  // A 114 body from the device; one that is no handshake message is dropped.
  void Received(const std::vector<std::uint8_t>& body);
  // Stops the partner's I/O service: nothing is sent afterwards.
  void Stop();

  // The sending and receiving streams' material, once established.
  std::optional<partnercrypto::V1Keys> Keys() const;
  bool Failed() const;

 private:
  oxencrypt::IHandshakeHandler::HandlerFunction Handler();
  void Report(int result, const std::optional<std::vector<std::uint8_t>>& message);

  const Options options_;
  const Send send_;
  const Done done_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::unique_ptr<HandshakeDevice> device_;
  std::shared_ptr<oxencrypt::AsioStrand> strand_;
  std::shared_ptr<oxencrypt::IHandshakeHandler> handshake_;
  std::shared_ptr<oxencrypt::IHandshakeConnectHandler> client_;
  mutable std::mutex mutex_;
  std::optional<partnercrypto::V1Keys> keys_;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace oxtest::peers
