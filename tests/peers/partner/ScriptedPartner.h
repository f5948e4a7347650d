#pragma once
// The device's partner in a session through the router peer, scripted by the
// test (first version): on the peer kit with its own client (own service
// thread), every frame recorded in the client's log, no session class of the
// device. It joins the router as the active side: CMD_IDENTIFY (words 3, 4 =
// 2, 41, the flags the test chooses), the route record in 11 and a 20-byte
// 23; or as the passive side: CMD_IDENTIFY and 22 with the 48-byte route
// record. It then plays the first encryption negotiation on its own keys
// (PartnerCryptoV1.h): as requester it sends its 93 when the test asks; as
// responder it answers the device's 93 with 94, or as a switch says.
//
// Switches: a 93 with a wrong mode, key length or check value; answering with
// 95 or 96 instead of 94; silence; a data command (23) sent in the middle of
// the negotiation, before its 93 or its answer.
//
// Still to come (written from the same description): the second negotiation in 114, a certificate for
// another ID, and "nothing answers a V2 94".

#include "tests/peers/partner/PartnerCryptoV1.h"
#include "tests/peers/wire/PeerClient.h"

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::peers {

class ScriptedPartner {
 public:
  enum class Switch { None, BadMode, BadKeyLength, BadCheckValue, Answer95, Answer96, Silence, DataMidNegotiation };
  struct Options {
    std::uint32_t ownId = 0;
    std::uint32_t deviceId = 0;
    std::uint32_t identifyFlags = 0x679B;
    std::uint32_t actionId = 7;
    Switch switchTo = Switch::None;
  };

  // Makes the partner's own 1024-bit key pairs.
  explicit ScriptedPartner(Options options);
  ScriptedPartner(const ScriptedPartner&) = delete;
  ScriptedPartner& operator=(const ScriptedPartner&) = delete;

  // The public blobs the device needs (from the master or its record).
  const std::vector<std::uint8_t>& ExchangeBlob() const { return exchange_.blob; }
  const std::vector<std::uint8_t>& SignatureBlob() const { return signature_.blob; }
  // The device's blobs, for encrypting to it and verifying it; false for a blob that is not one.
  bool SetDeviceKeys(const std::vector<std::uint8_t>& exchangeBlob, const std::vector<std::uint8_t>& signatureBlob);

  // The active leg: connects to the router, sends CMD_IDENTIFY, 11 and 23.
  bool JoinActive(const boost::asio::ip::tcp::endpoint& router, const std::string& routerName);
  // The passive leg: connects to the router, sends CMD_IDENTIFY and 22.
  bool JoinPassive(const boost::asio::ip::tcp::endpoint& router, const std::string& routerName);
  // As requester: sends the 93 (changed as the switch says).
  void SendRequest();

  const std::shared_ptr<FrameLog>& Log() const { return client_.Log(); }
  // What the device's 93 held, once one arrived and was read.
  std::optional<partnercrypto::V1Request> DeviceRequest() const;
  // The partner's sending and receiving material (none before it is settled).
  std::optional<partnercrypto::V1Keys> Keys() const;

 private:
  bool Join(const boost::asio::ip::tcp::endpoint& router, const std::string& routerName, bool active);
  void OnFrame(const FrameRecord& frame);

  Options options_;
  partnercrypto::RsaPair exchange_;
  partnercrypto::RsaPair signature_;
  std::optional<CryptoPP::RSA::PublicKey> deviceExchange_;
  std::optional<CryptoPP::RSA::PublicKey> deviceSignature_;
  mutable std::mutex mutex_;
  std::optional<partnercrypto::V1Request> deviceRequest_;
  std::optional<partnercrypto::V1Keys> keys_;
  PeerClient client_;
  std::shared_ptr<PeerConnection> leg_;
};

}  // namespace oxtest::peers
