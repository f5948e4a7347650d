// The meeting-session creator fed a GUI request, the connection guard's
// state, the master's answer and the router's outcome that the input
// chooses: the request's meeting (an existing one, a new one, any text), its
// flags, password, account, wishes (video, audio) and interaction defaults
// (any bytes); a video chat, an audio call, the same meeting or a remote
// control already held by another session of the OS session; the master's
// answer text and error code (a host's or a joiner's route, a refusal, any
// text); and whether the router is reached. Whatever the step the attempt
// ends at, the GUI gets exactly one status, and for this request; "Success"
// only once the router was reached; any other status ends the session. A
// meeting protected by a password is never connected without the password
// step: the master is asked with the key of the password and the drawn
// salt (the password itself never in the master's request), and no router
// is connected that was not granted to such a request.
//
// Input: FuzzedDataProvider's choices, in the order of the steps.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/GenericSessionIdentifier.h"
#include "encryption/crypto/CryptoKey.h"
#include "fuzz/FuzzFindings.h"
#include "fuzz/FuzzSupport.h"
#include "network/master/CMasterConnectorAsio.h"
#include "network/records/MasterResponse.h"
#include "network/routing/CCreateMeetingSession.h"
#include "network/routing/CCreateOutgoingGatewaySession.h"
#include "network/routing/CommandHandlerRouting.h"
#include "network/session/CConnectionGuard.h"
#include "network/session/LocalConnectionGuard.h"
#include "network/session/OXSessionInformation.h"
#include "tests/network/routing/CreatorWorld.h"

namespace oxfuzz::c_create_meeting_session_fuzz {
namespace {

using Oxbrindle_ClientFunctions::CMasterConnectorAsio;
using oxnetwork::CCreateMeetingSession;
using oxnetwork::MeetingSessionServices;

constexpr std::uint32_t kOwnId = 100000001;
constexpr std::int32_t kOsSession = 501;
constexpr std::int32_t kRequestId = 77;
// Route value 7, host mark K = 1, number L = 500, flag M set; and a joiner's.
const std::wstring kHostAnswer = L"CONNECT@127.1.2.3_600_3_7_m123456789_1_15_11_12_500_H1__1_dns.example";
const std::wstring kJoinAnswer = L"CONNECT@127.1.2.3_600_3_7_m123456789_0_15_11_12_500_H1__0_";
// Begins every password: a mark that no master request holds of itself.
const std::wstring kPasswordMark = L"\u00A7pw";

void Require(bool condition, const char* what) { oxfuzz::Require(condition, "CCreateMeetingSessionFuzz", what); }

std::wstring Text(FuzzedDataProvider& in, std::size_t most) { return oxfuzz::ByteText(in, most); }

oxhelper::CByteArrayWrapper Bytes(FuzzedDataProvider& in, std::size_t most) {
  const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, most));
  return oxhelper::CByteArrayWrapper(bytes.data(), bytes.size());
}

struct MeetingFuzzRun : oxtest::routingtest::CreatorWorld {
  MeetingFuzzRun() : CreatorWorld(kOwnId, kOsSession) {
    auto services = std::make_shared<oxnetwork::OutgoingSessionServices>();
    services->manager = [this] { return world.sessions->manager; };
    services->connectActive = [this](const std::wstring& router, int,
                                      const std::shared_ptr<oxnetwork::OXSessionInformation>&,
                                      oxnetwork::CommandHandlerRouting::Completion completion) {
      // Granted to which request: the last one asked.
      connectsAfterRequest.push_back(masterRequests.size());
      routers.push_back(router);
      connectCompletion = std::move(completion);
    };
    services->statusText = [](std::int32_t, bool, const std::wstring&) {};
    services->beacon = [](std::int32_t) { return std::shared_ptr<void>(); };
    oxnetwork::SetOutgoingSessionServices(services);

    auto meeting = std::make_shared<MeetingSessionServices>();
    meeting->ownPrivateKey = [this](MeetingSessionServices::KeyCompletion completion) { completion(ownKey); };
    meeting->connectToMeeting = [this](const MeetingSessionServices::MeetingRequest& request,
                                       MeetingSessionServices::MeetingAnswer answer) {
      masterRequests.push_back(request);
      meetingAnswer = std::move(answer);
    };
    meeting->serverUnavailable = [](const std::wstring&, std::int32_t, std::int32_t) {};
    meeting->drawSalt = [this] {
      drawn.push_back(salt);
      return salt;
    };
    oxnetwork::SetMeetingSessionServices(meeting);
  }
  ~MeetingFuzzRun() {
    if (session && session->connectionGuard) session->connectionGuard->Shutdown();
    world.guard->Leave(kOsSession, held);
    oxnetwork::SetMeetingSessionServices(nullptr);
    oxnetwork::SetOutgoingSessionServices(nullptr);
  }

  std::shared_ptr<const oxencrypt::CryptoKey> ownKey;
  std::uint32_t salt = 0;
  std::vector<std::uint32_t> drawn;
  std::vector<MeetingSessionServices::MeetingRequest> masterRequests;
  MeetingSessionServices::MeetingAnswer meetingAnswer;
  std::vector<std::wstring> routers;
  std::vector<std::size_t> connectsAfterRequest;
  oxnetwork::CommandHandlerRouting::Completion connectCompletion;
  oxnetwork::ConnectionGuardEntry held;
};

void Run(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  MeetingFuzzRun run;
  if (!in.ConsumeBool() || in.ConsumeBool()) {
    const std::vector<std::uint8_t> key(32, 7);
    run.ownKey = std::make_shared<oxencrypt::CryptoKeyAES>(false, oxhelper::CByteArrayWrapper(key.data(), key.size()));
  }
  run.salt = in.ConsumeIntegral<std::uint32_t>();

  // What another session of the OS session holds already.
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 1: run.world.guard->EnterJoinedVC(kOsSession, oxhelper::MeetingIdentifier(5), run.held); break;
    case 2: run.world.guard->EnterJoinedAC(kOsSession, oxhelper::MeetingIdentifier(5), run.held); break;
    case 3: run.world.guard->EnterJoinedMeeting(kOsSession, oxhelper::MeetingIdentifier(123456789), run.held); break;
    case 4: run.world.guard->EnterIncomingRemoteControl(kOsSession, run.held); break;
    default: break;
  }

  // The GUI's request.
  auto request = std::make_shared<oxhelper::BCommand>(2);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: request->AddParamString(1, L"m123456789"); break;
    case 1: request->AddParamString(1, oxhelper::kSpecialIdNewMeeting); break;
    default: request->AddParamString(1, Text(in, 24)); break;
  }
  request->AddParamInt(13, CCreateMeetingSession::kConnectionKind);
  request->AddParamInt(252, 4711);
  request->AddParamInt(255, kRequestId);
  const std::int32_t flags = in.ConsumeIntegral<std::int32_t>();
  const bool protectedMeeting = (flags & CCreateMeetingSession::kFlagPassword) != 0;
  const std::wstring password = kPasswordMark + Text(in, 16);
  if (in.ConsumeBool()) request->AddParamInt(16, flags);
  if (in.ConsumeBool()) request->AddParamString(19, password);
  if (in.ConsumeBool()) request->AddParamUInt(17, in.ConsumeBool() ? 0u : in.ConsumeIntegral<std::uint32_t>());
  if (in.ConsumeBool()) request->AddParamBool(29, in.ConsumeBool());
  if (in.ConsumeBool()) request->AddParamBool(44, in.ConsumeBool());
  if (in.ConsumeBool()) request->AddParamByteArray(21, Bytes(in, 64));
  if (in.ConsumeBool()) request->AddParamByteArray(18, Bytes(in, 16));
  if (in.ConsumeBool()) request->AddParamByteArray(26, Bytes(in, 16));
  if (in.ConsumeBool()) request->AddParamString(14, Text(in, 16));
  // Only what the request carries counts.
  const bool asksPassword = request->HasParam(16) && protectedMeeting;
  const std::wstring sentPassword = request->HasParam(19) ? password : std::wstring();

  auto creator = std::make_shared<CCreateMeetingSession>(request, run.connector);
  creator->Start(creator);
  run.Adopt(creator->GetSessionInformation());

  // The master's answer, when it was asked.
  if (run.meetingAnswer) {
    oxhelper::MasterResponse response(in.ConsumeBool() ? 0 : in.ConsumeIntegral<std::int32_t>());
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
      case 0: response.text = kHostAnswer; break;
      case 1: response.text = kJoinAnswer; break;
      case 2: response.text = L"NOROUTE_" + Text(in, 16); break;
      case 3: response.text = L"Success"; break;
      default: response.text = Text(in, 96); break;
    }
    auto answer = std::move(run.meetingAnswer);
    answer(CMasterConnectorAsio::ParseConnectToMeetingResponse(response));
  }
  // The router's outcome, when one was asked for.
  bool connected = false;
  if (run.connectCompletion) {
    connected = in.ConsumeBool();
    auto completion = std::move(run.connectCompletion);
    completion(nullptr, connected ? oxasiolib::ConnectResult::Connected : oxasiolib::ConnectResult::Failed);
  }

  // One status, for this request.
  const std::vector<oxhelper::BCommand> sent = run.connector->Sent();
  Require(sent.size() == 1, "the attempt is not answered by exactly one status");
  const oxhelper::BCommand& status = sent.front();
  Require(status.GetCommandType() == 2 && status.GetCommandClass() == 2, "the status is no status command");
  Require(status.GetParamInt(250).second == kRequestId, "the status answers another request");
  const std::wstring text = status.GetParamString(8).second;
  Require((text == L"Success") == connected, "success reported other than for a reached router");
  if (text != L"Success" && run.session) {
    Require(!run.Ends().empty(), "a failed attempt leaves its session running");
  }

  // The password step.
  for (const auto& asked : run.masterRequests) {
    const std::wstring shown = CMasterConnectorAsio::BuildConnectToMeeting(asked).ToString();
    Require(sentPassword.empty() || shown.find(sentPassword) == std::wstring::npos,
            "the password is in the master's request");
    if (!asksPassword) continue;
    Require(run.drawn.size() == 1 && asked.saltNumber == static_cast<std::int32_t>(run.drawn.front()),
            "a protected meeting is asked for without the drawn salt");
    const std::vector<std::uint8_t> key =
        CCreateMeetingSession::MeetingPasswordKey(sentPassword, run.drawn.front());
    Require(key.size() == 32 && asked.salt == key, "a protected meeting is asked for without its password's key");
  }
  for (const std::size_t asked : run.connectsAfterRequest) {
    Require(asked != 0, "a router connected that the master did not grant");
  }
  Require(!asksPassword || run.routers.empty() || !run.masterRequests.empty(),
          "a protected meeting connected without the password step");
}

}  // namespace
}  // namespace oxfuzz::c_create_meeting_session_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(0, [&] { oxfuzz::c_create_meeting_session_fuzz::Run(data, size); });
}
