#pragma once
// The network side's secure network: a facade over the process-wide stack
// (SecureNetworkStack.h), made under a shared pointer by every component that
// sends or receives secure-network commands. Commands go through the stack's
// retry logic; commands that arrive over the keep-alive channel come in
// through ReceiveCommand; SendDirect bypasses the per-peer encryption.
//
// The own machine certificate is provisioned here. RequestCertificateData
// (the handshake's "certificate data") answers, once the router time is
// known, with a certificate that covers every device ID this device serves
// and a validity proof that holds at least 300 seconds past that time. What is
// missing is asked of the certificate service: a new certificate (one request
// in the process at a time, all callers wait for it) or a revocation check.
// Each call asks for at most one new certificate and one revocation check;
// when the answers still do not fit, the callback gets the empty answer
// (logged at level 300) instead of asking again and again. A certificate for
// which no usable validity proof could be had is dropped then (its key kept):
// the next request, paced by its callers (the keep-alive channel's retries,
// the next session), asks for a new certificate instead of checking the same
// one for ever. Without a router time, or after Shutdown, the answer is empty.
//
// Shutdown (of any facade) shuts the core down, marks the secure network
// stopped, stops the retry logic, drops the pending certificate request and
// cancels the routed packets waiting for their acknowledgement.

#include "encryption/securenetwork/Context.h"
#include "encryption/securenetwork/SecureNetwork.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace oxhelper {
class CRCmdAck;
}

namespace oxnetwork {

struct SecureNetworkStack;

// The 32-bit value a ReceiveCommand caller gives along (in the packet's Context).
const oxencrypt::Context::Key<std::uint32_t>& SecureNetworkValueKey();

class SecureNetwork : public oxencrypt::SecureNetwork {
 public:
  // Makes the shared stack first when it does not exist.
  SecureNetwork();
  ~SecureNetwork() override;

  // Through the retry logic (the facade must be held by a shared pointer).
  void SendCommand(std::uint32_t targetID, const oxhelper::BCommand& command, CommandCompletion completion) override;
  // A command from the keep-alive channel, to the stack's transport: its
  // receivers see it with sender ID, acknowledgement (one that does nothing
  // when null) and a Context holding this facade and `value`.
  void ReceiveCommand(const oxhelper::BCommand& command, std::uint32_t value, std::uint32_t senderID,
                      std::shared_ptr<oxhelper::CRCmdAck> acknowledgement);
  // Straight over GetTransport, from the platform's device ID (also on a
  // SecureNetworkSender), without a per-peer connection.
  virtual void SendDirect(std::uint32_t targetID, const oxhelper::BCommand& command, CommandCompletion completion);

  std::uint32_t GetOwnID() const override;
  // The router clock's time, or not-a-date-time at once without one.
  void GetCurrentTime(TimeCallback callback) override;
  std::shared_ptr<oxencrypt::ISecureNetworkTransport> GetTransport() const override;
  std::shared_ptr<oxencrypt::ISecureNetworkPlattform> GetPlattform() const override;

  void RequestCertificateData(CertificateDataCallback callback) override;
  // The callback gets true once a valid certificate is there (at once when it
  // is), false when the request failed or the secure network is shut down. An
  // empty callback is refused (level 400).
  void RequestNewCertificate(NewCertificateCallback callback) override;

  void Shutdown() override;

  // The names of the provisioning steps.
  void GetCertificateData(CertificateDataCallback callback) { RequestCertificateData(std::move(callback)); }
  void RequestRouterTime(TimeCallback callback) { GetCurrentTime(std::move(callback)); }

 protected:
  void StopRetryLogic() override;
  const SecureNetworkStack& Stack() const { return m_stack; }

 private:
  // What one RequestCertificateData call has asked for so far.
  struct Attempt {
    bool certificateRequested = false;
    bool revocationChecked = false;
  };
  using AttemptPtr = std::shared_ptr<Attempt>;

  void ContinueWithCertificate(CertificateDataCallback callback, bool result, const AttemptPtr& attempt);
  // The certificate checked got no usable validity proof: it is dropped (its
  // key kept), so that the next certificate-data request asks for a new one.
  void DropCertificateWithoutProof(const oxencrypt::Certificate& checked);
  void CallbackWithCertificateDataInternal(const boost::posix_time::ptime& time, CertificateDataCallback callback,
                                           bool result, const AttemptPtr& attempt);
  std::shared_ptr<SecureNetwork> Self();

  const SecureNetworkStack& m_stack;
};

}  // namespace oxnetwork
