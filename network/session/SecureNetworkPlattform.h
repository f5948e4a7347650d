#pragma once
// The platform object of the device's secure network: the device's IDs, the
// trusted root, and the stores of the own machine certificate with its key,
// the CA certificate and the validity proof. The three stores are guarded by
// one mutex each, held only for the copy in or out, never while calling out;
// storing the certificate also writes it and its key to the settings
// ("Certificate", "CertificateKey"; empty bytes for an invalid certificate
// or no key). Delayed calls run on one-shot timers of the injected factory.

#include "core/runtime/DeadlineTimer.h"
#include "encryption/securenetwork/ISecureNetworkPlattform.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <vector>

namespace oxhelper {
class ISettings;
}

namespace oxnetwork {

class SecureNetworkPlattform : public oxencrypt::ISecureNetworkPlattform {
 public:
  struct Collaborators {
    // "ClientID" and "UseTestMasterKeys".
    std::shared_ptr<oxhelper::ISettings> clientSettings;
    // "Certificate" and "CertificateKey"; nothing is written when null.
    std::shared_ptr<oxhelper::ISettings> machineSettings;
    // The non-zero device IDs of the operating-system sessions (none when empty).
    std::function<std::vector<std::uint32_t>()> sessionIDs;
    boost::asio::io_context* io = nullptr;  // the shared I/O service when null
    oxhelper::DeadlineTimerFactory timers;  // the default factory when empty
  };

  explicit SecureNetworkPlattform(Collaborators collaborators);
  ~SecureNetworkPlattform() override;
  SecureNetworkPlattform(const SecureNetworkPlattform&) = delete;
  SecureNetworkPlattform& operator=(const SecureNetworkPlattform&) = delete;

  // "ClientID" of the client settings (0 without settings).
  std::uint32_t GetOwnID() const override;
  // The session IDs and the own ID, non-zero, ascending, each once.
  std::vector<std::uint32_t> GetServedIDs() const override;
  // The served IDs (peers expect the sender among them).
  std::vector<std::uint32_t> GetOwnProviderIDs() const override;
  // The served IDs without the own ID: what a new certificate lists besides it.
  std::vector<std::uint32_t> GetProviderIDs() const;
  // The built-in test root when "UseTestMasterKeys" is 1, else the production root.
  oxencrypt::Certificate GetRootCertificate() const override;
  oxencrypt::Certificate GetCACertificate() const override;
  void SetCACertificate(const oxencrypt::Certificate& certificate) override;
  oxencrypt::CertificateData GetCertificateData() const override;
  // Stores the data, then writes the settings.
  void SetCertificateData(const oxencrypt::CertificateData& data) override;
  // Stores the data without writing the settings (the import of the stored ones).
  void LoadCertificateData(const oxencrypt::CertificateData& data);
  oxhelper::CByteArrayWrapper GetValidityProof() const override;
  void SetValidityProof(const oxhelper::CByteArrayWrapper& proof) override;
  // Once after the delay, on the I/O service; an empty function is ignored.
  // The answer cancels the call.
  std::function<void()> CallAfter(std::function<void()> function,
                                  const boost::posix_time::time_duration& delay) override;
  // Cancels every call still waiting (the network side's stop): no timer of
  // the secure network holds the I/O service from then on.
  void CancelCalls();

 private:
  // The timers still waiting, by number; one mutex, nothing called under it.
  struct WaitingCalls {
    std::mutex mutex;
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::shared_ptr<oxhelper::IDeadlineTimer>> timers;
  };

  const Collaborators m_collaborators;
  boost::asio::io_context& m_io;
  const oxhelper::DeadlineTimerFactory m_timers;
  const std::shared_ptr<WaitingCalls> m_waiting = std::make_shared<WaitingCalls>();

  mutable std::mutex m_certificateMutex;
  oxencrypt::CertificateData m_certificateData;

  mutable std::mutex m_caMutex;
  oxencrypt::Certificate m_caCertificate;

  mutable std::mutex m_proofMutex;
  oxhelper::CByteArrayWrapper m_validityProof;
};

}  // namespace oxnetwork
