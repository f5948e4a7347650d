#include "lab/partner/HostMeeting.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/master/MasterPeerCrypto.h"
#include "tests/peers/partner/MeetingIssuer.h"
#include "tests/peers/partner/PartnerCryptoV1.h"
#include "tests/peers/partner/PartnerAccount.h"
#include "tests/peers/partner/PartnerMachineCertificate.h"
#include "tests/peers/router/RouterPeer.h"
#include "tests/peers/wire/PeerClient.h"

namespace oxpartner {
namespace {

using HostClock = std::chrono::steady_clock;
using oxtest::peers::MeetingIssuer;

constexpr std::uint16_t kHostMasterPort = 5938;
// The lab's keep-alive server, where its certificate service is.
constexpr std::uint16_t kHostKeepAlivePort = 5937;
// The committed machine key the host's certificate is made over.
constexpr std::size_t kHostMachineKey = 1;
// The meeting control's commands (CMD_MEETING_CONTROL): a joined device
// sends its own participant to the meeting with one.
constexpr std::uint16_t kHostMeetingControl = 57;
constexpr std::uint16_t kHostRouterPort = 5938;
constexpr std::uint32_t kHostFlagsV1 = 0x679B;
constexpr std::uint16_t kHostRequestConnect = 11;
constexpr std::uint16_t kHostSessionMode = 23;
constexpr std::size_t kHostSessionModeSize = 28;
constexpr std::uint8_t kHostMeetingKind = 3;
constexpr std::chrono::seconds kHostAskLimit{60};
// How long a device may take to join (it goes online and may be asked for its password first).
constexpr std::chrono::seconds kHostJoinLimit{180};
constexpr std::chrono::milliseconds kHostPoll{20};
constexpr char kHostMessage[] = "hello from the meeting's host";
constexpr char kHostPlainAfterKey[] = "a plain message after the key";
constexpr char kHostAfterJoin[] = "hello again from the meeting's host";

// "CONNECT@<router>_A_D_C_m<number>_K_...": the router and the meeting's number.
bool HostReadMeeting(const std::string& text, std::string& router, std::uint32_t& number) {
  const std::string prefix = "CONNECT@";
  const std::size_t at = text.find(prefix);
  if (at == std::string::npos) return false;
  std::vector<std::string> fields(1);
  for (const char c : text.substr(at + prefix.size())) {
    if (c == '_') {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  if (fields.size() < 5 || fields[4].size() < 2 || fields[4][0] != 'm') return false;
  router = fields[0];
  try {
    number = static_cast<std::uint32_t>(std::stoul(fields[4].substr(1)));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// The channel's banner: the first 12 bytes of the data to the device's session.
oxtest::peers::WireBytesT HostBanner() {
  const std::string banner = "OX 015.000";
  oxtest::peers::WireBytesT bytes(banner.begin(), banner.end());
  bytes.resize(12, 0);
  return bytes;
}

// A message (an OX command: class 4, type 1, the text in 1).
oxtest::peers::WireBytesT HostMessage(const std::string& text = kHostMessage) {
  oxtest::peers::WireBCommand message(1, 4);
  message.SetText(1, std::u16string(text.begin(), text.end()));
  return message.Serialize();
}

// The host's capabilities (OX type 49): 9, it takes meeting commands (a
// joined device sends its participant to the meeting only to such a partner).
oxtest::peers::WireBytesT HostCapabilities() {
  oxtest::peers::WireBCommand capabilities(49, 4);
  capabilities.params[9] = {1};
  return capabilities.Serialize();
}

oxtest::peers::WireBytesT HostJoined(oxtest::peers::WireBytesT first, const oxtest::peers::WireBytesT& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace

int RunHostMeeting(const HostMeetingOptions& options, const std::function<void(const std::string&)>& line,
                   const std::atomic<bool>& interrupted) {
  const auto refuse = [&line](const std::string& why) {
    line("refused: " + why);
    return 1;
  };
  const boost::asio::ip::address lab = boost::asio::ip::make_address(options.lab);
  using Account = oxtest::peers::PartnerAccount;
  Account account({lab, kHostMasterPort}, kHostAskLimit);
  const std::optional<std::uint32_t> ownId = account.Register();
  if (!ownId) return refuse("the lab's master at " + options.lab + " did not register this partner");
  // The key a device checks the admission's session key with.
  const oxtest::peers::partnercrypto::RsaPair exchange = oxtest::peers::partnercrypto::MakeRsaPair(false);
  const oxtest::peers::partnercrypto::RsaPair signature = oxtest::peers::partnercrypto::MakeRsaPair(true);
  if (options.key == 1 && !account.UploadKeys(*ownId, exchange.blob, signature.blob)) {
    return refuse("the lab's master did not take this partner's keys");
  }
  // The machine certificate a device checks a third-form key with.
  oxtest::peers::PartnerMachineCertificate certificate({lab, kHostKeepAlivePort}, *ownId, kHostMachineKey,
                                                       kHostAskLimit);
  if (options.key == 3) {
    if (!certificate.Certify()) return refuse("the lab's certificate service did not sign this partner's certificate");
    line("machine certificate signed");
  }
  Account::Question question;
  question.text = "f=ConnectToMeeting&meetingid=SPECIAL_ID_NEW_MEETING&id=" + std::to_string(*ownId);
  const std::vector<std::optional<Account::Answer>> answers = account.RequestAll({question});
  std::string routerText;
  std::uint32_t meeting = 0;
  if (!answers[0] || !HostReadMeeting(answers[0]->text, routerText, meeting)) {
    return refuse("the lab's master gave no meeting" + (answers[0] ? ": " + answers[0]->text : std::string()));
  }
  line("meeting m" + std::to_string(meeting));
  boost::system::error_code error;
  const boost::asio::ip::address router = boost::asio::ip::make_address(routerText, error);
  if (error) return refuse("the meeting names no router address: " + routerText);

  oxtest::peers::PeerClient client;
  const std::shared_ptr<oxtest::peers::PeerConnection> leg = client.Connect({router, kHostRouterPort});
  if (!leg) return refuse("the router at " + routerText + " is not there");
  oxtest::peers::WireIdentify identify;
  identify.clientId = *ownId;
  identify.flags = kHostFlagsV1;
  leg->SendIdentify(identify, false);
  oxtest::peers::WireRouteRecord record;
  record.source = *ownId;
  record.remote = meeting;
  record.routerName = routerText;
  record.kind = kHostMeetingKind;
  record.actionId = meeting;
  leg->SendV1(kHostRequestConnect, oxtest::peers::WireRouteRecordBody(record));
  leg->SendV1(kHostSessionMode, std::vector<std::uint8_t>(kHostSessionModeSize, 0));
  line("meeting held at the router " + routerText);

  // The device's join request.
  std::optional<MeetingIssuer::Request> request;
  const HostClock::time_point limit = HostClock::now() + kHostJoinLimit;
  while (!request && !interrupted.load() && HostClock::now() < limit) {
    for (const auto& frame : client.Log()->Frames(oxtest::peers::FrameDirection::In)) {
      if (frame.Type() != MeetingIssuer::kMeetingAuthentication) continue;
      const std::optional<MeetingIssuer::Request> read = MeetingIssuer::ReadRequest(frame.body);
      if (read && read->state == 2) request = read;
    }
    if (!request) std::this_thread::sleep_for(kHostPoll);
  }
  if (!request) return refuse("no device asked to join");
  line("device " + std::to_string(request->participant) + " asks to join");
  MeetingIssuer::Result result;
  result.result = options.result;
  result.remoteSessionId = request->remoteSessionId;
  result.issuer = *ownId;
  result.meetingType = 1;
  result.noPseudoRouter = true;
  const bool keyed = options.key != 0 && options.result == MeetingIssuer::kAdmitted;
  // An admission without a key is the host's own answer, filled in by it.
  result.filledIn = options.key == 0;
  // The session's key (key and IV of the direction both sides send with).
  const oxtest::peers::WireBytesT material = MeetingIssuer::RandomMaterial();
  if (keyed && options.key == 1) {
    const std::vector<std::optional<Account::Answer>> keys =
        account.RequestAll({Account::KeyQuestion("GetPublicKey", request->participant)});
    const std::optional<std::vector<std::uint8_t>> blob = Account::KeyIn(keys[0]);
    const std::optional<CryptoPP::RSA::PublicKey> deviceKey =
        blob ? oxtest::peers::mastercrypto::ReadPublicKeyBlob(*blob) : std::nullopt;
    if (!deviceKey) return refuse("the lab's master has no key of device " + std::to_string(request->participant));
    result.key = MeetingIssuer::FirstForm(*ownId, request->participant, material, signature.privateKey, *deviceKey);
  } else if (keyed) {
    if ((request->capabilities & MeetingIssuer::kMachineKeys) == 0) {
      return refuse("device " + std::to_string(request->participant) + " takes no third-form keys");
    }
    const std::optional<CryptoPP::RSA::PublicKey> deviceKey = certificate.PublicKeyOf(request->participant);
    if (!deviceKey) {
      return refuse("the lab's certificate service has no certificate of device " +
                    std::to_string(request->participant));
    }
    result.key = MeetingIssuer::ThirdForm(*ownId, request->participant, material, certificate.PrivateKey(), *deviceKey);
  }
  // The device has no key before its admission: what goes before the result
  // goes plain (the banner, the capabilities and, when the device makes its
  // own keys, the message).
  if (options.result == MeetingIssuer::kAdmitted) {
    oxtest::peers::WireBytesT first = HostJoined(HostBanner(), HostCapabilities());
    if (!keyed) first = HostJoined(first, HostMessage());
    leg->SendV1(MeetingIssuer::kDataDirected, MeetingIssuer::DirectedData(first, 0));
    if (!keyed) line("message sent");
  }
  leg->SendV1(MeetingIssuer::kMeetingAuthentication, MeetingIssuer::ResultBody(result));
  line("answered " + std::to_string(options.result));
  if (keyed) line("key V" + std::to_string(options.key) + " sent");
  if (options.result == MeetingIssuer::kAdmitted) {
    const std::string data = "meeting data";
    leg->SendV1(MeetingIssuer::kMeetingAuthentication,
                MeetingIssuer::MeetingInfoBody(oxtest::peers::WireBytesT(data.begin(), data.end()), true, 1));
    leg->SendV1(MeetingIssuer::kMeetingAuthentication, MeetingIssuer::ConferenceInfoBody(1, {}));
  }
  if (keyed) {
    // The message goes encrypted right after the result, while the device
    // still checks the key (it holds what comes meanwhile). Once the device
    // checked the key it joins its meeting (its own participant to the
    // meeting control); from then on it reads only what is encrypted with
    // the key.
    // The host sends on its own key stream of the meeting's key.
    const oxtest::peers::WireBytesT sending = MeetingIssuer::SenderMaterial(material, *ownId);
    oxtest::peers::partnercrypto::Material keyAndIv{};
    std::copy(sending.begin(), sending.end(), keyAndIv.begin());
    oxtest::peers::partnercrypto::OfbStream stream(keyAndIv);
    leg->SendV1(MeetingIssuer::kDataDirected, MeetingIssuer::DirectedData(stream.Apply(HostMessage()), 0, 0, true));
    line("message sent encrypted");
    bool joined = false;
    const HostClock::time_point joinLimit = HostClock::now() + kHostJoinLimit;
    while (!joined && !interrupted.load() && HostClock::now() < joinLimit) {
      for (const auto& frame : client.Log()->Frames(oxtest::peers::FrameDirection::In)) {
        if (frame.Type() == kHostMeetingControl) joined = true;
      }
      if (!joined) std::this_thread::sleep_for(kHostPoll);
    }
    if (!joined) return refuse("device " + std::to_string(request->participant) + " did not join its meeting");
    line("device joined its meeting");
    leg->SendV1(MeetingIssuer::kDataDirected, MeetingIssuer::DirectedData(HostMessage(kHostPlainAfterKey), 0));
    line("plain message sent");
    leg->SendV1(MeetingIssuer::kDataDirected,
                MeetingIssuer::DirectedData(stream.Apply(HostMessage(kHostAfterJoin)), 0, 0, true));
    line("second message sent encrypted");
  }
  const HostClock::time_point end =
      options.seconds ? HostClock::now() + std::chrono::seconds(*options.seconds) : HostClock::time_point::max();
  while (!interrupted.load() && HostClock::now() < end) std::this_thread::sleep_for(kHostPoll * 5);
  line("meeting left");
  return 0;
}

}  // namespace oxpartner
