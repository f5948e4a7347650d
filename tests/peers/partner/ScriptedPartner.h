#pragma once
// The device's partner in a session through the router peer, scripted by the
// test: on the peer kit with its own client (own service thread), every frame
// recorded in the client's log, no session class of the device. It joins the
// router as the active side: CMD_IDENTIFY (words 3, 4 = 2, 41, the flags the
// test chooses), the route record in 11 and a 20-byte 23; or as the passive
// side: CMD_IDENTIFY and 22 with the 48-byte route record.
//
// It then plays the encryption negotiation of the version the test chose:
// the first on its own keys (PartnerCryptoV1.h): as requester it sends its 93
// when the test asks; as responder it answers the device's 93 with 94, or as
// a switch says. The second (PartnerHandshakeV2.h): as requester it sends the
// ClientHello in 114 when the test asks; as responder it answers the device's
// ClientHello, and once its side is established it sends 94. Nothing answers
// the device's 94.
//
// Switches: a 93 with a wrong mode, key length or check value; answering with
// 95 or 96 instead of 94; silence (the first version sends no 93 and answers
// nothing, the second sends at most its ClientHello and answers no 114); a
// data command (23) in the middle of the negotiation (the first version before
// its 93 or its answer; the second after its ClientHello, and it then waits
// with its next message until the test lets it go on); a certificate for
// another ID (the second version's handshake speaks for the partner's ID + 1).
//
// Once the device routes the session's meeting itself, the partner joins it
// as a participant (MeetingParticipant.h) when the test opens it.
//
// Once the streams are settled, the legacy data channel (LegacyChannel.h)
// runs on them when the test opens it: the channel's carrier commands then
// go to it. Once the device has taken the session over, the test has the
// partner send its information command (PartnerInfoCommand.h) on it.
//
// It may ask the master for its route to the device itself: RequestRoute2 as
// an encrypted master request (29), in the master peer's frame code
// (MasterPeerCrypto.h): encrypted to the test master's exchange key, signed
// with the partner's signature key (the master peer must know the partner's
// keys); the encrypted answer (30) decrypted with the partner's exchange key
// and verified with the test master's signature key. A granted route
// ("CONNECT@<router>_A_B_C_J_E0__I_D_F_G_H___<dns>") then shapes its active
// leg: the route record's action is C, and its session mode (23) is the
// 28-byte record A, B, 0, C, D, E (E0 / 10000), 0, F, G. Likewise it may
// ask for the route of a session code ("RequestInstantSupport", not
// extended): the granted "CONNECT@<router>___C_<dns>" then gives its
// instant-support leg (request kind 5, remote 0, action C).

#include "tests/peers/partner/LegacyChannel.h"
#include "tests/peers/partner/MeetingParticipant.h"
#include "tests/peers/partner/PartnerCryptoV1.h"
#include "tests/peers/partner/PartnerInfoCommand.h"
#include "tests/peers/partner/PartnerHandshakeV2.h"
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
  enum class Switch {
    None,
    BadMode,
    BadKeyLength,
    BadCheckValue,
    Answer95,
    Answer96,
    Silence,
    DataMidNegotiation,
    CertificateForAnotherId,
  };
  struct Options {
    std::uint32_t ownId = 0;
    std::uint32_t deviceId = 0;
    std::uint32_t identifyFlags = 0x679B;
    std::uint32_t actionId = 7;
    Switch switchTo = Switch::None;
    // The negotiation's version (1 or 2).
    int version = 1;
    // The protocol version its identify gives (word 4); the legacy channel's.
    std::uint32_t protocolVersion = 41;
    // The partner's key pairs when they were made before (a program that
    // keeps them between runs); made by the partner otherwise.
    std::optional<partnercrypto::RsaPair> exchangeKeys;
    std::optional<partnercrypto::RsaPair> signatureKeys;
  };

  // Makes the partner's own 1024-bit key pairs unless the options hold them.
  explicit ScriptedPartner(Options options);
  ScriptedPartner(const ScriptedPartner&) = delete;
  ScriptedPartner& operator=(const ScriptedPartner&) = delete;
  ~ScriptedPartner();

  // The public blobs the device needs (from the master or its record).
  const std::vector<std::uint8_t>& ExchangeBlob() const { return exchange_.blob; }
  const std::vector<std::uint8_t>& SignatureBlob() const { return signature_.blob; }
  // The device's blobs, for encrypting to it and verifying it; false for a blob
  // that is not one.
  bool SetDeviceKeys(const std::vector<std::uint8_t>& exchangeBlob, const std::vector<std::uint8_t>& signatureBlob);

  // The active leg: connects to the router, sends CMD_IDENTIFY, 11 and 23.
  bool JoinActive(const boost::asio::ip::tcp::endpoint& router, const std::string& routerName);

  // A route the master granted the partner.
  struct Route {
    std::string router;
    std::int32_t timeoutSeconds = 0;  // A
    std::int32_t legacyWord = 0;      // B
    std::int32_t routeValue = 0;      // C
    std::uint32_t partner = 0;        // J, the device
    std::int32_t undividedMode = 0;   // E0
    std::int32_t smallD = 0;
    std::int32_t numberF = 0;
    std::int32_t numberG = 0;
    std::string dnsName;
  };
  // The partner's own RequestRoute2 for the device, to the master at `master`;
  // none when no answer comes within the bound, the answer does not decrypt
  // or verify, or it grants no route.
  std::optional<Route> RequestRoute(const boost::asio::ip::tcp::endpoint& master);
  // The same request's answer as the master wrote it ("0@CONNECT@...",
  // "0@NOROUTE_<reason>"); none when no answer came within the bound or it
  // does not decrypt or verify.
  std::optional<std::string> RequestRouteAnswer(const boost::asio::ip::tcp::endpoint& master);
  // The route an answer grants; none for any other answer.
  static std::optional<Route> ReadRoute(const std::string& answer);
  // The active leg on a granted route (the router's endpoint given apart, as
  // the route names the router by its name).
  bool JoinActive(const boost::asio::ip::tcp::endpoint& router, const Route& route);
  // "RequestInstantSupport" for a session code (its text as the user gave
  // it), encrypted and answered as RequestRouteAnswer; the answer as the
  // master wrote it ("0@CONNECT@<router>___C_<dns>", "0@NOROUTE_<reason>").
  std::optional<std::string> RequestInstantSupportAnswer(const boost::asio::ip::tcp::endpoint& master,
                                                         const std::string& sessionCode);
  // The route such an answer grants (router, C, DNS name); none for any other answer.
  static std::optional<Route> ReadInstantSupportRoute(const std::string& answer);
  // The supporter's leg of an instant-support route: CMD_IDENTIFY and 11
  // with request kind 5, remote 0 and the route's C as its action, no
  // session mode; the router pairs it with the device's leg of that route,
  // whose identify then names the device.
  bool JoinInstantSupport(const boost::asio::ip::tcp::endpoint& router, const Route& route);
  // The device's client ID on the local network.
  static constexpr std::uint32_t kLanDeviceId = 77;
  // The 48-byte key block every copy of the program holds for sessions on
  // the local network (its first 32 bytes the legacy built-in key and IV):
  // the partner's own copy.
  static const partnercrypto::Material& LanKeyBlock();
  // The leg on the local network: connects to the device itself (port 5938),
  // sends CMD_IDENTIFY and 11 (the route record for client 77); the streams
  // are settled at once, both directions under the LAN key block, and the
  // legacy channel (with the options) is open before the leg reads.
  bool JoinLan(const boost::asio::ip::tcp::endpoint& device, LegacyChannel::Options channel = {});
  // The passive leg: connects to the router, sends CMD_IDENTIFY and 22.
  bool JoinPassive(const boost::asio::ip::tcp::endpoint& router, const std::string& routerName);
  // As requester: sends the 93 (changed as the switch says), or starts the
  // second version's handshake.
  void SendRequest();
  // The second version with DataMidNegotiation: the handshake goes on with the
  // device's message it kept back.
  void ContinueHandshake();
  // The second version's handshake has ended without being established.
  bool HandshakeFailed() const;
  // The router closed the partner's leg (the device's end went).
  bool LegClosed() const { return leg_ && leg_->DeviceClosed(); }

  const std::shared_ptr<FrameLog>& Log() const { return client_.Log(); }
  // What the device's 93 held, once one arrived and was read.
  std::optional<partnercrypto::V1Request> DeviceRequest() const;
  // The partner's sending and receiving material (none before it is settled;
  // in the second version, before its handshake is established).
  std::optional<partnercrypto::V1Keys> Keys() const;
  // The legacy data channel on the settled streams (its version the
  // identify's); none before they are settled. Opened once.
  std::shared_ptr<LegacyChannel> OpenLegacyChannel(LegacyChannel::Options options = {});
  // The partner as a participant of the meeting the device routes itself
  // (opened once, on the leg): the carrier commands 57 and of the data
  // streams (107, 116 to 119) then go to it. Its client number is the
  // partner's ID unless the options give one; none before the leg exists.
  // With an intake bound in the options the leg reads within it.
  std::shared_ptr<MeetingParticipant> OpenMeeting(MeetingParticipant::Options options = {});
  // A carrier command of the partner's own on the leg (a V1 frame, the body
  // before its rotation); false without a leg.
  bool SendCommand(std::uint8_t type, const std::vector<std::uint8_t>& body);
  // What the leg's V1 frames (its own, the channel's, the meeting's) are
  // offered to first (PeerConnection::SetSendDivert); false without a leg.
  bool SetSendDivert(PeerConnection::SendDivert divert);
  // A carrier command of the device that came another way than the leg (a
  // direct UDP path): to the meeting or the legacy channel, as on the leg;
  // false when neither took it. Any thread.
  bool FromDevice(std::uint16_t type, const std::vector<std::uint8_t>& body);
  // The same, taking the body when the meeting takes the command (a data
  // packet then reaches the meeting's record without a copy).
  bool FromDevice(std::uint16_t type, std::vector<std::uint8_t>&& body);
  // The information command of the script on the legacy channel (class 136);
  // false when the channel is not open or takes nothing more.
  bool SendInfo(const PartnerInfoScript& script);

 private:
  bool Join(const boost::asio::ip::tcp::endpoint& router, const std::string& routerName, bool active,
            std::uint32_t actionId, const std::vector<std::uint8_t>& sessionMode, std::uint8_t passiveCommand = 22,
            std::uint8_t kind = 0);
  std::optional<std::string> MasterAnswer(const boost::asio::ip::tcp::endpoint& master, const std::string& text);
  // Takes the frame's body when the meeting or the channel takes it.
  void OnFrame(FrameRecord& frame);
  void OnFrameV2(const FrameRecord& frame);
  PartnerHandshakeV2& MakeHandshake(bool requester);
  void SendHandshakeMessage(const std::vector<std::uint8_t>& message, bool requester);

  Options options_;
  partnercrypto::RsaPair exchange_;
  partnercrypto::RsaPair signature_;
  std::optional<CryptoPP::RSA::PublicKey> deviceExchange_;
  std::optional<CryptoPP::RSA::PublicKey> deviceSignature_;
  mutable std::mutex mutex_;
  std::optional<partnercrypto::V1Request> deviceRequest_;
  std::optional<partnercrypto::V1Keys> keys_;
  // Made before the client and let go after it: the client's thread feeds it.
  std::unique_ptr<PartnerHandshakeV2> handshake_;
  std::optional<std::vector<std::uint8_t>> keptBack_;
  bool keepBackNext_ = false;
  // The first version's requester: its sending stream gave the check value.
  bool v1Requester_ = false;
  // The leg goes to the device on the local network.
  bool lan_ = false;
  std::optional<LegacyChannel::Options> lanChannel_;
  std::shared_ptr<LegacyChannel> channel_;
  std::shared_ptr<MeetingParticipant> meeting_;
  // The leg was closed (by the router, once the device ended the session):
  // the channel is closed too, so that a reader waiting for the device hears
  // the end instead of waiting out its time.
  bool legClosed_ = false;
  PeerClient client_;
  std::shared_ptr<PeerConnection> leg_;
};

}  // namespace oxtest::peers
