#pragma once
// The answer records of the key requests to the master.

#include <cstdint>
#include <vector>

namespace oxnetwork {

// Status 1 key received, 2 other answer, 3 failed; the key is empty unless 1.
struct GetPublicKeyResponse {
  std::int32_t status = 3;
  std::vector<std::uint8_t> key;
};
struct GetSignatureKeyResponse {
  std::int32_t status = 3;
  std::vector<std::uint8_t> key;
};

// Status 1 uploaded, 2 the key could not be exported, 3 failed or other answer.
struct SetPublicKeyResponse {
  std::int32_t status = 3;
};
struct SetSignatureKeyResponse {
  std::int32_t status = 3;
};

}  // namespace oxnetwork
