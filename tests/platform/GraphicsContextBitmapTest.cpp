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
      {memory, 0, 2, 8, 8, rgb, info},      // no pixels
  };
  for (const BitmapLayout& layout : refused) EXPECT_EQ(GraphicsContext::CreateBitmap(layout), nullptr);
  // A recording context has no bitmap and draws into no memory.
  GraphicsContext* recording = GraphicsContext::Create();
  EXPECT_EQ(recording->bitmap().data, nullptr);
  ContextRelease(recording);
}

}  // namespace oxtest::graphics_context_bitmap_test
