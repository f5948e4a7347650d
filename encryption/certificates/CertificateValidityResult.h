#pragma once
// A certification authority's revocation-check answer for one certificate:
// proof that the certificate was still good up to a given time.
//
//   1 valid until       narrow text, ISO 8601 basic: YYYYMMDD, optionally
//                       THHMMSS and a fraction of a second (UTC, as the
//                       reference time); a date alone is the start of that day
//   2 certificate ID    16 bytes: field 1 of the certificate
//   3 signed fields     one byte per field id
//   4 CA certificate ID 16 bytes: field 1 of the signing CA certificate
//   5 signature         RSA-PSS SHA-512 by the CA over the signed parameters of field 3
//
// The command's type and class are not looked at.

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <memory>
#include <string_view>

namespace oxencrypt {

class Certificate;

namespace ValidityResultField {
constexpr std::uint8_t ValidUntil = 1;
constexpr std::uint8_t CertificateID = 2;
constexpr std::uint8_t SignedFields = 3;
constexpr std::uint8_t CACertificateID = 4;
constexpr std::uint8_t Signature = 5;
}  // namespace ValidityResultField

class CertificateValidityResult {
 public:
  // Empty when the bytes are no command (the parse failure is not reported).
  explicit CertificateValidityResult(const oxhelper::ByteArrayTuple& bytes);
  explicit CertificateValidityResult(const oxhelper::CByteArrayWrapper& bytes);

  bool IsEmpty() const { return !m_command; }

  // True when the result is about this certificate, comes from the CA that
  // signed it, is signed by that CA over at least fields 1 to 4, and its
  // validity reaches the reference time (equal passes). A reference time that
  // is no point in time (not-a-date-time, +/- infinity) fails. Logs bad
  // certificates, an unreadable time and a failing signature check at level
  // 300; the other failures are silent. Never throws.
  bool Check(const Certificate& certificate, const Certificate& caCertificate,
             const boost::posix_time::ptime& referenceTime) const;

  // The time of field 1's text form; throws std::invalid_argument (or
  // std::out_of_range for an impossible date) when the text is not of that form.
  static boost::posix_time::ptime ParseValidUntil(std::string_view text);

 private:
  std::shared_ptr<const oxhelper::BCommand> m_command;
};

}  // namespace oxencrypt
