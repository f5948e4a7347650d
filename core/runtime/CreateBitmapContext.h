#pragma once
// A bitmap context over a screen grabber's capture buffer: device RGB, 8 bits
// per component, width x 4 bytes per row, the alpha byte skipped first and the
// 32-bit pixels little-endian. The caller releases the context
// (oxplatform::ContextRelease) and keeps the buffer alive as long as it.

#include <cstdint>

#include "platform/GraphicsContext.h"

namespace oxhelper {

class ICaptureBuffer {
 public:
  virtual ~ICaptureBuffer() = default;
  virtual std::uint8_t* GetPixels() = 0;
  virtual std::uint32_t GetWidth() const = 0;
  virtual std::uint32_t GetHeight() const = 0;
};

// Null when the buffer has no memory or no pixels.
oxplatform::GraphicsContext* CreateBitmapContext(ICaptureBuffer& buffer);

}  // namespace oxhelper
