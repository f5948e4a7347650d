#pragma once
// Images: a PNG file of a bundle with its size in points and, for stretchable
// images, the cap insets that keep their corners when they are drawn larger.
// An image may also hold its picture in pixels (decoded from a PNG, or made
// by a bitmap context): 8-bit RGBA rows in the device RGB space.
// Immutable, shared by reference; callable from any thread.
#include "platform/Geometry.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace oxplatform {

class Image;
using ImageRef = std::shared_ptr<const Image>;

class Image {
 public:
  // The image of the main bundle named "name" (or "name.png"); a name with
  // "@2x" or "@3x" before its extension has that scale. Null when the bundle
  // has no such image or the file is no PNG.
  static ImageRef imageNamed(const std::string& name);
  // The PNG file; null when it is absent or no PNG.
  static ImageRef imageWithContentsOfFile(const std::filesystem::path& path);
  // An image of the size without a file (a drawn one).
  static ImageRef imageWithSize(Size size, const std::string& name);
  // An image in pixels: `rgba` holds height rows of width x 4 bytes (R G B A);
  // `alphaInfo` says how its alpha is meant (a BitmapInfo alpha kind: 0 none,
  // the alpha bytes are 255; 3 straight alpha last). Null when the rows do not
  // match the size. Its size in points is the pixel size divided by `scale`.
  static ImageRef imageWithPixels(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba,
                                  std::uint32_t alphaInfo, double scale = 1, const std::string& name = {});

  // The same image stretched between its caps: left cap `leftCapWidth`, top
  // cap `topCapHeight`, the middle one point wide and high (a cap of 0 on an
  // axis leaves that axis without caps).
  ImageRef stretchableImageWithLeftCapWidth(double leftCapWidth, double topCapHeight) const;
  ImageRef resizableImageWithCapInsets(EdgeInsets capInsets) const;

  // The name it was made with (the file name for a file).
  const std::string& name() const { return name_; }
  const std::filesystem::path& path() const { return path_; }
  Size size() const { return size_; }
  double scale() const { return scale_; }
  EdgeInsets capInsets() const { return capInsets_; }
  double leftCapWidth() const { return leftCapWidth_; }
  double topCapHeight() const { return topCapHeight_; }

  // The pixel form; empty rows for an image without pixels.
  bool hasPixels() const { return pixels_ != nullptr; }
  std::uint32_t pixelWidth() const { return pixelWidth_; }
  std::uint32_t pixelHeight() const { return pixelHeight_; }
  std::size_t bitsPerComponent() const { return pixels_ ? 8 : 0; }
  std::uint32_t alphaInfo() const { return alphaInfo_; }
  const std::vector<std::uint8_t>& pixels() const;
  // The pixel form as a PNG file (without an alpha channel when the alpha
  // kind is none); empty when the image has no pixels or libpng refuses.
  std::vector<std::uint8_t> pngRepresentation() const;

 private:
  std::string name_;
  std::filesystem::path path_;
  Size size_;
  double scale_ = 1;
  EdgeInsets capInsets_;
  double leftCapWidth_ = 0;
  double topCapHeight_ = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels_;
  std::uint32_t pixelWidth_ = 0;
  std::uint32_t pixelHeight_ = 0;
  std::uint32_t alphaInfo_ = 0;
};

}  // namespace oxplatform
