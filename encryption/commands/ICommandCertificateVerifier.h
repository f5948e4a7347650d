#pragma once
// Checks a machine certificate and its validity proof, both taken from a
// command, against the CA certificate.

#include "core/commands/BCommand.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>

namespace oxencrypt {

class ICommandCertificateVerifier {
 public:
  virtual ~ICommandCertificateVerifier() = default;
  // True when parameter certificateParam holds a machine certificate signed by
  // the CA with its required fields signed, and parameter proofParam a validity
  // result of the CA for it that reaches referenceTime. False after a level-300
  // line otherwise; never throws.
  virtual bool VerifyMachineCertificate(const oxhelper::BCommand& command, std::uint8_t certificateParam,
                                        std::uint8_t proofParam, const boost::posix_time::ptime& referenceTime) = 0;
};

}  // namespace oxencrypt
