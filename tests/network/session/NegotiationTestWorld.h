#pragma once
// A session record as the encryption negotiation sees it, for tests, the
// benchmark and the fuzz target (no test framework): a real carrier-command
// sender and receiver, a remote session on the world's I/O service with a
// router carrier (so that the session runs), a recording session control and a
// sender that keeps every carrier command sent to the partner. Beside it the
// negotiation's services, recorded and answered by the test (late answers
// included), and a secure connection double that the test drives.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/CRCmdAck.h"
#include "network/routing/NegotiateEncryptionBase.h"
#include "network/session/NegotiationServices.h"
#include "network/session/OXSessionInformation.h"
#include "network/streams/CCommandReceiver.h"
#include "network/streams/CCommandSender.h"
#include "tests/network/session/SessionTestDoubles.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/RoleCarrier.h"
#include "transport/session/IRemoteSender.h"

namespace oxtest::negotiationtest {

class CapturingRemoteSender : public oxasiolib::IRemoteSender {
 public:
  void SendCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler, oxasiolib::SendHandler,
                   oxhelper::CarrierType selection) override {
    sent.push_back(command);
    selections.push_back(selection);
  }
  void DisconnectAndEndSession(std::uint32_t) override {}
  std::uint64_t GetId() const override { return 1; }

  std::vector<oxhelper::CCommand> sent;
  std::vector<oxhelper::CarrierType> selections;
};

struct StatusText {
  bool error;
  std::int32_t osSession;
  std::wstring textId;
  std::wstring first;
  std::wstring second;
};

class RecordingNegotiationServices : public oxnetwork::INegotiationServices {
 public:
  // The negotiations of both ends of a pair call in from their own strands:
  // each record is taken under the lock.
  void GetPublicKey(PublicKeyAnswer answer, std::int32_t partner) override {
    std::lock_guard lock(mutex);
    publicKeyRequests.push_back(partner);
    publicKeyAnswers.push_back(std::move(answer));
  }
  void GetSignatureKey(SignatureKeyAnswer answer, std::int32_t partner) override {
    std::lock_guard lock(mutex);
    signatureKeyRequests.push_back(partner);
    signatureKeyAnswers.push_back(std::move(answer));
  }
  void SendStatusInfoToGUI(std::int32_t osSession, const std::wstring& textId, const std::wstring& first,
                           const std::wstring& second) override {
    std::lock_guard lock(mutex);
    texts.push_back({false, osSession, textId, first, second});
  }
  void SendStatusErrorToGUI(std::int32_t osSession, const std::wstring& textId, const std::wstring& first,
                            const std::wstring& second) override {
    std::lock_guard lock(mutex);
    texts.push_back({true, osSession, textId, first, second});
  }

  std::mutex mutex;
  std::vector<std::int32_t> publicKeyRequests;
  std::vector<PublicKeyAnswer> publicKeyAnswers;
  std::vector<std::int32_t> signatureKeyRequests;
  std::vector<SignatureKeyAnswer> signatureKeyAnswers;
  std::vector<StatusText> texts;
};

// A connection that changes state only when the test says so.
class ScriptedNegotiationConnection : public oxnetwork::INegotiationConnection {
 public:
  struct Received {
    oxhelper::BCommand command;
    std::shared_ptr<oxencrypt::ISecureNetwork> secureNetwork;
    std::shared_ptr<oxhelper::CRCmdAck> acknowledgement;
  };

  ScriptedNegotiationConnection(std::uint32_t partner, bool server) : partner(partner), server(server) {}

  // Sets the state; a final one (0 or 4, or any when `final`) runs the waiting calls.
  void Finish(int newState, bool final = true) {
    state = newState;
    if (newState == kStateEstablished || newState == kStateNotConnected || final) RunCalls();
  }

  int GetState() const override { return state; }
  void Connect(const std::shared_ptr<oxencrypt::ISecureNetwork>& network) override {
    ++connects;
    connectedOver = network;
    if (state == 1) state = 2;
  }
  void CallWhenReady(std::function<void()> call) override {
    if (ready) {
      call();
      return;
    }
    calls.push_back(std::move(call));
  }
  void ReceiveCommand(const oxhelper::BCommand& command, const std::shared_ptr<oxencrypt::ISecureNetwork>& network,
                      const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement) override {
    received.push_back({command, network, acknowledgement});
  }
  oxhelper::CByteArrayWrapper GetKeyMaterial() const override {
    return oxhelper::CByteArrayWrapper(keyMaterial.data(), keyMaterial.size());
  }
  std::vector<std::uint32_t> GetPeerIDs() const override { return peerIDs; }
  void Reset() override {
    ++resets;
    Finish(kStateNotConnected);
  }

  const std::uint32_t partner;
  const bool server;
  int state = 1;
  int connects = 0;
  int resets = 0;
  std::shared_ptr<oxencrypt::ISecureNetwork> connectedOver;
  std::vector<std::uint8_t> keyMaterial;
  std::vector<std::uint32_t> peerIDs;
  std::vector<Received> received;

 private:
  void RunCalls() {
    ready = true;
    std::vector<std::function<void()>> waiting = std::move(calls);
    calls.clear();
    for (auto& call : waiting) call();
  }
  bool ready = false;
  std::vector<std::function<void()>> calls;
};

// One end of a negotiated session.
struct NegotiationEnd {
  NegotiationEnd(boost::asio::io_context& io, std::uint64_t remoteId, std::uint32_t partner)
      : record(oxnetwork::OXSessionInformation::Create()),
        remote(std::make_shared<transporttest::RecordingRemoteSession>(io, remoteId)),
        router(transporttest::RoleCarrier::Create(remote, oxhelper::CarrierType::Router)),
        sender(std::make_shared<CapturingRemoteSender>()) {
    record->remoteSessionId = remoteId;
    record->partnerClientId[0] = partner;
    record->osSessionId = 3;
    record->remoteSession = remote;
    remote->SetRouterCarrier(router);
    record->carrierCommandSender = std::make_unique<oxnetwork::CCommandSender>(*record);
    record->carrierCommandReceiver = std::make_unique<oxnetwork::CCommandReceiver>(*record);
    auto control = std::make_unique<sessiontest::RecordingSessionControl>(*record);
    sessionControl = control.get();
    record->sessionControl = std::move(control);
    record->SetCurrentRemoteSender(sender);
  }

  // Takes the commands sent so far.
  std::vector<oxhelper::CCommand> TakeSent() { return std::exchange(sender->sent, {}); }
  std::vector<std::int32_t> Ends() {
    std::lock_guard lock(sessionControl->mutex);
    return sessionControl->ends;
  }

  std::shared_ptr<oxnetwork::OXSessionInformation> record;
  std::shared_ptr<transporttest::RecordingRemoteSession> remote;
  std::shared_ptr<transporttest::RoleCarrier> router;
  std::shared_ptr<CapturingRemoteSender> sender;
  sessiontest::RecordingSessionControl* sessionControl = nullptr;
};

// What a negotiation reported through its completion.
struct Outcomes {
  oxnetwork::NegotiateEncryptionBase::Completion Completion() {
    return [this](bool established) { results.push_back(established); };
  }
  std::vector<bool> results;
};

}  // namespace oxtest::negotiationtest
