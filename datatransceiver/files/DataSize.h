#pragma once
// The transfer engine's size types: a byte count of a transfer or a file, a
// byte count of one chunk, and the bytes of a chunk.
#include <cstdint>

#include "core/runtime/ByteArrayTuple.h"

namespace oxdatatransceiver {

using DataSize = std::uint64_t;
using ChunkSize = std::uint32_t;
// A chunk's bytes as the engine passes them on without copying: (capacity,
// shared buffer). A source writes at most the capacity into it, a sink reads
// at most the capacity from it.
using ByteArrayPtr = oxhelper::ByteArrayTuple;

}  // namespace oxdatatransceiver
