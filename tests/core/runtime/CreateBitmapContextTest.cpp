/*
 * Draws through a bitmap context made over a small pixel buffer and reads the bytes back from that
 * buffer. Both use the same memory, so the buffer has to outlive the context, which the caller
 * ends with ContextRelease.
 */
#include "core/runtime/CreateBitmapContext.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/HexText.h"

namespace oxtest::create_bitmap_context_test {

class Buffer : public oxhelper::ICaptureBuffer {
 public:
  Buffer(std::uint32_t width, std::uint32_t height) : width_(width), height_(height), pixels_(width * height * 4, 0) {}
  // An empty vector's data() may be non-null, so a buffer of no pixels reports null explicitly.
  std::uint8_t* GetPixels() override { return pixels_.empty() ? nullptr : pixels_.data(); }
  std::uint32_t GetWidth() const override { return width_; }
  std::uint32_t GetHeight() const override { return height_; }
  std::string Pixel(std::uint32_t x, std::uint32_t y) const {
    // Rows follow each other without padding: in a buffer 4 wide, pixel (1, 2) starts at byte (2 *
    // 4 + 1) * 4 = 36.
    const std::uint8_t* p = pixels_.data() + (y * width_ + x) * 4;
    return HexText(oxhelper::MakeByteArrayTuple(p, 4));
  }

 private:
  std::uint32_t width_, height_;
  std::vector<std::uint8_t> pixels_;
};

TEST(CreateBitmapContextTest, TheContextDrawsIntoTheBufferAsLittleEndianXrgb) {
  Buffer buffer(4, 3);
  oxplatform::GraphicsContext* context = oxhelper::CreateBitmapContext(buffer);
  ASSERT_NE(context, nullptr);
  const auto& layout = context->bitmap();
  EXPECT_EQ(layout.data, buffer.GetPixels());
  EXPECT_EQ(layout.width, 4u);
  EXPECT_EQ(layout.height, 3u);
  EXPECT_EQ(layout.bitsPerComponent, 8u);
  EXPECT_EQ(layout.bytesPerRow, 16u);
  ASSERT_NE(layout.colorSpace, nullptr);
  EXPECT_EQ(layout.colorSpace->name, "DeviceRGB");
  EXPECT_EQ(layout.bitmapInfo, 6u | 0x2000u);
  // The colour space is the context's own: the call released its reference.
  EXPECT_EQ(layout.colorSpace.use_count(), 1);
  context->setFillColor(oxplatform::MakeColor(1, 0.5, 0, 1));
  context->translateCTM(1, 1);
  // Moved by (1, 1), the rectangle covers row 1 from x = 1 on, and only x = 1 to 3 exist.
  context->fillRect({0, 0, 10, 1});  // clipped to the bitmap
  EXPECT_EQ(buffer.Pixel(0, 1), "00000000");
  // Blue 00, green 80 (half of 255, rounded up), red ff, then the X byte ff.
  EXPECT_EQ(buffer.Pixel(1, 1), "0080ffff");
  EXPECT_EQ(buffer.Pixel(3, 1), "0080ffff");
  EXPECT_EQ(buffer.Pixel(1, 2), "00000000");
  EXPECT_EQ(context->operations().size(), 1u);
  oxplatform::ContextRelease(context);
}

TEST(CreateBitmapContextTest, ABufferWithoutPixelsGivesNoContext) {
  Buffer empty(0, 0);
  EXPECT_EQ(oxhelper::CreateBitmapContext(empty), nullptr);
  std::uint8_t byte = 0;
  // Two pixels of 4 bytes need 8 bytes a row, but the layout offers 4.
  oxplatform::BitmapLayout layout{&byte, 2, 1, 8, 4, oxplatform::CreateDeviceRGBColorSpace(), 6};
  EXPECT_EQ(oxplatform::GraphicsContext::CreateBitmap(layout), nullptr);  // rows too short
}

}  // namespace oxtest::create_bitmap_context_test
