#pragma once
// A layer of the view-model toolkit: its background colour, corner, border
// and masking, its frame and transform in its superlayer, its sublayers (in
// drawing order, held by the layer) and the objects other code associates
// with it by key. A view owns its layer; sublayers are shared. Layers
// belong to the main thread.
#include "platform/Geometry.h"

#include <any>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace oxplatform {

class BasicAnimation;
class Path;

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
  Layer() = default;
  virtual ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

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

  // The shadow: none until a colour is set; opacity 0 (none drawn) until set.
  ColorRef shadowColor() const { return shadowColor_; }
  void setShadowColor(ColorRef color) { shadowColor_ = std::move(color); }
  Size shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(Size offset) { shadowOffset_ = offset; }
  double shadowRadius() const { return shadowRadius_; }
  void setShadowRadius(double radius) { shadowRadius_ = radius; }
  double shadowOpacity() const { return shadowOpacity_; }
  void setShadowOpacity(double opacity) { shadowOpacity_ = opacity; }
  // The shadow's outline; none: the layer's content.
  std::shared_ptr<const Path> shadowPath() const { return shadowPath_; }
  void setShadowPath(std::shared_ptr<const Path> path) { shadowPath_ = std::move(path); }

  // In the superlayer's coordinates (a view's own layer: the view's bounds).
  Rect frame() const { return frame_; }
  void setFrame(Rect frame) { frame_ = frame; }
  AffineTransform transform() const { return transform_; }
  void setTransform(AffineTransform transform) { transform_ = transform; }
  // The point of the bounds, in units of their size, that a view's center
  // names and its transforms turn about; (0.5, 0.5), the middle, unless set.
  // Moving it leaves the frame where it is.
  Point anchorPoint() const { return anchorPoint_; }
  void setAnchorPoint(Point point) { anchorPoint_ = point; }

  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
  // Moves the layer from its old superlayer (if any) to the top of this one.
  void addSublayer(const std::shared_ptr<Layer>& layer);
  void removeFromSuperlayer();
  // Null when the layer is in none.
  const Layer* superlayer() const { return superlayer_; }

  // The layer whose filled area shows this one (none: all of it shows).
  const std::shared_ptr<Layer>& mask() const { return mask_; }
  void setMask(std::shared_ptr<Layer> mask) { mask_ = std::move(mask); }

  // The animation that a change of the property would run; the base: none.
  virtual std::shared_ptr<BasicAnimation> actionForKey(const std::string& key) const { return nullptr; }

  // The object stored under the key (retained by the layer); empty when none.
  std::any associatedObject(const std::string& key) const;
  // Stores the object under the key; an empty object removes the key.
  void setAssociatedObject(const std::string& key, std::any object);

  // Animations (BasicAnimation.h): the layer keeps a copy of the animation
  // under the key, replacing (and so removing) one it held there; it starts
  // at the platform clock's now. A removed animation that had not ended tells
  // its delegate finished false on a later pass of the main queue.
  void addAnimation(const BasicAnimation& animation, const std::string& key);
  void removeAnimationForKey(const std::string& key);
  void removeAllAnimations();
  // The animation held under the key; null when none.
  std::shared_ptr<const BasicAnimation> animationForKey(const std::string& key) const;
  std::vector<std::string> animationKeys() const;

 private:
  friend size_t EndRanOutAnimations();
  struct RunningAnimation {
    std::shared_ptr<BasicAnimation> animation;
    uint64_t beginNanoseconds = 0;
    // Ran out and reported, kept because it is not removed on completion.
    bool ended = false;
  };
  void RemoveAnimation(std::map<std::string, RunningAnimation>::iterator it);
  std::map<std::string, RunningAnimation> animations_;

  ColorRef backgroundColor_;
  double cornerRadius_ = 0;
  double borderWidth_ = 0;
  ColorRef borderColor_;
  bool masksToBounds_ = false;
  ColorRef shadowColor_;
  Size shadowOffset_{0, -3};
  double shadowRadius_ = 3;
  double shadowOpacity_ = 0;
  std::shared_ptr<const Path> shadowPath_;
  Rect frame_;
  AffineTransform transform_;
  Point anchorPoint_{0.5, 0.5};
  // The superlayer owns this layer; it clears the pointer when it goes.
  Layer* superlayer_ = nullptr;
  std::vector<std::shared_ptr<Layer>> sublayers_;
  std::map<std::string, std::any> associatedObjects_;
  std::shared_ptr<Layer> mask_;
};

}  // namespace oxplatform
