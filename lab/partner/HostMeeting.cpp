#include "lab/partner/HostMeeting.h"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/master/MasterPeerCrypto.h"
#include "tests/peers/partner/MeetingIssuer.h"
#include "tests/peers/partner/PartnerCryptoV1.h"
#include "tests/peers/partner/PartnerAccount.h"
#include "tests/peers/router/RouterPeer.h"
#include "tests/peers/wire/PeerClient.h"

namespace oxpartner {
namespace {

using HostClock = std::chrono::steady_clock;
using oxtest::peers::MeetingIssuer;

constexpr std::uint16_t kHostMasterPort = 5938;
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

// The channel's banner and the message, as directed data to the device's session.
oxtest::peers::WireBytesT HostMessagePayload() {
  const std::string banner = "OX 015.000";
  oxtest::peers::WireBytesT payload(banner.begin(), banner.end());
  payload.resize(12, 0);
  oxtest::peers::WireBCommand message(1, 4);
  const std::string text = kHostMessage;
  message.SetText(1, std::u16string(text.begin(), text.end()));
  const oxtest::peers::WireBytesT bytes = message.Serialize();
  payload.insert(payload.end(), bytes.begin(), bytes.end());
  return payload;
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
  if (options.key != 0 && !account.UploadKeys(*ownId, exchange.blob, signature.blob)) {
    return refuse("the lab's master did not take this partner's keys");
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
  bool keySent = false;
  if (options.key != 0 && options.result == MeetingIssuer::kAdmitted) {
    const std::vector<std::optional<Account::Answer>> keys =
        account.RequestAll({Account::KeyQuestion("GetPublicKey", request->participant)});
    const std::optional<std::vector<std::uint8_t>> blob = Account::KeyIn(keys[0]);
    const std::optional<CryptoPP::RSA::PublicKey> deviceKey =
        blob ? oxtest::peers::mastercrypto::ReadPublicKeyBlob(*blob) : std::nullopt;
    if (!deviceKey) return refuse("the lab's master has no key of device " + std::to_string(request->participant));
    result.key = MeetingIssuer::FirstForm(*ownId, request->participant, MeetingIssuer::RandomMaterial(),
                                          signature.privateKey, *deviceKey);
    keySent = true;
  }
  leg->SendV1(MeetingIssuer::kMeetingAuthentication, MeetingIssuer::ResultBody(result));
  line("answered " + std::to_string(options.result));
  if (keySent) line("key V1 sent");
  if (options.result == MeetingIssuer::kAdmitted) {
    const std::string data = "meeting data";
    leg->SendV1(MeetingIssuer::kMeetingAuthentication,
                MeetingIssuer::MeetingInfoBody(oxtest::peers::WireBytesT(data.begin(), data.end()), true, 1));
    leg->SendV1(MeetingIssuer::kMeetingAuthentication, MeetingIssuer::ConferenceInfoBody(1, {}));
    leg->SendV1(MeetingIssuer::kDataDirected, MeetingIssuer::DirectedData(HostMessagePayload(), 0));
    line("message sent");
  }
  const HostClock::time_point end =
      options.seconds ? HostClock::now() + std::chrono::seconds(*options.seconds) : HostClock::time_point::max();
  while (!interrupted.load() && HostClock::now() < end) std::this_thread::sleep_for(kHostPoll * 5);
  line("meeting left");
  return 0;
}

}  // namespace oxpartner
