#pragma once
// The private keys of the test PKI, in the stored key form (private part
// included). Made once by tests/peers/tools/MakeRootCertificates.cpp together
// with the built-in test root; they exist only here, never in the product.

#include "core/runtime/CByteArrayWrapper.h"

#include <cstddef>

namespace oxtest::keys {

// The key of the built-in test root certificate.
oxhelper::CByteArrayWrapper TestRootPrivateKey();
// The key of the test CA (whose certificate the test root signs).
oxhelper::CByteArrayWrapper TestCAPrivateKey();
// Keys for machine certificates; index below TestMachineKeyCount().
std::size_t TestMachineKeyCount();
oxhelper::CByteArrayWrapper TestMachinePrivateKey(std::size_t index);

}  // namespace oxtest::keys
