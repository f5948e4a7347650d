/*
 * Plays a scripted partner's end of a session on one leg, towards a router or straight to the
 * device. A join connects the leg, installs its handlers and identifies. Stream keys then come
 * from a version 1 request, a version 2 handshake or the fixed local-network block, whichever end
 * starts. Incoming frames are offered to an open meeting first and to the legacy channel next, and
 * what neither carries reaches the key negotiation. The legacy channel can open once Keys() has a
 * value, while a meeting needs just the leg. Handlers and callers share the negotiation and
 * channel state under mutex_, and a route can be fetched from the master beforehand on a
 * connection of its own.
 */
#include "tests/peers/partner/ScriptedPartner.h"

#include "tests/peers/master/MasterPeerCrypto.h"
#include "tests/peers/router/RouterPeer.h"
#include "tests/peers/wire/WireFrames.h"

#include "tests/support/SourceTree.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <utility>

namespace oxtest::peers {

namespace {

// Version 1 requests travel under this type in both directions. The partner answers one with 94 to
// accept or 95 to refuse; 96 leaves only when a switch asks for it. In version 2 the partner sends
// 94 after its last message as responder.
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
constexpr std::uint8_t kPartnerMasterRequest = 29;
constexpr std::uint16_t kPartnerMasterAnswer = 30;
const char kPartnerMasterExchangeBlob[] = "master_test_exchange.pub.blob";
const char kPartnerMasterSignatureBlob[] = "master_test_signature.pub.blob";
// How long the partner waits for the master's answer (a bound, not a measure).
constexpr std::chrono::seconds kPartnerMasterWait{10};

// A file that cannot be opened yields an empty vector, so ReadPublicKeyBlob then decides on no
// bytes at all. MasterAnswer gives up before connecting when either key is none.
std::optional<CryptoPP::RSA::PublicKey> PartnerMasterKey(const char* fileName) {
  std::ifstream in(oxtest::SourceDir() / "tests" / "peers" / "keys" / fileName, std::ios::binary);
  return mastercrypto::ReadPublicKeyBlob(
      std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// Empty fields are kept, because the route readers pick fields by position: "a__b" gives "a", ""
// and "b", and an empty text gives one empty part.
std::vector<std::string> PartnerSplit(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end = text.find(separator); end != std::string::npos; end = text.find(separator, start)) {
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// "0@CONNECT@<router>_A_B_C_J_E0__I_D_F_G_H___<dns>"; none for anything else.
std::optional<ScriptedPartner::Route> ReadPartnerRoute(const std::string& answer) {
  const std::string prefix = "0@CONNECT@";
  if (answer.rfind(prefix, 0) != 0) return std::nullopt;
  const std::vector<std::string> parts = PartnerSplit(answer.substr(prefix.size()), '_');
  // The DNS name is the fifteenth field, index 14, counting the empty ones between doubled
  // underscores; a shorter answer would be read past its end.
  if (parts.size() < 15) return std::nullopt;
  ScriptedPartner::Route route;
  // stoi and stoul throw on text that is no number and on one out of range. Either makes the whole
  // route none, so a caller never sees a half-filled one.
  try {
    route.router = parts[0];
    route.timeoutSeconds = std::stoi(parts[1]);
    route.legacyWord = std::stoi(parts[2]);
    route.routeValue = std::stoi(parts[3]);
    route.partner = static_cast<std::uint32_t>(std::stoul(parts[4]));
    route.undividedMode = std::stoi(parts[5]);
    route.smallD = std::stoi(parts[8]);
    route.numberF = std::stoi(parts[9]);
    route.numberG = std::stoi(parts[10]);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  route.dnsName = parts[14];
  return route;
}

// "0@CONNECT@<router>___C_<dns>", the answer to a session code that is not
// extended, with or without a binary part; none for anything else.
std::optional<ScriptedPartner::Route> ReadPartnerInstantSupportRoute(const std::string& answer) {
  const std::string prefix = "0@CONNECT@";
  if (answer.rfind(prefix, 0) != 0) return std::nullopt;
  // With "0@CONNECT@r1___7_d&Binary=x" the marker stands at 18 and the prefix takes 10, so 8
  // characters remain: "r1___7_d", split into "r1", "", "", "7" and "d". Without a marker, npos
  // less 10 is still far longer than the text, and substr stops at its end.
  const std::string text = answer.substr(prefix.size(), answer.find("&Binary=") - prefix.size());
  const std::vector<std::string> parts = PartnerSplit(text, '_');
  if (parts.size() < 5 || parts[0].empty()) return std::nullopt;
  ScriptedPartner::Route route;
  route.router = parts[0];
  std::size_t used = 0;
  try {
    route.routeValue = std::stoi(parts[3], &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // stoi stops at the first character that is no digit and would read "12x" as 12. Comparing the
  // count it used with the field's length refuses such a value.
  if (used != parts[3].size()) return std::nullopt;
  route.dnsName = parts[4];
  return route;
}

// Lays the route out as 28 bytes: 32-bit values at 0, 4, 12, 20 and 24, and single bytes at 16 and
// 17. Bytes 8 to 11, 18 and 19 stay zero.
std::vector<std::uint8_t> PartnerRouteSessionMode(const ScriptedPartner::Route& route) {
  std::vector<std::uint8_t> mode(28, 0);
  auto put = [&mode](std::size_t offset, std::int32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
      // Lowest byte first: 300 (0x12C) becomes 2C 01 00 00. The cast to unsigned lets a negative
      // value shift as its plain bit pattern.
      mode[offset + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
    }
  };
  put(0, route.timeoutSeconds);
  put(4, route.legacyWord);
  put(12, route.routeValue);
  mode[16] = static_cast<std::uint8_t>(route.smallD);
  // The route keeps this number as the answer spelled it, and the division happens here: 30000
  // goes out as 3.
  mode[17] = static_cast<std::uint8_t>(route.undividedMode / 10000);
  put(20, route.numberF);
  put(24, route.numberG);
  return mode;
}

// The mode for a join without a route's values. It is 20 bytes long, not 28, and also serves as
// the data command that version 1 puts in the middle of a negotiation.
std::vector<std::uint8_t> PartnerSessionMode() {
  std::vector<std::uint8_t> mode(20, 0);
  mode[0] = 0x3C;
  return mode;
}

}  // namespace

// A pair the caller does not supply is made here. The exchange pair opens what is encrypted to the
// partner (the device's request, the master's answer); the signature pair signs the partner's own
// requests. Supplied pairs are moved out of the parameter, after options_ has copied it.
ScriptedPartner::ScriptedPartner(Options options)
    : options_(options),
      exchange_(options.exchangeKeys ? std::move(*options.exchangeKeys) : partnercrypto::MakeRsaPair(false)),
      signature_(options.signatureKeys ? std::move(*options.signatureKeys) : partnercrypto::MakeRsaPair(true)) {
  // The copy of the options does not carry the private keys along.
  options_.exchangeKeys.reset();
  options_.signatureKeys.reset();
}

// The handshake's callbacks hold a plain pointer to this object and send on leg_, so it has to be
// stopped while both still exist.
ScriptedPartner::~ScriptedPartner() {
  // No handshake message leaves once the leg may be going.
  if (handshake_) handshake_->Stop();
}

// Version 1 needs these keys: SendRequest does nothing without the exchange key, and OnFrame
// ignores a device's request unless both are there. They are stored without mutex_, so set them
// before joining. False means at least one blob could not be read; the other one is kept all the
// same.
bool ScriptedPartner::SetDeviceKeys(const std::vector<std::uint8_t>& exchangeBlob,
                                    const std::vector<std::uint8_t>& signatureBlob) {
  deviceExchange_ = mastercrypto::ReadPublicKeyBlob(exchangeBlob);
  deviceSignature_ = mastercrypto::ReadPublicKeyBlob(signatureBlob);
  return deviceExchange_ && deviceSignature_;
}

bool ScriptedPartner::JoinActive(const boost::asio::ip::tcp::endpoint& router, const std::string& routerName) {
  return Join(router, routerName, true, options_.actionId, PartnerSessionMode());
}

bool ScriptedPartner::JoinPassive(const boost::asio::ip::tcp::endpoint& router, const std::string& routerName) {
  return Join(router, routerName, false, options_.actionId, {});
}

// Connects, then sends the identify followed by the route record. An active join sends the record
// as type 11 and, except for instant support, the session mode after it; a passive one sends the
// record alone under passiveCommand. False means that the connection failed; true says that the
// messages were handed to the leg, not that the other end accepted them.
bool ScriptedPartner::Join(const boost::asio::ip::tcp::endpoint& router, const std::string& routerName, bool active,
                           std::uint32_t actionId, const std::vector<std::uint8_t>& sessionMode,
                           std::uint8_t passiveCommand, std::uint8_t kind) {
  leg_ = client_.Connect(router, false);
  if (!leg_) return false;
  // On the local network the device's data may follow its identify at once:
  // the channel is there before the leg reads.
  if (lanChannel_) OpenLegacyChannel(*lanChannel_);
  leg_->SetFrameHandler([this](FrameRecord& frame) { OnFrame(frame); });
  // The channel is copied under the lock and closed outside it, so that closing cannot block on
  // mutex_. legClosed_ remains for a channel opened after the leg has gone, which
  // OpenLegacyChannel then closes at once.
  leg_->SetCloseHandler([this] {
    std::shared_ptr<LegacyChannel> channel;
    {
      std::lock_guard lock(mutex_);
      legClosed_ = true;
      channel = channel_;
    }
    if (channel) channel->Close();
  });
  leg_->Start();
  WireIdentify identify;
  identify.clientId = options_.ownId;
  identify.flags = options_.identifyFlags;
  identify.minor = options_.protocolVersion;
  leg_->SendIdentify(identify, false);
  WireRouteRecord record;
  record.source = options_.ownId;
  // An instant-support leg names no partner: the router pairs it by its route.
  record.remote = kind == RouterPeer::kInstantSupportKind ? 0 : options_.deviceId;
  record.routerName = routerName;
  record.kind = kind;
  record.actionId = actionId;
  if (!active) {
    leg_->SendV1(passiveCommand, WireRouteRecordBody(record));
    return true;
  }
  leg_->SendV1(kPartnerRoute, WireRouteRecordBody(record));
  if (kind != RouterPeer::kInstantSupportKind) leg_->SendV1(kPartnerSessionMode, sessionMode);
  return true;
}

const partnercrypto::Material& ScriptedPartner::LanKeyBlock() {
  static const partnercrypto::Material block = {
      0x87, 0x72, 0x94, 0x96, 0xad, 0x36, 0x85, 0xdc, 0x16, 0x8f, 0x79, 0x18, 0x47, 0x42, 0xc7, 0x78,
      0x2e, 0x2b, 0xf0, 0x91, 0xa1, 0x47, 0xc4, 0x8c, 0xfa, 0x06, 0xa5, 0xae, 0x52, 0x28, 0x17, 0x5d,
      0x86, 0x18, 0x50, 0xe0, 0x14, 0x01, 0x61, 0xcf, 0x1b, 0x29, 0xc9, 0xf2, 0x4d, 0x13, 0x02, 0x1a};
  return block;
}

// Joins the device directly, in the place of a router: the router name is empty and the route
// record is sent as type 11 without a session mode. The keys must be set before Join, because Join
// opens the channel before the leg reads and OpenLegacyChannel gives none without keys.
bool ScriptedPartner::JoinLan(const boost::asio::ip::tcp::endpoint& device, LegacyChannel::Options channel) {
  {
    // No negotiation on the local network: both ends hold the block, and no
    // check value took bytes of either stream.
    std::lock_guard lock(mutex_);
    keys_ = partnercrypto::V1Keys{LanKeyBlock(), LanKeyBlock()};
    lan_ = true;
    lanChannel_ = std::move(channel);
  }
  // Join writes deviceId into the route record, so it has to change first.
  options_.deviceId = kLanDeviceId;
  return Join(device, "", false, options_.actionId, {}, kPartnerRoute);
}

// Starts the key negotiation from the partner's side; if the device speaks first, OnFrame answers
// instead. For version 1 the request is built correctly and then spoilt as the switch says.
// Without a leg, or in version 1 without the device's exchange key, nothing is sent.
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
    // Turns the length from 256, the value OnFrame demands of a device, into 128: low byte 128,
    // next byte 0.
    case Switch::BadKeyLength: request[5] = 0; request[4] = 128; break;
    case Switch::BadCheckValue: request[partnercrypto::kCheckOffset] ^= 0x01; break;
    // Returns before the keys are stored, so this attempt leaves Keys() as it was.
    case Switch::Silence: return;
    // The data command leaves here, ahead of the request sent at the end.
    case Switch::DataMidNegotiation: leg_->SendV1(kPartnerSessionMode, PartnerSessionMode()); break;
    default: break;
  }
  {
    // Stored before the request leaves, so that they are there however soon the device answers.
    // v1Requester_ later tells OpenLegacyChannel which stream lost the check value's bytes.
    std::lock_guard lock(mutex_);
    keys_ = keys;
    v1Requester_ = true;
  }
  leg_->SendV1(kPartnerRequestEncryption, request);
}

bool ScriptedPartner::FromDevice(std::uint16_t type, const std::vector<std::uint8_t>& body) {
  return FromDevice(type, std::vector<std::uint8_t>(body));
}

// Offers a frame to the meeting, then to the channel, each copied under the lock and called
// outside it. The body is moved into the meeting alone, so after false it is still whole. A type
// the channel carries counts as taken even when no channel is open, and is then dropped; a meeting
// type without a meeting goes on to the channel's test.
bool ScriptedPartner::FromDevice(std::uint16_t type, std::vector<std::uint8_t>&& body) {
  if (MeetingParticipant::Carries(type)) {
    std::shared_ptr<MeetingParticipant> meeting;
    {
      std::lock_guard lock(mutex_);
      meeting = meeting_;
    }
    if (meeting) {
      meeting->FromDevice(type, std::move(body));
      return true;
    }
  }
  if (LegacyChannel::Carries(type)) {
    std::shared_ptr<LegacyChannel> channel;
    {
      std::lock_guard lock(mutex_);
      channel = channel_;
    }
    if (channel) channel->FromDevice(type, body);
    return true;
  }
  return false;
}

void ScriptedPartner::OnFrame(FrameRecord& frame) {
  // The body is taken only when the meeting or the channel took the frame
  // (false: it is still there, read below).
  if (FromDevice(frame.Type(), std::move(frame.body))) return;
  if (options_.version == 2) return OnFrameV2(frame);
  // From here on this is version 1 with the partner answering: the request is read with its own
  // private key, checked against the device's signature key, and answered with one bodiless
  // command.
  if (frame.Type() != kPartnerRequestEncryption || !deviceExchange_ || !deviceSignature_) return;
  std::optional<partnercrypto::V1Request> read =
      partnercrypto::ReadV1Request(frame.body, exchange_.privateKey, *deviceSignature_);
  {
    std::lock_guard lock(mutex_);
    // Stored even when it could not be read, so DeviceRequest() shows the outcome of the latest
    // request. keys_ is set for any readable one, also when the answer below is 95, so a value in
    // Keys() does not by itself mean acceptance.
    deviceRequest_ = read;
    if (read) {
      // The device's sending stream is the partner's receiving one.
      keys_ = partnercrypto::V1Keys{read->keys.receiving, read->keys.sending};
    }
  }
  std::uint8_t answer = kPartnerConfirmEncryption;
  // Accepting takes a right check value, mode 1 and 256 bits; a request with mode 1 and 128 bits,
  // for example, gets 95. The switches below can still replace the answer or hold it back.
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

// The first call fixes the role: SendRequest makes the partner the requester, a device that speaks
// first makes it the responder. Later calls return the same handshake whatever they pass. It takes
// mutex_ itself, so call it without the lock.
PartnerHandshakeV2& ScriptedPartner::MakeHandshake(bool requester) {
  std::lock_guard lock(mutex_);
  if (!handshake_) {
    PartnerHandshakeV2::Options options;
    // With the switch set, a partner with ID 1000 runs the handshake as 1001, while its identify
    // still says 1000.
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
    // exchange sets the flag and returns its old value: the first message finds false and gets the
    // data command after it, later ones find true and do not. The same flag makes OnFrameV2 hold
    // back the device's next handshake message.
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
    // One message is held back. keptBack_ stays set afterwards, so the messages that follow go
    // straight to the handshake.
    if (keepBackNext_ && !keptBack_) {
      keptBack_ = frame.body;
      return;
    }
  }
  // No request of the partner's came before, so the device began and the partner responds. The
  // lock is released by now because MakeHandshake takes it.
  if (!handshake) handshake = &MakeHandshake(false);
  handshake->Received(frame.body);
}

// Delivers the message OnFrameV2 held back, outside the lock because the handshake's reply takes
// mutex_ again in SendHandshakeMessage. It does nothing when none was held. The message is not
// cleared, so a second call would deliver it again.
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

// False also when no handshake has begun, which includes all of version 1.
bool ScriptedPartner::HandshakeFailed() const {
  std::lock_guard lock(mutex_);
  return handshake_ && handshake_->Failed();
}

std::optional<partnercrypto::V1Request> ScriptedPartner::DeviceRequest() const {
  std::lock_guard lock(mutex_);
  return deviceRequest_;
}

// A version 2 handshake answers for itself once it exists; otherwise these are the keys of version
// 1 or of the local network. Sending and receiving are named from the partner's side.
std::optional<partnercrypto::V1Keys> ScriptedPartner::Keys() const {
  std::lock_guard lock(mutex_);
  if (handshake_) return handshake_->Keys();
  return keys_;
}

// Writes straight to the leg, past the channel and its streams, so the body goes out as given.
// True means that there was a leg to send on.
bool ScriptedPartner::SendCommand(std::uint8_t type, const std::vector<std::uint8_t>& body) {
  std::shared_ptr<PeerConnection> leg;
  {
    std::lock_guard lock(mutex_);
    leg = leg_;
  }
  if (!leg) return false;
  leg->SendV1(type, body);
  return true;
}

bool ScriptedPartner::SetSendDivert(PeerConnection::SendDivert divert) {
  std::shared_ptr<PeerConnection> leg;
  {
    std::lock_guard lock(mutex_);
    leg = leg_;
  }
  if (!leg) return false;
  leg->SetSendDivert(std::move(divert));
  return true;
}

// Gives the one channel of this partner, making it on the first call that finds keys and a leg.
// Later calls return the same one and ignore their options; without keys or a leg the result is
// null. Keys() is read first because it takes mutex_ itself.
std::shared_ptr<LegacyChannel> ScriptedPartner::OpenLegacyChannel(LegacyChannel::Options options) {
  const std::optional<partnercrypto::V1Keys> keys = Keys();
  std::lock_guard lock(mutex_);
  if (channel_ || !keys || !leg_) return channel_;
  LegacyChannel::Keys streams{keys->sending, keys->receiving};
  // The check value used up the first five bytes of the requester's sending stream. If the partner
  // asked, its sending stream starts five bytes on; if the device asked, the partner's receiving
  // stream does. Without the skip the two ends would be out of step from the first byte. Version 2
  // and the local network skip nothing.
  if (options_.version == 1 && !lan_) {
    (v1Requester_ ? streams.sendingSkip : streams.receivingSkip) = kCheckValueBytes;
  }
  // Replaces whatever version the caller set, so that the channel speaks the one the identify
  // announced.
  options.version = options_.protocolVersion;
  channel_ = std::make_shared<LegacyChannel>(
      options, streams,
      // The leg stays the partner's: a channel kept longer sends nothing.
      [weak = std::weak_ptr<PeerConnection>(leg_)](std::uint8_t type, const std::vector<std::uint8_t>& payload) {
        if (const std::shared_ptr<PeerConnection> leg = weak.lock()) leg->SendV1(type, payload);
      });
  // The close handler may have run before there was a channel to close.
  if (legClosed_) channel_->Close();
  return channel_;
}

// Like the channel, the meeting is made once and later options are ignored, but it waits for no
// keys. From then on FromDevice gives it the frames it carries ahead of the channel.
std::shared_ptr<MeetingParticipant> ScriptedPartner::OpenMeeting(MeetingParticipant::Options options) {
  std::lock_guard lock(mutex_);
  if (meeting_ || !leg_) return meeting_;
  if (options.self.client == 0) options.self.client = options_.ownId;
  // The leg reads no faster than the meeting's reader takes what came.
  if (options.intake) leg_->ReadWithin(options.intake);
  // The meeting may outlive the leg: its sends then do nothing, and the queue counts as empty.
  const std::weak_ptr<PeerConnection> weak(leg_);
  meeting_ = std::make_shared<MeetingParticipant>(
      options,
      [weak](std::uint8_t type, WireBytesT body) {
        if (const std::shared_ptr<PeerConnection> leg = weak.lock()) leg->SendV1(type, std::move(body));
      },
      [weak] {
        const std::shared_ptr<PeerConnection> leg = weak.lock();
        return leg ? leg->QueuedBytes() : std::size_t{0};
      });
  return meeting_;
}

bool ScriptedPartner::SendInfo(const PartnerInfoScript& script) {
  std::shared_ptr<LegacyChannel> channel;
  {
    std::lock_guard lock(mutex_);
    channel = channel_;
  }
  return channel && channel->Send(MakePartnerInfoCommand(script), LegacyChannel::kDefaultClass);
}

// None stands both for no answer and for one that is not a route; RequestRouteAnswer gives the
// text to tell them apart.
std::optional<ScriptedPartner::Route> ScriptedPartner::RequestRoute(const boost::asio::ip::tcp::endpoint& master) {
  const std::optional<std::string> answer = RequestRouteAnswer(master);
  if (!answer) return std::nullopt;
  return ReadPartnerRoute(*answer);
}

std::optional<ScriptedPartner::Route> ScriptedPartner::ReadRoute(const std::string& answer) {
  return ReadPartnerRoute(answer);
}

// The partner's own ID goes in twice: for partner 5 and device 9 the text is
// "f=RequestRoute2&id=5&id1=5&client=OX&id2=9&connectionmode=1".
std::optional<std::string> ScriptedPartner::RequestRouteAnswer(const boost::asio::ip::tcp::endpoint& master) {
  const std::string id = std::to_string(options_.ownId);
  return MasterAnswer(master, "f=RequestRoute2&id=" + id + "&id1=" + id + "&client=OX&id2=" +
                                  std::to_string(options_.deviceId) + "&connectionmode=1");
}

std::optional<std::string> ScriptedPartner::RequestInstantSupportAnswer(const boost::asio::ip::tcp::endpoint& master,
                                                                        const std::string& sessionCode) {
  // The device's own request's form; "&" would end the value.
  std::string code = sessionCode;
  std::replace(code.begin(), code.end(), '&', '_');
  return MasterAnswer(master, "f=RequestInstantSupport&id=" + std::to_string(options_.ownId) +
                                  "&supportsessionid=" + code + "&supportsessionflags=0&connectionmode=0");
}

std::optional<ScriptedPartner::Route> ScriptedPartner::ReadInstantSupportRoute(const std::string& answer) {
  return ReadPartnerInstantSupportRoute(answer);
}

// The route's value becomes the action ID, which the router pairs the leg by, since the record's
// remote ID is 0 for this kind.
bool ScriptedPartner::JoinInstantSupport(const boost::asio::ip::tcp::endpoint& router, const Route& route) {
  return Join(router, route.router, true, static_cast<std::uint32_t>(route.routeValue), {}, kPartnerConnectToWaitingThread,
              RouterPeer::kInstantSupportKind);
}

// Asks the master on a connection separate from the leg and blocks until the answer or the time
// limit. The request is encrypted to the master and signed by the partner; the answer is opened
// with the partner's exchange key and checked against the master's signature key. None covers each
// failure alike, from a missing key to an answer that does not verify.
std::optional<std::string> ScriptedPartner::MasterAnswer(const boost::asio::ip::tcp::endpoint& master,
                                                         const std::string& text) {
  const std::optional<CryptoPP::RSA::PublicKey> masterExchange = PartnerMasterKey(kPartnerMasterExchangeBlob);
  const std::optional<CryptoPP::RSA::PublicKey> masterSignature = PartnerMasterKey(kPartnerMasterSignatureBlob);
  if (!masterExchange || !masterSignature) return std::nullopt;
  const std::shared_ptr<PeerConnection> connection = client_.Connect(master, false);
  if (!connection) return std::nullopt;
  struct Answer {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::vector<std::uint8_t>> body;
  };
  // Shared with the frame handler, so that a frame arriving after this function has returned still
  // finds the mutex and the body alive.
  const auto answer = std::make_shared<Answer>();
  connection->SetFrameHandler([answer](const FrameRecord& frame) {
    if (frame.Type() != kPartnerMasterAnswer) return;
    {
      std::lock_guard lock(answer->mutex);
      // The first answer counts; a later one cannot replace it.
      if (!answer->body) answer->body = frame.body;
    }
    answer->arrived.notify_all();
  });
  connection->Start();
  connection->SendV1(kPartnerMasterRequest,
                     mastercrypto::EncryptAndSign(std::vector<std::uint8_t>(text.begin(), text.end()), *masterExchange,
                                                  signature_.privateKey));
  std::optional<std::vector<std::uint8_t>> body;
  {
    std::unique_lock lock(answer->mutex);
    // The condition is tested before sleeping and after each wake, so an answer that came before
    // the wait is not missed. After the time limit the body is simply still none.
    answer->arrived.wait_for(lock, kPartnerMasterWait, [&] { return answer->body.has_value(); });
    body = answer->body;
  }
  connection->Close();
  if (!body) return std::nullopt;
  const std::optional<std::vector<std::uint8_t>> plain =
      mastercrypto::DecryptAndVerify(*body, exchange_.privateKey, *masterSignature);
  if (!plain) return std::nullopt;
  return std::string(plain->begin(), plain->end());
}

// Takes action ID and session mode from the route, where the other overload uses the options and
// the fixed mode. The route's router name goes into the record only; the address to connect to is
// the caller's to find.
bool ScriptedPartner::JoinActive(const boost::asio::ip::tcp::endpoint& router, const Route& route) {
  return Join(router, route.router, true, static_cast<std::uint32_t>(route.routeValue), PartnerRouteSessionMode(route));
}

}  // namespace oxtest::peers
