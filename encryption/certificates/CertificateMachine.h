#pragma once
// The view of a device's certificate (type 2): its Wendrake ID and provider IDs.

#include "encryption/certificates/Certificate.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace oxencrypt {

class CertificateMachine : public Certificate {
 public:
  // Invalid.
  CertificateMachine() = default;
  // As the base; a valid certificate of another type than 2 becomes invalid.
  explicit CertificateMachine(const oxhelper::ByteArrayTuple& bytes);
  explicit CertificateMachine(const oxhelper::CByteArrayWrapper& bytes);
  explicit CertificateMachine(const Certificate& certificate);

  // The base text, then " No Machine Data" when invalid, else the Wendrake
  // ID and the provider IDs.
  std::wstring ToString() const override;

  // Field 4 (0 unless exactly 4 bytes) and whether it is signed.
  std::pair<std::uint32_t, bool> GetWendrakeID() const;
  // Field 5 as uint32 values (a remainder of 1 to 3 bytes is ignored) and
  // whether it is signed.
  std::pair<std::vector<std::uint32_t>, bool> GetProviderIDs() const;

 private:
  void DropUnlessMachine();
};

}  // namespace oxencrypt
