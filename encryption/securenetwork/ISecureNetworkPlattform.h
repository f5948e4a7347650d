#pragma once
// What the secure network needs of the device it runs on: its IDs, the trusted
// certificates, the own certificate with its key and validity proof, and a
// delayed call. Implemented by the session layer; stored values are copied in
// and out under the implementation's own locks.

#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/certificates/Certificate.h"
#include "encryption/certificates/CertificateData.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <functional>
#include <vector>

namespace oxencrypt {

class ISecureNetworkPlattform {
 public:
  virtual ~ISecureNetworkPlattform() = default;

  // The own device ID.
  virtual std::uint32_t GetOwnID() const = 0;
  // Every ID the device answers to, ascending: packets for these are local.
  virtual std::vector<std::uint32_t> GetServedIDs() const = 0;
  // The device's provider IDs, ascending.
  virtual std::vector<std::uint32_t> GetOwnProviderIDs() const = 0;
  // The trusted root (one of the built-in roots).
  virtual Certificate GetRootCertificate() const = 0;
  // The CA certificate against which peer certificates are checked; invalid when none.
  virtual Certificate GetCACertificate() const = 0;
  // An invalid certificate clears it.
  virtual void SetCACertificate(const Certificate& certificate) = 0;
  virtual CertificateData GetCertificateData() const = 0;
  virtual void SetCertificateData(const CertificateData& data) = 0;
  // The validity proof that accompanies the own certificate; empty when none.
  virtual oxhelper::CByteArrayWrapper GetValidityProof() const = 0;
  // Empty bytes clear it.
  virtual void SetValidityProof(const oxhelper::CByteArrayWrapper& proof) = 0;
  // Calls the function once after the delay on an I/O thread. What it
  // answers cancels the call (nothing once the call has run): a caller that no
  // longer needs it cancels it, so that no waiting timer holds the I/O service.
  virtual std::function<void()> CallAfter(std::function<void()> function,
                                          const boost::posix_time::time_duration& delay) = 0;
};

}  // namespace oxencrypt
