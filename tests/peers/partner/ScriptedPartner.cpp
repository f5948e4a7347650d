#include "tests/peers/partner/ScriptedPartner.h"

#include "tests/peers/master/MasterPeerCrypto.h"
#include "tests/peers/router/RouterPeer.h"
#include "tests/peers/wire/WireFrames.h"

namespace oxtest::peers {

namespace {

constexpr std::uint8_t kPartnerRequestEncryption = 93;
constexpr std::uint8_t kPartnerConfirmEncryption = 94;
constexpr std::uint8_t kPartnerRoute = 11;
constexpr std::uint8_t kPartnerSessionMode = 23;
constexpr std::uint8_t kPartnerConnectToWaitingThread = 22;

std::vector<std::uint8_t> PartnerSessionMode() {
  std::vector<std::uint8_t> mode(20, 0);
  mode[0] = 0x3C;
  return mode;
}

}  // namespace

ScriptedPartner::ScriptedPartner(Options options)
    : options_(options), exchange_(partnercrypto::MakeRsaPair(false)), signature_(partnercrypto::MakeRsaPair(true)) {}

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
  }
  leg_->SendV1(kPartnerRequestEncryption, request);
}

void ScriptedPartner::OnFrame(const FrameRecord& frame) {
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

std::optional<partnercrypto::V1Request> ScriptedPartner::DeviceRequest() const {
  std::lock_guard lock(mutex_);
  return deviceRequest_;
}

std::optional<partnercrypto::V1Keys> ScriptedPartner::Keys() const {
  std::lock_guard lock(mutex_);
  return keys_;
}

}  // namespace oxtest::peers
