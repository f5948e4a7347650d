// Validity results (revocation-check answers) from the certificate service or a
// peer, checked against the built-in test root as both certificate and CA, at
// a fixed time and at the special times; and the time text on its own.
#include "FuzzSupport.h"
#include "encryption/certificates/BuiltInRootCertificates.h"
#include "encryption/certificates/CertificateValidityResult.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace oxfuzz::certificate_validity_result_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  static const oxencrypt::Certificate root = oxencrypt::GetBuiltInRootCertificate(oxencrypt::kBuiltInRootTest);
  (void)quiet;

  const oxencrypt::CertificateValidityResult result(oxhelper::CByteArrayWrapper(data, size));
  using boost::posix_time::ptime;
  for (const ptime& at : {ptime(boost::gregorian::date(2029, 6, 1)), ptime(boost::posix_time::not_a_date_time),
                          ptime(boost::posix_time::neg_infin)}) {
    result.Check(root, root, at);
  }
  result.Check(oxencrypt::Certificate(), root, ptime(boost::gregorian::date(2029, 6, 1)));

  try {
    oxencrypt::CertificateValidityResult::ParseValidUntil(
        std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
  }
  return 0;
}

}  // namespace oxfuzz::certificate_validity_result_fuzz
