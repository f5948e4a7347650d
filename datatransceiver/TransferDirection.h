#pragma once
// Which way a transfer moves its data, as its progress records it.

#include <cstdint>

namespace oxdatatransceiver {

enum class TransferDirection : std::int32_t {
  Sending = 1,
  Receiving = 2,
};

}  // namespace oxdatatransceiver
