/*
 * Builds immutable images from PNG files, from raw RGBA rows or from a bare size. For a file only
 * the header is read: it gives the pixel size, and the file name gives the scale that turns pixels
 * into points, so such an image carries a path but no pixel rows. Images made from rows hold them
 * behind a shared pointer, so the copies made to change a name or the caps share one pixel buffer.
 * Each factory fills in a fresh object and hands it out as a pointer to const.
 */
#include "platform/Image.h"

#include "platform/Bundle.h"
#include "platform/PngCodec.h"

#include <array>
#include <cstdint>
#include <fstream>

namespace oxplatform {
namespace {

// Width and height from a PNG's header chunk (signature, then IHDR).
bool ReadPngSize(const std::filesystem::path& path, uint32_t& width, uint32_t& height) {
  // The 24 bytes are the 8-byte signature, a 4-byte chunk length, the chunk type at 12, the width
  // at 16 and the height at 20. Nothing after them is read, so damaged picture data goes unnoticed
  // here.
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 24> head{};
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return false;
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (size_t i = 0; i < 8; ++i) {
    if (head[i] != kSignature[i]) return false;
  }
  if (head[12] != 'I' || head[13] != 'H' || head[14] != 'D' || head[15] != 'R') return false;
  const auto big = [&](size_t at) {
    // The most significant byte comes first: 00 00 01 40 gives 320. Widening each byte before the
    // shift keeps the top one out of a signed int's sign bit.
    return (uint32_t(head[at]) << 24) | (uint32_t(head[at + 1]) << 16) | (uint32_t(head[at + 2]) << 8) |
           uint32_t(head[at + 3]);
  };
  width = big(16);
  height = big(20);
  return width > 0 && height > 0;
}

double ScaleOfName(const std::string& stem) {
  // Something must stand before the suffix: "icon@2x" has scale 2, while a stem that is just "@2x"
  // has scale 1.
  if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, "@2x") == 0) return 2;
  if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, "@3x") == 0) return 3;
  return 1;
}

}  // namespace

ImageRef Image::imageNamed(const std::string& name) {
  if (name.empty()) return nullptr;
  const auto bundle = Bundle::mainBundle();
  // The name is tried as given first, so one that already has its extension is found before "png"
  // is added.
  std::filesystem::path path = bundle->pathForResource(name, "");
  if (path.empty()) path = bundle->pathForResource(name, "png");
  if (path.empty()) return nullptr;
  auto image = imageWithContentsOfFile(path);
  if (!image) return nullptr;
  // The loaded image is const and named after its file, so a copy takes the requested name.
  auto named = std::make_shared<Image>(*image);
  named->name_ = name;
  return named;
}

ImageRef Image::imageWithContentsOfFile(const std::filesystem::path& path) {
  uint32_t width = 0, height = 0;
  if (!ReadPngSize(path, width, height)) return nullptr;
  auto image = std::make_shared<Image>();
  image->name_ = path.filename().string();
  image->path_ = path;
  image->scale_ = ScaleOfName(path.stem().string());
  image->size_ = Size{width / image->scale_, height / image->scale_};
  return image;
}

ImageRef Image::imageWithSize(Size size, const std::string& name) {
  auto image = std::make_shared<Image>();
  image->name_ = name;
  image->size_ = size;
  return image;
}

ImageRef Image::imageWithPixels(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba,
                                std::uint32_t alphaInfo, double scale, const std::string& name) {
  // Together the two tests demand exactly width x height x 4 bytes without a product that could
  // overflow. For 2 x 3 pixels, 24 bytes pass; 25 still divide down to 3 rows but leave a
  // remainder of 1 and fail. Writing !(scale > 0) also turns away NaN.
  if (width == 0 || height == 0 || !(scale > 0) || rgba.size() / 4 / width != height || rgba.size() % (4ull * width)) {
    return nullptr;
  }
  auto image = std::make_shared<Image>();
  image->name_ = name;
  image->scale_ = scale;
  image->size_ = Size{width / scale, height / scale};
  image->pixelWidth_ = width;
  image->pixelHeight_ = height;
  image->alphaInfo_ = alphaInfo;
  image->pixels_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba));
  return image;
}

const std::vector<std::uint8_t>& Image::pixels() const {
  // A static empty vector lets the method return a reference even when there are no pixels.
  static const std::vector<std::uint8_t> kNone;
  return pixels_ ? *pixels_ : kNone;
}

std::vector<std::uint8_t> Image::pngRepresentation() const {
  std::vector<std::uint8_t> png;
  std::string error;
  if (!pixels_) return png;
  // Alpha kinds 0, 5 and 6 have none.
  const bool withAlpha = alphaInfo_ != 0 && alphaInfo_ != 5 && alphaInfo_ != 6;
  // A failed encoding must not leave partial output behind, because callers see failure only as an
  // empty result; the error text is dropped.
  if (!PngCodec::Encode(pixels_->data(), pixelWidth_, pixelHeight_, withAlpha, png, error)) png.clear();
  return png;
}

ImageRef Image::stretchableImageWithLeftCapWidth(double leftCapWidth, double topCapHeight) const {
  auto image = std::make_shared<Image>(*this);
  image->leftCapWidth_ = leftCapWidth;
  image->topCapHeight_ = topCapHeight;
  // The one-point middle fixes the far caps: a width of 21 with a left cap of 10 leaves 21 - 10 -
  // 1 = 10 on the right. An axis with a cap of 0 gets 0 on both sides.
  image->capInsets_ = EdgeInsets{topCapHeight, leftCapWidth, topCapHeight > 0 ? size_.height - topCapHeight - 1 : 0,
                                 leftCapWidth > 0 ? size_.width - leftCapWidth - 1 : 0};
  return image;
}

ImageRef Image::resizableImageWithCapInsets(EdgeInsets capInsets) const {
  auto image = std::make_shared<Image>(*this);
  image->capInsets_ = capInsets;
  // The cap fields follow the insets, so both descriptions agree on the left and top edges.
  image->leftCapWidth_ = capInsets.left;
  image->topCapHeight_ = capInsets.top;
  return image;
}

}  // namespace oxplatform
