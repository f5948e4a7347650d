/*
 * Sends and receives commands over the shared stack and keeps the machine certificate usable.
 * Provisioning runs in rounds of callbacks: ContinueWithCertificate fetches the time, and
 * CallbackWithCertificateDataInternal then answers or starts a certificate request or a revocation
 * check, whose completion enters ContinueWithCertificate again. An Attempt shared by the rounds of
 * one call limits how often they repeat. The callbacks hold a shared pointer to the facade, which
 * must therefore already be owned by one.
 */
#include "network/session/SecureNetwork.h"

#include "core/commands/CRCmdAck.h"
#include "core/runtime/Logging.h"
#include "encryption/certificates/CertificateMachine.h"
#include "encryption/certificates/CertificateValidityResult.h"
#include "encryption/securenetwork/LoopbackTransport.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"
#include "encryption/securenetwork/SecureNetworkImplementation.h"
#include "encryption/securenetwork/SecureNetworkRequest.h"
#include "encryption/securenetwork/SecureNetworkRetryLogic.h"
#include "encryption/crypto/CryptoKey.h"
#include "network/session/SecureNetworkPlattform.h"
#include "network/session/SecureNetworkStack.h"
#include "network/session/SecureNetworkTransport.h"
#include "network/startup/OXRouterClock.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace oxnetwork {

namespace {

void SecureNetworkAnswerEmpty(const oxencrypt::ISecureNetwork::CertificateDataCallback& callback) {
  callback(oxencrypt::CertificateData(), oxhelper::CByteArrayWrapper());
}

// The certificate's own ID and provider IDs, ascending.
std::vector<std::uint32_t> SecureNetworkCertificateIDs(const oxencrypt::Certificate& certificate) {
  const oxencrypt::CertificateMachine machine(certificate);
  std::vector<std::uint32_t> ids = machine.GetProviderIDs().first;
  const auto [ownID, hasOwnID] = machine.GetWendrakeID();
  if (hasOwnID) ids.push_back(ownID);
  // std::includes, which later compares this list with the device's IDs, needs both ranges sorted.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

const oxencrypt::Context::Key<std::uint32_t>& SecureNetworkValueKey() {
  // One key object for the process, made on first use, so that ReceiveCommand and whoever reads
  // the value use the same one.
  static const oxencrypt::Context::Key<std::uint32_t> key;
  return key;
}

// The base class is built before m_stack, so the stack is asked for twice. Only a reference is
// kept: the stack must outlive the facade.
SecureNetwork::SecureNetwork()
    : oxencrypt::SecureNetwork(InitializeSecureNetwork().core), m_stack(InitializeSecureNetwork()) {}

SecureNetwork::~SecureNetwork() = default;

std::shared_ptr<SecureNetwork> SecureNetwork::Self() {
  // Throws std::bad_weak_ptr when no shared pointer owns the facade, so nothing that calls this
  // may run from a constructor.
  return std::static_pointer_cast<SecureNetwork>(shared_from_this());
}

void SecureNetwork::SendCommand(std::uint32_t targetID, const oxhelper::BCommand& command,
                                CommandCompletion completion) {
  const std::shared_ptr<SecureNetwork> self = Self();
  const std::shared_ptr<oxencrypt::SecureNetworkImplementation> core = GetImplementation();
  // The retry logic gets a function that does one send, so that it can repeat it; the caller's
  // completion goes to the retry logic, not to the core. The captured pointers keep facade and
  // core alive for a try made after the caller has let go of the facade.
  m_stack.retryLogic->Send(
      targetID, command,
      [self, core](std::uint32_t target, const oxhelper::BCommand& sent,
                   oxhelper::RetryHandle::AckHandlerFunction result) {
        core->SendCommand(self, target, sent, std::move(result));
      },
      std::move(completion));
}

void SecureNetwork::ReceiveCommand(const oxhelper::BCommand& command, std::uint32_t value, std::uint32_t senderID,
                                   std::shared_ptr<oxhelper::CRCmdAck> acknowledgement) {
  oxencrypt::Context context = oxencrypt::MakeSecureNetworkContext(Self());
  // The transport takes plain bytes, so the value travels beside them in the context and leaves
  // the command unchanged.
  context.Set(SecureNetworkValueKey(), value);
  const oxhelper::CByteArrayWrapper bytes(command.Serialize(), 1);
  if (!acknowledgement) acknowledgement = oxencrypt::SecureNetworkHelper::CreateNopRCmdAck();
  m_stack.transport->ReceivedPacket(bytes, 0, senderID, std::move(acknowledgement), context);
}

void SecureNetwork::SendDirect(std::uint32_t targetID, const oxhelper::BCommand& command,
                               CommandCompletion completion) {
  const oxencrypt::Context context = oxencrypt::MakeSecureNetworkContext(Self());
  GetTransport()->SendPacket(targetID, GetPlattform()->GetOwnID(), oxencrypt::CreateBCommandPayload(command),
                             oxencrypt::SecureNetworkHelper::RCommandToTransportAckCallback(std::move(completion)),
                             context);
}

std::uint32_t SecureNetwork::GetOwnID() const { return m_stack.plattform->GetOwnID(); }

void SecureNetwork::GetCurrentTime(TimeCallback callback) {
  if (!callback) {
    oxhelper::LogText(L"SecureNetwork::RequestRouterTime: no callback", 300);
    return;
  }
  // Both an unset clock source and one that returns null end in not-a-date-time. That answer comes
  // inside this call, so a caller must be ready for its callback to run before GetCurrentTime
  // returns.
  const std::shared_ptr<IOXClock> clock = m_stack.routerClock ? m_stack.routerClock() : nullptr;
  if (!clock) {
    callback(boost::posix_time::ptime(boost::posix_time::not_a_date_time));
    return;
  }
  clock->SetTimeAvailableCallback(std::move(callback));
}

std::shared_ptr<oxencrypt::ISecureNetworkTransport> SecureNetwork::GetTransport() const { return m_stack.loopback; }

std::shared_ptr<oxencrypt::ISecureNetworkPlattform> SecureNetwork::GetPlattform() const { return m_stack.plattform; }

void SecureNetwork::RequestCertificateData(CertificateDataCallback callback) {
  if (!callback) {
    oxhelper::LogText(L"SecureNetwork::GetCertificateData: no callback", 300);
    return;
  }
  ContinueWithCertificate(std::move(callback), true, std::make_shared<Attempt>());
}

void SecureNetwork::ContinueWithCertificate(CertificateDataCallback callback, bool result, const AttemptPtr& attempt) {
  // A failed step goes out through the same function as a missing time, which keeps the empty
  // answer in one place.
  if (!result) {
    CallbackWithCertificateDataInternal(boost::posix_time::not_a_date_time, std::move(callback), false, attempt);
    return;
  }
  const std::shared_ptr<SecureNetwork> self = Self();
  // The time is asked for again in each round, because a request may have taken long and the proof
  // is judged against the present time.
  GetCurrentTime([self, callback = std::move(callback), attempt](const boost::posix_time::ptime& time) {
    self->CallbackWithCertificateDataInternal(time, callback, true, attempt);
  });
}

// On a device with nothing stored, round one asks for a certificate, round two finds it without a
// proof and asks for a revocation check, and round three answers with both. Each flag blocks a
// second request of its kind, so a call takes three rounds at most.
void SecureNetwork::CallbackWithCertificateDataInternal(const boost::posix_time::ptime& time,
                                                        CertificateDataCallback callback, bool result,
                                                        const AttemptPtr& attempt) {
  // Infinite times count as special too; a proof's validity cannot be judged against any of them.
  if (!result || time.is_special()) return SecureNetworkAnswerEmpty(callback);
  const std::shared_ptr<SecureNetworkPlattform>& plattform = m_stack.plattform;
  const std::shared_ptr<SecureNetwork> self = Self();
  // The outer lambda may capture by reference because it runs only within this call. The inner one
  // outlives the call and so holds copies. The flag is set first, since the completion may run at
  // once.
  const auto requestCertificate = [&] {
    attempt->certificateRequested = true;
    RequestNewCertificate([self, callback, attempt](bool obtained) {
      self->ContinueWithCertificate(callback, obtained, attempt);
    });
  };

  const oxencrypt::CertificateData data = plattform->GetCertificateData();
  if (!data.certificate.IsValid()) {
    if (!attempt->certificateRequested) return requestCertificate();
    oxhelper::LogText(L"SecureNetwork::CallbackWithCertificateDataInternal: still no valid certificate", 300);
    return SecureNetworkAnswerEmpty(callback);
  }

  const std::vector<std::uint32_t> certificateIDs = SecureNetworkCertificateIDs(data.certificate);
  std::vector<std::uint32_t> deviceIDs = plattform->GetProviderIDs();
  deviceIDs.push_back(plattform->GetOwnID());
  std::sort(deviceIDs.begin(), deviceIDs.end());
  // Extra IDs in the certificate do no harm: 10, 20, 30 covers a device with 10 and 30, but not
  // one with 10 and 40. Repeats count, so an ID listed twice for the device must be in the
  // certificate twice.
  if (!std::includes(certificateIDs.begin(), certificateIDs.end(), deviceIDs.begin(), deviceIDs.end())) {
    oxhelper::LogText(L"SecureNetwork::CallbackWithCertificateDataInternal: requesting new certificate, wendrakeids "
                      L"changed",
                      100);
    // The certificate is not used again; its key is, for the next one.
    plattform->SetCertificateData(oxencrypt::CertificateData(oxencrypt::Certificate(), data.privateKey));
    // The invalid certificate stored just before matters here: with the old one still in place,
    // RequestNewCertificate would report success at once without asking for anything.
    if (!attempt->certificateRequested) return requestCertificate();
    oxhelper::LogText(L"SecureNetwork::CallbackWithCertificateDataInternal: the new certificate does not cover the "
                      L"device's IDs",
                      300);
    return SecureNetworkAnswerEmpty(callback);
  }

  const oxhelper::CByteArrayWrapper proof = plattform->GetValidityProof();
  // The proof is checked for a moment ahead of now: with a margin of 300 seconds and a router time
  // of 12:00:00, that is 12:05:00.
  if (!proof.IsEmpty() &&
      oxencrypt::CertificateValidityResult(proof).Check(data.certificate, plattform->GetCACertificate(),
                                                        time + SecureNetworkState::kRevocationMargin)) {
    callback(data, proof);
    return;
  }
  if (attempt->revocationChecked) {
    oxhelper::LogText(L"SecureNetwork::CallbackWithCertificateDataInternal: no validity proof for the certificate "
                      L"after a revocation check",
                      300);
    DropCertificateWithoutProof(data.certificate);
    return SecureNetworkAnswerEmpty(callback);
  }
  attempt->revocationChecked = true;
  // The checked certificate is captured because the platform may hold another one by the time the
  // answer comes. After a failed check, passing false on ends the attempt with the empty answer.
  GetImplementation()->RequestRevocationCheck(
      self, data.certificate, [self, callback, attempt, checkedCertificate = data.certificate](bool checked) {
        if (!checked) self->DropCertificateWithoutProof(checkedCertificate);
        self->ContinueWithCertificate(callback, checked, attempt);
      });
}

void SecureNetwork::DropCertificateWithoutProof(const oxencrypt::Certificate& checked) {
  const std::shared_ptr<SecureNetworkPlattform>& plattform = m_stack.plattform;
  const oxencrypt::CertificateData current = plattform->GetCertificateData();
  // Only the certificate that was checked: another may have come meanwhile.
  if (!current.certificate.IsValid() || !checked.IsValid() ||
      !(current.certificate.Serialize() == checked.Serialize())) {
    return;
  }
  oxhelper::LogText(L"SecureNetwork::DropCertificateWithoutProof: no validity proof to be had for the machine "
                    L"certificate, a new one is asked for next time",
                    200);
  plattform->SetCertificateData(oxencrypt::CertificateData(oxencrypt::Certificate(), current.privateKey));
}

void SecureNetwork::RequestNewCertificate(NewCertificateCallback callback) {
  if (!callback) {
    oxhelper::LogText(L"SecureNetwork::RequestNewCertificate: no callback", 400);
    return;
  }
  const std::shared_ptr<SecureNetworkPlattform>& plattform = m_stack.plattform;
  bool made = false;
  bool shuttingDown = false;
  // The need is judged inside TakePendingRequest, through the predicate, and not beforehand. A
  // request comes back either newly made, which this call must start, or already running, which it
  // only waits for.
  const std::shared_ptr<oxencrypt::SecureNetworkRequest> request = SecureNetworkState::TakePendingRequest(
      [&plattform] { return !plattform->GetCertificateData().certificate.IsValid(); }, made, shuttingDown);
  if (!request) {
    // No request means either that a valid certificate is already there, answered with true, or
    // that shutdown has begun, answered with false.
    callback(!shuttingDown);
    return;
  }
  if (made) {
    // Without a private key of its own the request is made without one: the
    // certificate is then made with a new key, which is stored with it.
    std::shared_ptr<const oxencrypt::CryptoKey> key = plattform->GetCertificateData().privateKey;
    if (key && !key->IsPrivate()) key = nullptr;
    GetImplementation()->RequestNewCertificate(Self(), plattform->GetOwnID(), plattform->GetProviderIDs(),
                                               std::move(key), request);
  }
  // A plain pointer, because the handler belongs to the request: a shared one would make the
  // request keep itself alive.
  const oxencrypt::SecureNetworkRequest* pending = request.get();
  request->Then([pending, callback = std::move(callback)](bool obtained) {
    // Cleared before the callback, so that a callback asking again gets a new request and not the
    // finished one.
    SecureNetworkState::ClearPendingRequest(pending);
    callback(obtained);
  });
}

void SecureNetwork::Shutdown() {
  // The core's shutdown, the stopped flag and the retry logic's stop.
  oxencrypt::SecureNetwork::Shutdown();
  // Set before the waiting acknowledgements are cancelled, so that a completion which then asks
  // for a certificate is told false.
  SecureNetworkState::MarkShuttingDown();
  m_stack.transport->AckMap().CancelAll();
  // A connection's time-out still waiting would hold the I/O service's stop.
  m_stack.plattform->CancelCalls();
}

// The retry logic belongs to the shared stack, so stopping it through one facade stops it for the
// others as well.
void SecureNetwork::StopRetryLogic() { m_stack.retryLogic->Stop(); }

}  // namespace oxnetwork
