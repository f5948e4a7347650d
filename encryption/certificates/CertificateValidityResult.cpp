/*
 * Reads a revocation-check answer and decides whether it proves a certificate good at a reference
 * time. The constructor keeps the command only if it parses, and Check then goes from cheap to
 * costly: presence, the IDs that tie answer, certificate and CA together, the time limit, and last
 * the RSA signature with the list of fields it covers. Field values are thus used before they are
 * authenticated, so only the final true carries any meaning.
 */
#include "encryption/certificates/CertificateValidityResult.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "encryption/certificates/Certificate.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/crypto/SignatureRSA.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <stdexcept>

namespace oxencrypt {

namespace {

constexpr int kValidityLevelError = 300;
constexpr std::size_t kDateLength = 8;         // YYYYMMDD
constexpr std::size_t kDateTimeLength = 15;    // YYYYMMDDTHHMMSS
constexpr std::size_t kMaxFractionDigits = 9;  // down to nanoseconds; kept to microseconds

// Reads exactly count decimal digits, without sign or spaces. The caller must make sure that
// offset + count lies within the text, as no bound is checked here. At most nine digits are asked
// for, and 999999999 still fits an int.
int Digits(std::string_view text, std::size_t offset, std::size_t count) {
  int value = 0;
  for (std::size_t i = offset; i < offset + count; ++i) {
    if (text[i] < '0' || text[i] > '9') throw std::invalid_argument("not an ISO 8601 basic date and time");
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

CertificateValidityResult::CertificateValidityResult(const oxhelper::ByteArrayTuple& bytes) {
  auto command = std::make_shared<oxhelper::BCommand>();
  try {
    command->Deserialize(bytes);
    // Reached only when Deserialize did not throw, so m_command is either fully parsed or null.
    m_command = std::move(command);
  } catch (const oxhelper::CException&) {
    // An unreadable proof is simply no proof: Check fails.
  }
}

CertificateValidityResult::CertificateValidityResult(const oxhelper::CByteArrayWrapper& bytes)
    : CertificateValidityResult(static_cast<oxhelper::ByteArrayTuple>(bytes)) {}

boost::posix_time::ptime CertificateValidityResult::ParseValidUntil(std::string_view text) {
  // Accepts 8 characters, or at least 15 with a T at index 8; lengths 9 to 14 are refused. This
  // also guarantees the characters that the fixed offsets below read.
  if (text.size() != kDateLength && (text.size() < kDateTimeLength || text[kDateLength] != 'T'))
    throw std::invalid_argument("not an ISO 8601 basic date and time");
  // Throws std::out_of_range for a year outside 1400..9999, a month or a day that does not exist.
  const boost::gregorian::date date(static_cast<unsigned short>(Digits(text, 0, 4)),
                                    static_cast<unsigned short>(Digits(text, 4, 2)),
                                    static_cast<unsigned short>(Digits(text, 6, 2)));
  if (text.size() == kDateLength) return boost::posix_time::ptime(date);

  const int hours = Digits(text, 9, 2);
  const int minutes = Digits(text, 11, 2);
  const int seconds = Digits(text, 13, 2);
  // A leap second written as 60 is refused as well.
  if (hours > 23 || minutes > 59 || seconds > 59) throw std::invalid_argument("time of day out of range");
  std::int64_t microseconds = 0;
  if (text.size() > kDateTimeLength) {
    // Cannot wrap around, as the size is at least 16 here. A lone separator gives 0 digits and is
    // refused below.
    const std::size_t fractionDigits = text.size() - kDateTimeLength - 1;
    if ((text[kDateTimeLength] != '.' && text[kDateTimeLength] != ',') || fractionDigits == 0 ||
        fractionDigits > kMaxFractionDigits)
      throw std::invalid_argument("not an ISO 8601 basic date and time");
    const std::size_t kept = std::min<std::size_t>(fractionDigits, 6);
    // The value is discarded; the call only makes sure that the digits beyond the sixth, which are
    // cut off, are digits too.
    Digits(text, kDateTimeLength + 1, fractionDigits);
    microseconds = Digits(text, kDateTimeLength + 1, kept);
    // Scales a short fraction up to microseconds: .25 has two digits kept, so 25 is multiplied by
    // 10 four times and becomes 250000.
    for (std::size_t i = kept; i < 6; ++i) microseconds *= 10;
  }
  return boost::posix_time::ptime(date, boost::posix_time::hours(hours) + boost::posix_time::minutes(minutes) +
                                            boost::posix_time::seconds(seconds) +
                                            boost::posix_time::microseconds(microseconds));
}

bool CertificateValidityResult::Check(const Certificate& certificate, const Certificate& caCertificate,
                                      const boost::posix_time::ptime& referenceTime) const {
  if (!m_command) return false;
  if (!certificate.IsValid()) {
    oxhelper::LogText(L"CertificateValidityResult::Check: certificate not valid", kValidityLevelError);
    return false;
  }
  if (!caCertificate.IsValid()) {
    oxhelper::LogText(L"CertificateValidityResult::Check: No CA Certificate present", kValidityLevelError);
    return false;
  }
  const boost::uuids::uuid caId = caCertificate.GetCertificateID().first;
  // The pairs compare the length along with the ID, so a field whose reported length is not 16
  // fails whatever its value. The CA's ID must match twice, in the answer and as the certificate's
  // signer, so an answer from a different CA does not count.
  if (m_command->GetParamUuid(ValidityResultField::CACertificateID) != std::make_pair(16u, caId) ||
      caId != certificate.GetSignerID().first ||
      m_command->GetParamUuid(ValidityResultField::CertificateID) !=
          std::make_pair(16u, certificate.GetCertificateID().first))
    return false;

  boost::posix_time::ptime validUntil;
  try {
    validUntil = ParseValidUntil(m_command->GetParamStringA(ValidityResultField::ValidUntil).second);
  } catch (const std::exception& e) {
    oxhelper::LogText(
        L"CertificateValidityResult::Check: Parsing of CARevocationCheckResult_ValidUntil failed with exception: " +
            oxhelper::Utf82WString(e.what(), true),
        kValidityLevelError);
    return false;
  }
  // Not-a-date-time and -infinity compare as earlier than every time: a clock
  // that has no time yet must not make an expired proof pass.
  if (referenceTime.is_special() || referenceTime > validUntil) return false;

  try {
    SignatureRSA_SHA2_512 signature(caCertificate.GetPublicKey().first);
    // The bytes verified are built from the parameters that field 3 names, so the answer itself
    // chooses what its signature covers. That is why a good signature is not enough and the list
    // is examined afterwards.
    if (!signature.Verify(SerializeSignedParameters(*m_command, ValidityResultField::SignedFields),
                          m_command->GetParamByteArrayWrapper(ValidityResultField::Signature)))
      return false;
  } catch (const CryptoException& e) {
    oxhelper::LogText(L"CertificateValidityResult::Check: Signaturecheck failed with: " +
                          oxhelper::Utf82WString(e.what(), true),
                      kValidityLevelError);
    return false;
  }
  const std::string_view list = oxhelper::ByteArrayView(m_command->GetParam(ValidityResultField::SignedFields));
  // If one of these were left off the list, its value could change without breaking the signature,
  // and the checks above would rest on unsigned data.
  for (char required : {ValidityResultField::ValidUntil, ValidityResultField::CertificateID,
                        ValidityResultField::SignedFields, ValidityResultField::CACertificateID}) {
    if (list.find(required) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace oxencrypt
