/*
 * Adapts a callback that takes ownership of its bytes to a slot whose pieces are borrowed.
 */
#include "http/AssignWrappedCallback.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace oxhttp {

HttpRequestCallbacks::BodyChunk WrapAsyncCallback(WrappedBodyChunk callback) {
  return [callback = std::move(callback)](const std::uint8_t* data, std::size_t length) {
    // Not value-initialised: every byte is written just below.
    std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[length]);
    // memcpy needs valid pointers even for zero bytes.
    if (length > 0) std::memcpy(bytes.get(), data, length);
    callback(length, std::move(bytes));
  };
}

void AssignWrappedCallback(HttpRequestCallbacks::BodyChunk& slot, WrappedBodyChunk callback) {
  // Wrapping an empty callback would fill the slot with a function that throws when called.
  if (!callback) {
    slot = nullptr;
    return;
  }
  slot = WrapAsyncCallback(std::move(callback));
}

}  // namespace oxhttp
