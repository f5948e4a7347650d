#pragma once
// Secrets the partner proves it knows are compared in constant time.

#include "core/runtime/CByteArrayWrapper.h"

namespace oxauthentication {

// Whether MD5 over `first` followed by `second` equals `expected`.
bool VerifyTokenDigest(const oxhelper::CByteArrayWrapper& first, const oxhelper::CByteArrayWrapper& second,
                       const oxhelper::CByteArrayWrapper& expected);

// Equal length and bytes; the time taken does not depend on where the bytes differ.
bool ConstantTimeEqual(const oxhelper::CByteArrayWrapper& a, const oxhelper::CByteArrayWrapper& b);

}  // namespace oxauthentication
