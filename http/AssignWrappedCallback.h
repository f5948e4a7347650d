#pragma once
// A body-piece function for callers that pass the bytes on: each piece is
// copied into a new shared array first, so that the caller may keep it after
// the call (the request's own buffer is not referenced any more).

#include "http/HttpRequestCallbacks.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace oxhttp {

using WrappedBodyChunk = std::function<void(std::size_t length, std::shared_ptr<std::uint8_t[]> bytes)>;

// A function that copies every piece and hands (length, copy) to `callback`;
// a piece of length 0 comes as length 0 with an array of no bytes.
HttpRequestCallbacks::BodyChunk WrapAsyncCallback(WrappedBodyChunk callback);
// The slot gets WrapAsyncCallback(callback); an empty callback clears it.
void AssignWrappedCallback(HttpRequestCallbacks::BodyChunk& slot, WrappedBodyChunk callback);

}  // namespace oxhttp
