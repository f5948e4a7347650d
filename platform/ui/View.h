#pragma once
// Views: a rectangle in its superview with bounds, visibility, colour, tag,
// subviews in order (drawn and listed back to front) and a weak superview.
// Views are made with std::make_shared and belong to the main thread.
//
// - Autoresizing: when a view's size changes, each subview moves and grows by
//   the change of its superview, shared out among its flexible parts (margins
//   and size, by the mask) in proportion to their current values, equally when
//   all of them are 0.
// - Layout runs on request: setNeedsLayout marks a view (a change of its size
//   does too) and layoutIfNeeded runs layoutSubviews on the marked views of a
//   tree; a view that is a controller's root tells the controller before and
//   after.
// - A render pass (renderInContext) draws a visible tree back to front into a
//   recording context: the background colour, then drawRect in the view's own
//   coordinates.
// - Animations apply their changes at once; their durations are recorded and
//   their completions run on the next pass of the main queue.
// - Texts shown: a view answers which of text, placeholder, title and
//   normal-state title it has; a translation walk reads and writes them.
// - The responder chain: a view's next responder is the controller whose root
//   it is, else its superview. Touches come from the window
//   (Window::sendEvent) to the view they began on; a responder hands the
//   touches it does not take to its next responder.
#include "platform/Geometry.h"
#include "platform/GraphicsContext.h"
#include "platform/Layer.h"
#include "platform/PlatformString.h"
#include "platform/ui/Touch.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oxplatform {

class GestureRecognizer;
class LayoutConstraint;
class TapGestureRecognizer;
class View;
class ViewController;
class Window;

// What intrinsicContentSize gives on an axis the view has no size of its own on.
inline constexpr double kViewNoIntrinsicMetric = -1;

class Responder : public std::enable_shared_from_this<Responder> {
 public:
  virtual ~Responder() = default;
  virtual std::shared_ptr<Responder> nextResponder() const { return nullptr; }
  virtual bool canBecomeFirstResponder() const { return false; }
  // The one first responder of the application; a new one makes the old one
  // resign first. False when the responder cannot (or refuses).
  virtual bool becomeFirstResponder();
  virtual bool resignFirstResponder();
  bool isFirstResponder() const;
  static std::shared_ptr<Responder> currentFirstResponder();

  // The touches of an event that began, moved, ended or were cancelled on
  // the responder (for a view: that began on it); the base hands them to the
  // next responder.
  virtual void touchesBegan(const std::vector<Touch>& touches, const Event* event);
  virtual void touchesMoved(const std::vector<Touch>& touches, const Event* event);
  virtual void touchesEnded(const std::vector<Touch>& touches, const Event* event);
  virtual void touchesCancelled(const std::vector<Touch>& touches, const Event* event);

  // The dynamic class name without namespaces ("Label", "KQMainViewController");
  // a class that stands in for a platform class of another name answers that
  // name.
  virtual std::string className() const;

 protected:
  template <class T>
  std::shared_ptr<T> SharedAs() {
    return std::static_pointer_cast<T>(shared_from_this());
  }
  template <class T>
  std::shared_ptr<const T> SharedAs() const {
    return std::static_pointer_cast<const T>(shared_from_this());
  }
};

namespace AutoresizingMask {
inline constexpr unsigned kNone = 0;
inline constexpr unsigned kFlexibleLeftMargin = 1;
inline constexpr unsigned kFlexibleWidth = 2;
inline constexpr unsigned kFlexibleRightMargin = 4;
inline constexpr unsigned kFlexibleTopMargin = 8;
inline constexpr unsigned kFlexibleHeight = 16;
inline constexpr unsigned kFlexibleBottomMargin = 32;
}  // namespace AutoresizingMask

enum class ContentMode : int {
  ScaleToFill = 0,
  ScaleAspectFit = 1,
  ScaleAspectFill = 2,
  Redraw = 3,
  Center = 4,
  Top = 5,
  Bottom = 6,
  Left = 7,
  Right = 8,
  TopLeft = 9,
  TopRight = 10,
  BottomLeft = 11,
  BottomRight = 12,
};

// Where a content of `size` stands in `bounds` for the content mode.
Rect RectForContentMode(ContentMode mode, Size size, Rect bounds);

enum class ShownText { Text, Placeholder, Title, NormalStateTitle };

class View : public Responder {
 public:
  explicit View(Rect frame = {});
  ~View() override;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  Rect frame() const;
  void setFrame(Rect frame);
  // Origin (0, 0) unless set; its size is the frame's.
  Rect bounds() const;
  virtual void setBounds(Rect bounds);
  // Where the layer's anchor point lies in the superview: the frame's middle
  // unless the anchor moved.
  Point center() const;
  void setCenter(Point center);
  bool isHidden() const;
  virtual void setHidden(bool hidden);
  double alpha() const;
  void setAlpha(double alpha);
  bool isOpaque() const;
  void setOpaque(bool opaque);
  // The layer's background colour; none until set.
  ColorRef backgroundColor() const;
  void setBackgroundColor(ColorRef color);
  ColorRef tintColor() const;
  void setTintColor(ColorRef color);
  int tag() const;
  void setTag(int tag);
  bool isUserInteractionEnabled() const;
  void setUserInteractionEnabled(bool enabled);
  Layer& layer();
  const Layer& layer() const;
  unsigned autoresizingMask() const;
  void setAutoresizingMask(unsigned mask);
  bool autoresizesSubviews() const;
  void setAutoresizesSubviews(bool resizes);
  ContentMode contentMode() const;
  void setContentMode(ContentMode mode);
  AffineTransform transform() const;
  void setTransform(AffineTransform transform);

  std::shared_ptr<View> superview() const;
  // The superview without taking a reference (for walks up the tree).
  const View* superviewPointer() const;
  const std::vector<std::shared_ptr<View>>& subviews() const;
  // Moves the view from its old superview (if any) to the front of this one.
  void addSubview(const std::shared_ptr<View>& view);
  void insertSubviewAtIndex(const std::shared_ptr<View>& view, size_t index);
  void removeFromSuperview();
  void bringSubviewToFront(const std::shared_ptr<View>& view);
  void sendSubviewToBack(const std::shared_ptr<View>& view);
  bool isDescendantOfView(const View& view) const;
  // This view or the first of its descendants (depth first) with the tag.
  std::shared_ptr<View> viewWithTag(int tag);
  // The window the view is in; null when none.
  std::shared_ptr<Window> window() const;
  // The rectangle in this view's coordinates, in `view`'s (null: the
  // window's, or the top view's).
  Rect convertRectToView(Rect rect, const View* view) const;
  // A point in the coordinates of the window (the top view) in this view's,
  // and back.
  Point convertPointFromWindow(Point point) const;
  Point convertPointToWindow(Point point) const;

  void setNeedsLayout();
  bool needsLayout() const;
  // Lays the tree out where it is marked; first the ancestors whose pass
  // decides this view's frame by constraints that changed.
  virtual void layoutIfNeeded();
  virtual void layoutSubviews() {}

  // Constraints (LayoutConstraint.h): a view that constraints place does not
  // translate its autoresizing mask (true until set).
  bool translatesAutoresizingMaskIntoConstraints() const;
  void setTranslatesAutoresizingMaskIntoConstraints(bool translates);
  // The constraints this view holds, in the order added.
  const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const;
  void addConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
  void addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
  void removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
  void removeConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
  // The size the view would like within `size`; the base: its current size.
  virtual Size sizeThatFits(Size size) const;
  void sizeToFit();
  // The size the view's content asks for; the base: none on either axis.
  virtual Size intrinsicContentSize() const;
  // The content's size changed: the superview lays its subviews out again.
  virtual void invalidateIntrinsicContentSize();

  // The deepest visible, touchable view under the point (in this view's
  // coordinates), front first; null when the point is outside this view, or
  // it is hidden, nearly transparent or takes no touches. `event` is the
  // touch's event, opaque here.
  virtual std::shared_ptr<View> hitTest(Point point, const void* event);
  // Whether the point (in this view's coordinates) lies in its bounds.
  virtual bool pointInside(Point point, const void* event) const;

  // Recognizers of the user's taps on the view (held by the view).
  void addGestureRecognizer(const std::shared_ptr<TapGestureRecognizer>& recognizer);
  void removeGestureRecognizer(const std::shared_ptr<TapGestureRecognizer>& recognizer);
  const std::vector<std::shared_ptr<TapGestureRecognizer>>& gestureRecognizers() const;
  // Recognizers fed the touches that begin on the view or its subviews
  // (GestureRecognizer.h; held by the view).
  void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
  void removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
  const std::vector<std::shared_ptr<GestureRecognizer>>& touchRecognizers() const;

  void setNeedsDisplay();
  bool needsDisplay() const;
  // Draws the view's own content in its coordinates; the base draws nothing.
  virtual void drawRect(Rect rect) {}
  // Lays the tree out, then draws it, this view at the context's origin.
  void renderInContext(GraphicsContext& context);
  // Draws the tree into the calling thread's current context
  // (PushCurrentContext), its bounds scaled into `rect`; whether it drew
  // (false without a current context or with empty bounds). Whether screen
  // updates are waited for changes nothing here: the tree is drawn as it is.
  bool drawViewHierarchyInRect(Rect rect, bool afterScreenUpdates);

  virtual bool answersShownText(ShownText kind) const { return false; }
  virtual PlatformStringRef shownText(ShownText kind) const { return nullptr; }
  virtual void setShownText(ShownText kind, PlatformStringRef text) {}

  // The controller whose root view this is; null when none.
  std::shared_ptr<ViewController> owningViewController() const;
  std::shared_ptr<Responder> nextResponder() const override;

  // One line for the window dump: class, frame, texts and what the class adds.
  std::string describeForDump() const;

  static void animateWithDuration(double duration, const std::function<void()>& animations,
                                  std::function<void(bool finished)> completion = {});
  static void animateWithDuration(double duration, double delay, unsigned options,
                                  const std::function<void()>& animations,
                                  std::function<void(bool finished)> completion);
  // The durations of the animations run so far (tests clear them).
  static std::vector<double> recordedAnimationDurations();
  // Their options, in the same order.
  static std::vector<unsigned> recordedAnimationOptions();
  static void clearRecordedAnimations();

  // The older form: an animation block begun, given a duration and a
  // transition of a view, and committed. The transition is recorded when
  // the block is committed (cleared with the animations above).
  enum class AnimationTransition : int { None = 0, FlipFromLeft = 1, FlipFromRight = 2, CurlUp = 3, CurlDown = 4 };
  struct RecordedTransition {
    double duration = 0;
    AnimationTransition transition = AnimationTransition::None;
    const View* view = nullptr;
    bool cache = false;
  };
  static void beginAnimations();
  static void setAnimationDuration(double duration);
  static void setAnimationTransition(AnimationTransition transition, View& view, bool cache);
  static void commitAnimations();
  static std::vector<RecordedTransition> recordedTransitions();

 protected:
  // Told after the view moved to another superview (or none).
  virtual void didMoveToSuperview() {}
  // Values a class adds to its dump line (" on", " rows=3" ...).
  virtual std::string dumpDetails() const { return std::string(); }
  // Moves the bounds' origin (what a scroll view scrolls) without moving the
  // frame.
  void setBoundsOrigin(Point origin);
  // A shown text as the dump prints it (a secure field hides its text).
  virtual PlatformStringRef textForDump(ShownText kind) const { return shownText(kind); }

 private:
  friend class ViewController;
  friend class LayoutConstraint;
  void ResizeSubviewsFrom(Size oldSize);
  void ApplyAutoresizing(Size oldSuperSize, Size newSuperSize);
  void RenderTree(GraphicsContext& context);
  void LayoutTree();

  Rect frame_;
  Point boundsOrigin_;
  bool hidden_ = false;
  double alpha_ = 1;
  bool opaque_ = true;
  ColorRef tintColor_;
  int tag_ = 0;
  bool userInteractionEnabled_ = true;
  Layer layer_;
  unsigned autoresizingMask_ = AutoresizingMask::kNone;
  bool autoresizesSubviews_ = true;
  ContentMode contentMode_ = ContentMode::ScaleToFill;
  AffineTransform transform_;
  bool needsLayout_ = false;
  bool needsDisplay_ = true;
  bool translatesAutoresizingMask_ = true;
  // A changed constraint decides a subview's frame in this view's pass.
  bool constraintLayoutPending_ = false;
  std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
  // The superview owns this view; it clears the pointer when it goes, so a
  // view can gain subviews while it is being made.
  View* superview_ = nullptr;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<ViewController> owningController_;
  std::vector<std::shared_ptr<TapGestureRecognizer>> gestureRecognizers_;
  std::vector<std::shared_ptr<GestureRecognizer>> touchRecognizers_;
};

}  // namespace oxplatform
