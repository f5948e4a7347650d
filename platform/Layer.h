#pragma once
// A layer of the view-model toolkit: its background colour, corner, border
// and masking, and the objects other code associates with it by key. Layers
// belong to the main thread.
#include <any>
#include <map>
#include <memory>
#include <string>

namespace oxplatform {

// A colour in RGBA components from 0 to 1, shared by reference: copying a
// ColorRef retains the colour, dropping it releases it.
struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;
  bool operator==(const Color&) const = default;
};
using ColorRef = std::shared_ptr<const Color>;

ColorRef MakeColor(double red, double green, double blue, double alpha);
// The same colour with another alpha; none for none.
ColorRef ColorCopyWithAlpha(const ColorRef& color, double alpha);

class Layer {
 public:
  // None until set.
  ColorRef backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(ColorRef color) { backgroundColor_ = std::move(color); }

  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius) { cornerRadius_ = radius; }
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double width) { borderWidth_ = width; }
  ColorRef borderColor() const { return borderColor_; }
  void setBorderColor(ColorRef color) { borderColor_ = std::move(color); }
  bool masksToBounds() const { return masksToBounds_; }
  void setMasksToBounds(bool masks) { masksToBounds_ = masks; }

  // The object stored under the key (retained by the layer); empty when none.
  std::any associatedObject(const std::string& key) const;
  // Stores the object under the key; an empty object removes the key.
  void setAssociatedObject(const std::string& key, std::any object);

 private:
  ColorRef backgroundColor_;
  double cornerRadius_ = 0;
  double borderWidth_ = 0;
  ColorRef borderColor_;
  bool masksToBounds_ = false;
  std::map<std::string, std::any> associatedObjects_;
};

}  // namespace oxplatform
