#include "platform/GraphicsContext.h"

#include <gtest/gtest.h>

#include <vector>

namespace oxtest::graphics_context_bitmap_test {

using namespace oxplatform;

TEST(GraphicsContextBitmapTest, FilledRectanglesLandInTheCallersMemoryInItsByteOrder) {
  struct Case {
    const char* name;
    std::uint32_t byteOrder;
    std::vector<std::uint8_t> pixel;
  };
  const std::vector<Case> cases = {
      {"little endian", BitmapInfo::kByteOrder32Little, {0x33, 0x66, 0xFF, 0xFF}},
      {"default (big endian)", 0, {0xFF, 0xFF, 0x66, 0x33}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows padded to 12 bytes: the padding stays untouched.
    std::vector<std::uint8_t> memory(12 * 2, 0xAB);
    GraphicsContext* context = GraphicsContext::CreateBitmap(
        {memory.data(), 2, 2, 8, 12, CreateDeviceRGBColorSpace(), BitmapInfo::kAlphaNoneSkipFirst | c.byteOrder});
    ASSERT_NE(context, nullptr);
    context->setFillColor(MakeColor(1, 0.4, 0.2, 1));
    context->fillRect({1, -5, 100, 100});
    EXPECT_EQ(std::vector<std::uint8_t>(memory.begin(), memory.begin() + 4), std::vector<std::uint8_t>(4, 0xAB));
    EXPECT_EQ(std::vector<std::uint8_t>(memory.begin() + 4, memory.begin() + 8), c.pixel);
    EXPECT_EQ(std::vector<std::uint8_t>(memory.begin() + 16, memory.begin() + 20), c.pixel);
    EXPECT_EQ(memory[8], 0xAB);
    EXPECT_EQ(memory[23], 0xAB);
    ContextRelease(context);
  }
}

TEST(GraphicsContextBitmapTest, LayoutsThePlatformCannotDrawAreRefused) {
  std::uint8_t memory[64] = {};
  const auto rgb = CreateDeviceRGBColorSpace();
  const std::uint32_t info = BitmapInfo::kAlphaNoneSkipFirst | BitmapInfo::kByteOrder32Little;
  const std::vector<BitmapLayout> refused = {
      {nullptr, 2, 2, 8, 8, rgb, info},  // no memory
      {memory, 2, 2, 8, 8, nullptr, info},  // no colour space
      {memory, 2, 2, 16, 8, rgb, info},     // 16-bit components
      {memory, 3, 2, 8, 8, rgb, info},      // rows too short
      {memory, 2, 2, 8, 8, rgb, 1},         // alpha kept
      {memory, 2, 2, 8, 8, rgb, BitmapInfo::kAlphaLast},
      {memory, 0, 2, 8, 8, rgb, info},      // no pixels
  };
  for (const BitmapLayout& layout : refused) EXPECT_EQ(GraphicsContext::CreateBitmap(layout), nullptr);
  // A recording context has no bitmap and draws into no memory.
  GraphicsContext* recording = GraphicsContext::Create();
  EXPECT_EQ(recording->bitmap().data, nullptr);
  ContextRelease(recording);
}

// Alpha skipped last: R G B x in memory for big endian, x B G R for little.
// A picture in pixels is drawn scaled (nearest pixel) into its rectangle,
// and recorded; the bitmap reads back as a picture in pixels.
TEST(GraphicsContextBitmapTest, PicturesAreDrawnScaledIntoSkipLastBitmaps) {
  // Four by two: the left half red, the right half blue.
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const std::vector<std::uint8_t> pixel = x < 2 ? std::vector<std::uint8_t>{255, 0, 0, 255}
                                                    : std::vector<std::uint8_t>{0, 0, 255, 255};
      rgba.insert(rgba.end(), pixel.begin(), pixel.end());
    }
  }
  const ImageRef picture = Image::imageWithPixels(4, 2, rgba, BitmapInfo::kAlphaNone, 1, "picture");
  ASSERT_NE(picture, nullptr);
  struct Case {
    const char* name;
    std::uint32_t byteOrder;
    std::vector<std::uint8_t> red, blue;
  };
  const std::vector<Case> cases = {
      {"default (big endian)", 0, {255, 0, 0, 255}, {0, 0, 255, 255}},
      {"little endian", BitmapInfo::kByteOrder32Little, {255, 0, 0, 255}, {255, 255, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> memory(2 * 4, 0);
    GraphicsContext* context = GraphicsContext::CreateBitmap(
        {memory.data(), 2, 1, 8, 8, CreateDeviceRGBColorSpace(), BitmapInfo::kAlphaNoneSkipLast | c.byteOrder});
    ASSERT_NE(context, nullptr);
    context->drawImage({0, 0, 2, 1}, picture);
    EXPECT_EQ(std::vector<std::uint8_t>(memory.begin(), memory.begin() + 4), c.red);
    EXPECT_EQ(std::vector<std::uint8_t>(memory.begin() + 4, memory.end()), c.blue);
    EXPECT_EQ(context->Describe(), "image \"picture\" " + oxplatform::Describe(Rect{0, 0, 2, 1}) + "\n");
    const ImageRef back = context->CreateImage();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->pixels(), (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));
    context->setFillColor(MakeColor(0, 1, 0, 1));
    context->fillRect({1, 0, 1, 1});
    EXPECT_EQ(context->CreateImage()->pixels(), (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255}));
    ContextRelease(context);
  }
  // A half-transparent picture blends over what is there.
  const ImageRef veil = Image::imageWithPixels(1, 1, {255, 255, 255, 128}, BitmapInfo::kAlphaLast);
  std::vector<std::uint8_t> memory(4, 0);
  GraphicsContext* context = GraphicsContext::CreateBitmap(
      {memory.data(), 1, 1, 8, 4, CreateDeviceRGBColorSpace(), BitmapInfo::kAlphaNoneSkipLast});
  context->drawImage({0, 0, 1, 1}, veil);
  EXPECT_EQ(memory, (std::vector<std::uint8_t>{128, 128, 128, 255}));
  ContextRelease(context);
}

}  // namespace oxtest::graphics_context_bitmap_test
