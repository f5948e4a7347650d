#pragma once
// Images: a PNG file of a bundle with its size in points and, for stretchable
// images, the cap insets that keep their corners when they are drawn larger.
// Immutable, shared by reference; callable from any thread.
#include "platform/Geometry.h"
#include "platform/Layer.h"

#include <filesystem>
#include <memory>
#include <string>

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
  // A drawn image of the size filled with one colour.
  static ImageRef imageFilledWithColor(Size size, ColorRef color, const std::string& name);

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
  // The colour a filled image was drawn with; none for any other image.
  ColorRef fillColor() const { return fillColor_; }
  double leftCapWidth() const { return leftCapWidth_; }
  double topCapHeight() const { return topCapHeight_; }

 private:
  std::string name_;
  std::filesystem::path path_;
  Size size_;
  double scale_ = 1;
  EdgeInsets capInsets_;
  double leftCapWidth_ = 0;
  double topCapHeight_ = 0;
  ColorRef fillColor_;
};

}  // namespace oxplatform
