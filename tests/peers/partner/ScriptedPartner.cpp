#include "tests/peers/partner/ScriptedPartner.h"

#include "tests/peers/master/MasterPeerCrypto.h"
#include "tests/peers/router/RouterPeer.h"
#include "tests/peers/wire/WireFrames.h"

#include <utility>

namespace oxtest::peers {

namespace {

constexpr std::uint8_t kPartnerRequestEncryption = 93;
constexpr std::uint8_t kPartnerConfirmEncryption = 94;
constexpr std::uint8_t kPartnerRoute = 11;
constexpr std::uint8_t kPartnerSessionMode = 23;
constexpr std::uint8_t kPartnerConnectToWaitingThread = 22;
constexpr std::uint8_t kPartnerHandshakeCarrier = 114;
// The data command that the second version sends in the middle of its
// handshake.
constexpr std::uint8_t kPartnerMidHandshakeMode = 0x33;
// The first version's check value, taken from the requester's sending stream.
constexpr std::size_t kCheckValueBytes = 5;

std::vector<std::uint8_t> PartnerSessionMode() {
  std::vector<std::uint8_t> mode(20, 0);
  mode[0] = 0x3C;
  return mode;
}

}  // namespace

ScriptedPartner::ScriptedPartner(Options options)
    : options_(options), exchange_(partnercrypto::MakeRsaPair(false)), signature_(partnercrypto::MakeRsaPair(true)) {}

ScriptedPartner::~ScriptedPartner() {
  // No handshake message leaves once the leg may be going.
  if (handshake_) handshake_->Stop();
}

bool ScriptedPartner::SetDeviceKeys(const std::vector<std::uint8_t>& exchangeBlob,
                                    const std::vector<std::uint8_t>& signatureBlob) {
  deviceExchange_ = mastercrypto::ReadPublicKeyBlob(exchangeBlob);
  deviceSignature_ = mastercrypto::ReadPublicKeyBlob(signatureBlob);
  return deviceExchange_ && deviceSignature_;
}

bool ScriptedPartner::JoinActive(const boost::asio::ip::tcp::endpoint& router, const std::string& routerName) {
  return Join(router, routerName, true);
}

bool ScriptedPartner::JoinPassive(const boost::asio::ip::tcp::endpoint& router, const std::string& routerName) {
  return Join(router, routerName, false);
}

bool ScriptedPartner::Join(const boost::asio::ip::tcp::endpoint& router, const std::string& routerName, bool active) {
  leg_ = client_.Connect(router, false);
  if (!leg_) return false;
  leg_->SetFrameHandler([this](const FrameRecord& frame) { OnFrame(frame); });
  leg_->Start();
  WireIdentify identify;
  identify.clientId = options_.ownId;
  identify.flags = options_.identifyFlags;
  identify.minor = options_.protocolVersion;
  leg_->SendIdentify(identify, false);
  WireRouteRecord record;
  record.source = options_.ownId;
  record.remote = options_.deviceId;
  record.routerName = routerName;
  record.actionId = options_.actionId;
  if (!active) {
    leg_->SendV1(kPartnerConnectToWaitingThread, WireRouteRecordBody(record));
    return true;
  }
  leg_->SendV1(kPartnerRoute, WireRouteRecordBody(record));
  leg_->SendV1(kPartnerSessionMode, PartnerSessionMode());
  return true;
}

void ScriptedPartner::SendRequest() {
  if (options_.version == 2) {
    if (leg_) MakeHandshake(true).Start();
    return;
  }
  if (!leg_ || !deviceExchange_) return;
  const partnercrypto::V1Keys keys = partnercrypto::RandomV1Keys();
  std::vector<std::uint8_t> request = partnercrypto::MakeV1Request(keys, *deviceExchange_, signature_.privateKey);
  switch (options_.switchTo) {
    case Switch::BadMode: request[0] = 2; break;
    case Switch::BadKeyLength: request[5] = 0; request[4] = 128; break;
    case Switch::BadCheckValue: request[partnercrypto::kCheckOffset] ^= 0x01; break;
    case Switch::Silence: return;
    case Switch::DataMidNegotiation: leg_->SendV1(kPartnerSessionMode, PartnerSessionMode()); break;
    default: break;
  }
  {
    std::lock_guard lock(mutex_);
    keys_ = keys;
    v1Requester_ = true;
  }
  leg_->SendV1(kPartnerRequestEncryption, request);
}

void ScriptedPartner::OnFrame(const FrameRecord& frame) {
  if (LegacyChannel::Carries(frame.Type())) {
    std::shared_ptr<LegacyChannel> channel;
    {
      std::lock_guard lock(mutex_);
      channel = channel_;
    }
    if (channel) channel->FromDevice(frame.Type(), frame.body);
    return;
  }
  if (options_.version == 2) return OnFrameV2(frame);
  if (frame.Type() != kPartnerRequestEncryption || !deviceExchange_ || !deviceSignature_) return;
  std::optional<partnercrypto::V1Request> read =
      partnercrypto::ReadV1Request(frame.body, exchange_.privateKey, *deviceSignature_);
  {
    std::lock_guard lock(mutex_);
    deviceRequest_ = read;
    if (read) {
      // The device's sending stream is the partner's receiving one.
      keys_ = partnercrypto::V1Keys{read->keys.receiving, read->keys.sending};
    }
  }
  std::uint8_t answer = kPartnerConfirmEncryption;
  if (!read || !read->checkOk || read->mode != 1 || read->bits != 256) answer = 95;
  switch (options_.switchTo) {
    case Switch::Answer95: answer = 95; break;
    case Switch::Answer96: answer = 96; break;
    case Switch::Silence: return;
    case Switch::DataMidNegotiation: leg_->SendV1(kPartnerSessionMode, PartnerSessionMode()); break;
    default: break;
  }
  leg_->SendV1(answer);
}

PartnerHandshakeV2& ScriptedPartner::MakeHandshake(bool requester) {
  std::lock_guard lock(mutex_);
  if (!handshake_) {
    PartnerHandshakeV2::Options options;
    options.ownId = options_.ownId + (options_.switchTo == Switch::CertificateForAnotherId ? 1 : 0);
    options.deviceId = options_.deviceId;
    options.requester = requester;
    handshake_ = std::make_unique<PartnerHandshakeV2>(
        options,
        [this, requester](const std::vector<std::uint8_t>& message) { SendHandshakeMessage(message, requester); },
        [this, requester](bool established) {
          // The responder's side is established once its last message has left.
          if (established && !requester) leg_->SendV1(kPartnerConfirmEncryption);
        });
  }
  return *handshake_;
}

void ScriptedPartner::SendHandshakeMessage(const std::vector<std::uint8_t>& message, bool requester) {
  bool midData = false;
  if (requester && options_.switchTo == Switch::DataMidNegotiation) {
    // Only after the ClientHello; the device's answer to it waits for the test
    // (decided before the ClientHello leaves, so the answer cannot be first).
    std::lock_guard lock(mutex_);
    midData = !std::exchange(keepBackNext_, true);
  }
  leg_->SendV1(kPartnerHandshakeCarrier, message);
  if (midData) leg_->SendV1(kPartnerSessionMode, std::vector<std::uint8_t>(20, kPartnerMidHandshakeMode));
}

void ScriptedPartner::OnFrameV2(const FrameRecord& frame) {
  // The device's 94 stays unanswered; everything else but 114 is no business of
  // the negotiation.
  if (frame.Type() != kPartnerHandshakeCarrier || options_.switchTo == Switch::Silence) return;
  PartnerHandshakeV2* handshake = nullptr;
  {
    std::lock_guard lock(mutex_);
    handshake = handshake_.get();
    if (keepBackNext_ && !keptBack_) {
      keptBack_ = frame.body;
      return;
    }
  }
  if (!handshake) handshake = &MakeHandshake(false);
  handshake->Received(frame.body);
}

void ScriptedPartner::ContinueHandshake() {
  std::optional<std::vector<std::uint8_t>> kept;
  PartnerHandshakeV2* handshake = nullptr;
  {
    std::lock_guard lock(mutex_);
    kept = keptBack_;
    handshake = handshake_.get();
  }
  if (kept && handshake) handshake->Received(*kept);
}

bool ScriptedPartner::HandshakeFailed() const {
  std::lock_guard lock(mutex_);
  return handshake_ && handshake_->Failed();
}

std::optional<partnercrypto::V1Request> ScriptedPartner::DeviceRequest() const {
  std::lock_guard lock(mutex_);
  return deviceRequest_;
}

std::optional<partnercrypto::V1Keys> ScriptedPartner::Keys() const {
  std::lock_guard lock(mutex_);
  if (handshake_) return handshake_->Keys();
  return keys_;
}

std::shared_ptr<LegacyChannel> ScriptedPartner::OpenLegacyChannel(LegacyChannel::Options options) {
  const std::optional<partnercrypto::V1Keys> keys = Keys();
  std::lock_guard lock(mutex_);
  if (channel_ || !keys || !leg_) return channel_;
  LegacyChannel::Keys streams{keys->sending, keys->receiving};
  if (options_.version == 1) (v1Requester_ ? streams.sendingSkip : streams.receivingSkip) = kCheckValueBytes;
  options.version = options_.protocolVersion;
  channel_ = std::make_shared<LegacyChannel>(
      options, streams,
      // The leg stays the partner's: a channel kept longer sends nothing.
      [weak = std::weak_ptr<PeerConnection>(leg_)](std::uint8_t type, const std::vector<std::uint8_t>& payload) {
        if (const std::shared_ptr<PeerConnection> leg = weak.lock()) leg->SendV1(type, payload);
      });
  return channel_;
}

}  // namespace oxtest::peers
