#include "core/runtime/CreateBitmapContext.h"

namespace oxhelper {

oxplatform::GraphicsContext* CreateBitmapContext(ICaptureBuffer& buffer) {
  oxplatform::BitmapLayout layout;
  layout.data = buffer.GetPixels();
  layout.width = buffer.GetWidth();
  layout.height = buffer.GetHeight();
  layout.bitsPerComponent = 8;
  layout.bytesPerRow = layout.width * 4;
  // The context keeps its own reference; ours goes when the call returns.
  layout.colorSpace = oxplatform::CreateDeviceRGBColorSpace();
  layout.bitmapInfo = oxplatform::BitmapInfo::kAlphaNoneSkipFirst | oxplatform::BitmapInfo::kByteOrder32Little;
  return oxplatform::GraphicsContext::CreateBitmap(layout);
}

}  // namespace oxhelper
