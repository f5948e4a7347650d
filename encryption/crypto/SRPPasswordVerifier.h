#pragma once
// A stored SRP password verifier: the verifier bytes and the salt they were made with.

#include "core/runtime/CByteArrayWrapper.h"

namespace oxauthentication {

struct SRPPasswordVerifier {
  oxhelper::CByteArrayWrapper verifier;
  oxhelper::CByteArrayWrapper salt;

  // Both parts present.
  bool IsValid() const { return !verifier.IsEmpty() && !salt.IsEmpty(); }
};

}  // namespace oxauthentication
