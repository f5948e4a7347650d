/*
 * Selects one of two root certificates and returns a copy of a function-local static.
 */
#include "encryption/certificates/BuiltInRootCertificates.h"

namespace oxencrypt {

Certificate GetBuiltInRootCertificate(int kind) {
  if (kind == kBuiltInRootTest) {
    // Declared inside the branch, so asking only for the production root never parses this one.
    static const Certificate test(oxhelper::CByteArrayWrapper(detail::kBuiltInTestRoot, detail::kBuiltInRootSize));
    return test;
  }
  static const Certificate production(
      oxhelper::CByteArrayWrapper(detail::kBuiltInProductionRoot, detail::kBuiltInRootSize));
  return production;
}

Certificate GetBuiltInCACertificate(bool useTestMasterKeys) {
  return GetBuiltInRootCertificate(useTestMasterKeys ? kBuiltInRootTest : kBuiltInRootProduction);
}

}  // namespace oxencrypt
