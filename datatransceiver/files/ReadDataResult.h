#pragma once
// What a data source answers to a read.
#include <cstdint>

namespace oxdatatransceiver {

enum class ReadDataResult : std::int32_t {
  kFailed = 0,
  // The source refused the read (nothing to read from, a read error): the
  // item fails, the transfer goes on.
  kRefused = 1,
  // Data was read; fewer bytes than asked for end the item.
  kRead = 2,
};

}  // namespace oxdatatransceiver
