#pragma once
// Who gets the result of a screenshot search: the PNG (empty on failure),
// its width and height in points (-1 on failure) and the photo library's
// error code (0 on success, -3311 when the user denied access). Called on
// the thread the photo library searches on.

#include <cstdint>

#include "core/runtime/ByteArrayTuple.h"

namespace oxremotesupport {

class IReceiveScreenshotFromSystem {
 public:
  virtual ~IReceiveScreenshotFromSystem() = default;
  virtual void ReceivedScreenshot(const oxhelper::ByteArrayTuple& image, std::int32_t width, std::int32_t height,
                                  long error) = 0;
};

}  // namespace oxremotesupport
