/*
 * Draws through transformations into a small bitmap and reads the pixels back as rows of letters,
 * so that an expectation looks like the picture. A context also records its operations in
 * transformed coordinates, and some tests read those instead. The last test leaves drawing aside
 * and checks the stack of current contexts that each thread has. Contexts are released by hand
 * with ContextRelease.
 */
#include "platform/GraphicsContext.h"
#include "platform/PngCodec.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::graphics_context_transform_test {

using namespace oxplatform;

// A 4 x 3 little-endian XRGB bitmap (blue first in memory) and its rows as
// letters: '.' untouched (0xAB), 'r' red, 'g' green, '0' cleared.
struct Bitmap {
  // The context draws straight into memory, so the vector must keep its size while the context
  // lives. A Bitmap must not be copied either, as both copies would release the one context.
  explicit Bitmap(bool bottomLeft = false) : memory(4 * 3 * 4, 0xAB) {
    BitmapLayout layout;
    layout.data = memory.data();
    layout.width = 4;
    layout.height = 3;
    layout.bitsPerComponent = 8;
    layout.bytesPerRow = 16;
    layout.colorSpace = CreateDeviceRGBColorSpace();
    layout.bitmapInfo = BitmapInfo::kByteOrder32Little | BitmapInfo::kAlphaNoneSkipFirst;
    layout.originAtBottomLeft = bottomLeft;
    context = GraphicsContext::CreateBitmap(layout);
  }
  ~Bitmap() { ContextRelease(context); }
  std::string Rows() const {
    std::string rows;
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) {
        const std::uint8_t* p = memory.data() + (y * 4 + x) * 4;
        // The bytes of a pixel are blue, green, red and the skipped one. Clearing has to zero the
        // skipped byte too, so '0' asks for all four.
        if (p[0] == 0xAB) {
          rows += '.';
        } else if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) {
          rows += '0';
        } else if (p[2] == 255 && p[1] == 0) {
          rows += 'r';
        } else if (p[1] == 255 && p[2] == 0) {
          rows += 'g';
        } else {
          rows += '?';
        }
      }
      rows += y < 2 ? "|" : "";
    }
    return rows;
  }
  void Fill(Rect rect, bool red = true) {
    context->setFillColor(red ? MakeColor(1, 0, 0, 1) : MakeColor(0, 1, 0, 1));
    context->fillRect(rect);
  }
  std::vector<std::uint8_t> memory;
  GraphicsContext* context;
};

TEST(GraphicsContextTransformTest, ScaleFlipAndRotationMoveWhatIsFilled) {
  {
    Bitmap b;
    b.context->scaleCTM(2, 1);
    b.Fill({0, 0, 1, 1});
    EXPECT_EQ(b.Rows(), "rr..|....|....");
    EXPECT_EQ(b.context->operations().back().rect, (Rect{0, 0, 2, 1}));
  }
  {
    Bitmap b;
    // The call made last applies first: y is negated, then moved by 3, so y' = 3 - y and the band
    // from 0 to 1 lands on 2 to 3, the bottom row.
    b.context->translateCTM(0, 3);
    b.context->scaleCTM(1, -1);
    b.Fill({0, 0, 4, 1});
    EXPECT_EQ(b.Rows(), "....|....|rrrr");
  }
  {
    // A quarter turn about the origin, then moved into view: x' = 3 - y, y' = x.
    Bitmap b;
    b.context->translateCTM(3, 0);
    b.context->concatCTM({std::cos(M_PI / 2), std::sin(M_PI / 2), -std::sin(M_PI / 2), std::cos(M_PI / 2), 0, 0});
    // x from 0 to 2 becomes rows 0 and 1, and y from 0 to 1 becomes column 2. The computed cosine
    // is about 6e-17 rather than 0, so the fill must bear a tiny rounding error.
    b.Fill({0, 0, 2, 1});
    EXPECT_EQ(b.Rows(), "..r.|..r.|....");
  }
  {
    Bitmap b;
    b.context->saveGState();
    b.context->scaleCTM(4, 4);
    // Were the scale still in force, the fill would start at x = 12, outside the bitmap.
    b.context->restoreGState();
    b.Fill({3, 2, 1, 1}, false);
    EXPECT_EQ(b.Rows(), "....|....|...g");
  }
}

// A path added under a transformation keeps every element, each moved: an
// oval too, filling the rectangle's box (the oval was dropped once).
TEST(GraphicsContextTransformTest, APathAddedUnderATransformationKeepsItsOvalsAndRectangles) {
  Bitmap b;
  b.context->translateCTM(1, 0);
  // Together x' = 2x + 1, so the span from 0 to 1 becomes 1 to 3: origin 1, width 2. Heights and y
  // stay as they are.
  b.context->scaleCTM(2, 1);
  Path path;
  path.addOval({0, 0, 1, 1});
  path.addRect({0, 2, 1, 1});
  b.context->addPath(path);
  b.context->fillPath();
  const Path& filled = b.context->operations().back().path;
  ASSERT_EQ(filled.elements().size(), 2u);
  EXPECT_EQ(filled.elements()[0].kind, Path::ElementKind::Oval);
  EXPECT_EQ(filled.elements()[0].rect, (Rect{1, 0, 2, 1}));
  EXPECT_EQ(filled.elements()[1].kind, Path::ElementKind::Rect);
  EXPECT_EQ(filled.elements()[1].rect, (Rect{1, 2, 2, 1}));
}

// A bitmap with its origin at the bottom left has y upwards: the first row
// in memory is the top of the picture; a flip makes it read top-down again.
TEST(GraphicsContextTransformTest, ABottomLeftOriginCountsRowsUpwards) {
  Bitmap b(true);
  b.Fill({0, 0, 1, 1});
  EXPECT_EQ(b.Rows(), "....|....|r...");
  b.context->translateCTM(0, 3);
  // y' = 3 - y takes the band from 0 to 1 up to 2 to 3, which is the first row in memory here.
  b.context->scaleCTM(1, -1);
  b.Fill({3, 0, 1, 1}, false);
  EXPECT_EQ(b.Rows(), "...g|....|r...");
}

TEST(GraphicsContextTransformTest, ClearingZeroesEveryByteOfTheRectangle) {
  Bitmap b;
  b.Fill({0, 0, 4, 3});
  // The rectangle reaches down to y = 6 and is clipped to the bitmap, leaving rows 1 and 2 of
  // columns 1 and 2.
  b.context->clearRect({1, 1, 2, 5});
  EXPECT_EQ(b.Rows(), "rrrr|r00r|r00r");
  GraphicsContext* recording = GraphicsContext::Create();
  // With no bitmap there is nothing to zero, but the operation is still recorded.
  recording->clearRect({0, 0, 1, 1});
  EXPECT_EQ(recording->operations().size(), 1u);
  ContextRelease(recording);
}

TEST(GraphicsContextTransformTest, ImagesFollowTheTransformation) {
  Bitmap b;
  const ImageRef picture = Image::imageWithPixels(2, 1, {255, 0, 0, 255, 0, 255, 0, 255}, BitmapInfo::kAlphaNone);
  b.context->translateCTM(0, 3);
  b.context->scaleCTM(1, -1);
  // Each of the two pixels covers two columns, and the flip moves y from 0 to 2 onto rows 1 and 2.
  // The picture is one pixel high, so this does not show which way up it is drawn.
  b.context->drawImage({0, 0, 4, 2}, picture);
  EXPECT_EQ(b.Rows(), "....|rrgg|rrgg");
}

// A bundle's image (a PNG file without pixels of its own) is decoded when a
// bitmap draws it.
TEST(GraphicsContextTransformTest, FileImagesAreDecodedWhenABitmapDrawsThem) {
  std::vector<std::uint8_t> png;
  std::string error;
  const std::uint8_t rgba[] = {255, 0, 0, 255, 0, 255, 0, 255};
  ASSERT_TRUE(PngCodec::Encode(rgba, 2, 1, false, png, error)) << error;
  // The process id keeps test programs running side by side from sharing the file.
  const auto path = std::filesystem::temp_directory_path() / ("ox-gc-file-image-" + std::to_string(::getpid()) + ".png");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  const ImageRef file = Image::imageWithContentsOfFile(path);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->hasPixels());
  Bitmap b;
  b.context->drawImage({0, 0, 4, 1}, file);
  b.context->drawImage({0, 1, 4, 1}, file);
  EXPECT_EQ(b.Rows(), "rrgg|rrgg|....");
  std::filesystem::remove(path);
  // With the file gone the same image draws nothing and leaves the memory untouched, although it
  // was decoded before.
  Bitmap none;
  none.context->drawImage({0, 0, 4, 1}, file);
  EXPECT_EQ(none.Rows(), "....|....|....");
}

TEST(GraphicsContextTransformTest, EachThreadHasItsOwnCurrentContext) {
  GraphicsContext* mine = GraphicsContext::Create();
  GraphicsContext* other = GraphicsContext::Create();
  EXPECT_EQ(CurrentContext(), nullptr);
  PushCurrentContext(mine);
  // Starts as mine, so that the null expected below can only have been stored by the thread.
  GraphicsContext* seen = mine;
  std::thread([&] {
    seen = CurrentContext();
    PushCurrentContext(other);
    PopCurrentContext();
  }).join();
  EXPECT_EQ(seen, nullptr);
  PushCurrentContext(other);
  EXPECT_EQ(CurrentContext(), other);
  PopCurrentContext();
  EXPECT_EQ(CurrentContext(), mine);
  PopCurrentContext();
  // One pop more than there were pushes: popping with nothing left is allowed.
  PopCurrentContext();
  EXPECT_EQ(CurrentContext(), nullptr);
  ContextRelease(mine);
  ContextRelease(other);
}

}  // namespace oxtest::graphics_context_transform_test
