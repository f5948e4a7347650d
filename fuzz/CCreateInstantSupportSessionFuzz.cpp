// The instant-support session creator on both of its roads, with what the
// input chooses: the GUI's request (the session code as text, the flags) and
// the master's answer (a route, a refusal, any text, an error code), or the
// backend's connection request (code, route value, router) with meta data
// whose verifier and salt may be missing or of any bytes; a second attempt
// for the same code; and whether the router is reached. A GUI request is
// answered by exactly one status, for that request; no attempt is answered
// twice, "Success" comes only once the router was reached, and any other
// status ends the session; a session that is not extended never connects
// without the verifier and salt the partner's login is checked with; and a
// code already joined in the OS session is not connected a second time.
//
// Input: FuzzedDataProvider's choices, in the order of the steps.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "fuzz/FuzzFindings.h"
#include "fuzz/FuzzSupport.h"
#include "network/master/CMasterConnectorAsio.h"
#include "network/records/MasterResponse.h"
#include "network/routing/CCreateInstantSupportSession.h"
#include "network/routing/CCreateOutgoingGatewaySession.h"
#include "network/routing/CommandHandlerRouting.h"
#include "network/session/LocalConnectionGuard.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "tests/network/routing/CreatorWorld.h"
#include "tests/network/streams/StreamsWorld.h"

namespace oxfuzz::c_create_instant_support_session_fuzz {
namespace {

using oxnetwork::CCreateInstantSupportSession;
using oxnetwork::OutgoingSessionServices;

constexpr std::uint32_t kOwnId = 100000001;
constexpr std::int32_t kOsSession = 501;
constexpr std::int32_t kCode = 123456789;
constexpr std::int32_t kRequestId = 77;
constexpr std::int32_t kOxSessionId = 4711;

void Require(bool condition, const char* what) { oxfuzz::Require(condition, "CCreateInstantSupportSessionFuzz", what); }

std::wstring Text(FuzzedDataProvider& in, std::size_t most) { return oxfuzz::ByteText(in, most); }

struct InstantSupportFuzzRun : oxtest::routingtest::CreatorWorld {
  InstantSupportFuzzRun() : CreatorWorld(kOwnId, kOsSession) {
    auto services = std::make_shared<OutgoingSessionServices>();
    services->manager = [this] { return world.sessions->manager; };
    services->requestInstantSupport = [this](const OutgoingSessionServices::InstantSupportRequest&,
                                             OutgoingSessionServices::InstantSupportAnswer answer) {
      masterAnswer = std::move(answer);
    };
    services->connectActive = [this](const std::wstring& router, int,
                                      const std::shared_ptr<oxnetwork::OXSessionInformation>& connecting,
                                      oxnetwork::CommandHandlerRouting::Completion completion) {
      routers.push_back(router);
      connectingSessions.push_back(connecting);
      connectCompletion = std::move(completion);
    };
    services->statusText = [](std::int32_t, bool, const std::wstring&) {};
    services->beacon = [](std::int32_t) { return std::shared_ptr<void>(); };
    oxnetwork::SetOutgoingSessionServices(services);
  }
  ~InstantSupportFuzzRun() {
    for (const auto& session : made) {
      if (session->connectionGuard) session->connectionGuard->Shutdown();
    }
    oxnetwork::SetOutgoingSessionServices(nullptr);
  }

  OutgoingSessionServices::InstantSupportAnswer masterAnswer;
  std::vector<std::wstring> routers;
  std::vector<std::shared_ptr<oxnetwork::OXSessionInformation>> connectingSessions;
  oxnetwork::CommandHandlerRouting::Completion connectCompletion;
  std::vector<std::shared_ptr<oxnetwork::OXSessionInformation>> made;
};

// One attempt: its statuses and whether its router was reached.
struct Attempt {
  bool fromGui = false;
  bool connected = false;
  std::size_t statusesBefore = 0;
};

void Run(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  InstantSupportFuzzRun run;
  std::vector<Attempt> attempts;
  std::vector<std::shared_ptr<CCreateInstantSupportSession>> creators;
  bool codeJoined = false;
  const int count = in.ConsumeIntegralInRange<int>(1, 2);
  for (int n = 0; n < count; ++n) {
    Attempt attempt;
    attempt.fromGui = in.ConsumeBool();
    attempt.statusesBefore = run.connector->Sent().size();
    const std::size_t routersBefore = run.routers.size();
    std::shared_ptr<oxnetwork::OXSessionInformation> session;
    if (attempt.fromGui) {
      auto request = std::make_shared<oxhelper::BCommand>(2);
      request->AddParamInt(13, CCreateInstantSupportSession::kIncomingConnectionKind);
      request->AddParamString(30, in.ConsumeBool() ? L"s123-456-789" : Text(in, 24));
      request->AddParamInt(31, in.ConsumeIntegral<std::int32_t>());
      request->AddParamInt(252, kOxSessionId + n);
      request->AddParamInt(255, kRequestId);
      auto creator = std::make_shared<CCreateInstantSupportSession>(request, run.connector);
      creator->Start(creator);
      creators.push_back(creator);
      session = creator->GetSessionInformation();
      if (run.masterAnswer) {
        oxhelper::MasterResponse response(in.ConsumeBool() ? 0 : in.ConsumeIntegral<std::int32_t>());
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
          case 0: response.text = L"CONNECT@127.1.2.3_600_50000_7_0_150123__1_3_11_12_H1___dns.example"; break;
          case 1: response.text = L"NOROUTE_" + Text(in, 16); break;
          case 2: response.text = L"Success"; break;
          default: response.text = Text(in, 96); break;
        }
        auto answer = std::move(run.masterAnswer);
        answer(Oxbrindle_ClientFunctions::CMasterConnectorAsio::ParseRequestInstantSupportResponse(
            response, in.ConsumeIntegralInRange<std::uint32_t>(0, 3)));
      }
    } else {
      oxhelper::BCommand request(2, 21, std::shared_ptr<const oxhelper::BCommand>());
      request.AddParamInt(1, kCode);
      request.AddParamUInt(2, in.ConsumeIntegral<std::uint32_t>());
      request.AddParamString(3, in.ConsumeBool() ? L"127.1.2.3" : Text(in, 24));
      auto meta = std::make_shared<oxhelper::BCommand>(1);
      for (const std::uint8_t id : {std::uint8_t{221}, std::uint8_t{222}}) {
        if (!in.ConsumeBool()) continue;
        const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 8));
        meta->AddParam(id, bytes.data(), bytes.size());
      }
      if (in.ConsumeBool()) meta->AddParamString(203, Text(in, 16));
      auto creator = std::make_shared<CCreateInstantSupportSession>(request, meta, run.connector, 42);
      creator->Start(creator);
      creators.push_back(creator);
      session = creator->GetSessionInformation();
    }
    if (session) {
      run.made.push_back(session);
      session->SetCurrentRemoteSender(run.remoteSender);
      session->ownDeviceId = kOwnId;
    }
    const bool connecting = run.routers.size() > routersBefore;
    if (connecting) {
      const std::shared_ptr<oxnetwork::OXSessionInformation>& connectingSession = run.connectingSessions.back();
      // The partner's login is checked with the verifier and salt unless extended.
      Require(connectingSession->instantSupport.extended ||
                  (!connectingSession->instantSupportVerifier.IsEmpty() &&
                   !connectingSession->instantSupportSalt.IsEmpty()),
              "a session connects without the verifier and salt");
      // One session per code in the OS session.
      if (connectingSession->supportSessionIdentifier.GetNumber() == kCode) {
        Require(!codeJoined, "a code already joined connects a second time");
        codeJoined = true;
      }
      attempt.connected = in.ConsumeBool();
      auto completion = std::move(run.connectCompletion);
      completion(nullptr, attempt.connected ? oxasiolib::ConnectResult::Connected : oxasiolib::ConnectResult::Failed);
    }
    const std::vector<oxhelper::BCommand> sent = run.connector->Sent();
    const std::size_t statuses = sent.size() - attempt.statusesBefore;
    Require(statuses <= 1, "an attempt is answered twice");
    if (attempt.fromGui) {
      Require(statuses == 1, "a GUI request is not answered");
      Require(sent.back().GetParamInt(250).second == kRequestId, "the status answers another request");
    }
    if (statuses == 1) {
      const std::wstring text = sent.back().GetParamString(8).second;
      Require((text == L"Success") == attempt.connected, "success reported other than for a reached router");
      if (text != L"Success" && session) {
        auto& control = oxtest::streamstest::SessionControlOf(*session);
        std::lock_guard lock(control.mutex);
        Require(!control.ends.empty(), "a failed attempt leaves its session running");
      }
    }
    attempts.push_back(attempt);
  }
}

}  // namespace
}  // namespace oxfuzz::c_create_instant_support_session_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(0, [&] { oxfuzz::c_create_instant_support_session_fuzz::Run(data, size); });
}
