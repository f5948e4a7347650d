/*
 * Keeps a tree of views in which a parent owns its subviews by shared pointer and a subview points
 * back with a raw pointer, cleared on removal and when the parent ends. Setters store state and
 * raise flags; LayoutTree later lays views out from the top down, and RenderTree draws a parent
 * before its subviews, in list order. Hit testing reads that list backwards, so the last subview
 * is in front, and unhandled touches climb the responder chain. The first responder and the
 * animation records are process-wide statics without a lock, which is why their users check for
 * the main thread.
 */
#include "platform/ui/View.h"

#include "platform/ui/UiChanges.h"

#include <cxxabi.h>

#include <algorithm>
#include <optional>
#include <cstdlib>
#include <typeinfo>

#include "platform/MainQueue.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/MainThreadOnly.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace oxplatform {
namespace {

// Weak, so being first responder keeps nothing alive: one that ends without resigning reads as
// null from then on.
std::weak_ptr<Responder>& FirstResponder() {
  static std::weak_ptr<Responder> responder;
  return responder;
}

std::vector<double>& AnimationDurations() {
  static std::vector<double> durations;
  return durations;
}

std::vector<unsigned>& AnimationOptions() {
  static std::vector<unsigned> options;
  return options;
}

std::vector<View::RecordedTransition>& Transitions() {
  static std::vector<View::RecordedTransition> transitions;
  return transitions;
}

// The block begun and not yet committed; none outside one.
std::optional<View::RecordedTransition>& OpenTransition() {
  static std::optional<View::RecordedTransition> open;
  return open;
}

// One axis of the autoresizing rule.
void ResizeAxis(double& position, double& length, double oldSuper, double newSuper, bool flexibleLead,
                bool flexibleSize, bool flexibleTrail) {
  const double delta = newSuper - oldSuper;
  const int flexible = int(flexibleLead) + int(flexibleSize) + int(flexibleTrail);
  if (delta == 0 || flexible == 0) return;
  const double lead = position, size = length, trail = oldSuper - position - length;
  // The change is shared among the flexible parts in proportion to their old lengths; the trailing
  // part is not stored, it is what remains. With position 20, length 30 and a parent going from
  // 100 to 140, the trail is 50. If size and trail are flexible, sum is 80, so length gains 40 *
  // 30 / 80 = 15 and the trail is left with the other 25.
  const double sum = (flexibleLead ? lead : 0) + (flexibleSize ? size : 0) + (flexibleTrail ? trail : 0);
  double leadShare = 0, sizeShare = 0;
  // With a sum of zero, as for an empty view at the left edge with flexible lead and size,
  // proportions would divide by zero, so the parts share equally: a delta of 30 gives each 15.
  if (sum == 0) {
    leadShare = flexibleLead ? delta / flexible : 0;
    sizeShare = flexibleSize ? delta / flexible : 0;
  } else {
    leadShare = flexibleLead ? delta * lead / sum : 0;
    sizeShare = flexibleSize ? delta * size / sum : 0;
  }
  position += leadShare;
  length += sizeShare;
}

// Adds up frame origins on the way to the root, taking off each parent's bounds origin because
// scrolling shifts its content. The root's own frame is left out. A view at (10, 20) in a parent
// at (0, 50) whose bounds origin is (0, 100) gives (10, -30) in an unscrolled root.
Point OriginInTopView(const View& view) {
  Point origin;
  const View* at = &view;
  for (const View* super = at->superviewPointer(); super; at = super, super = super->superviewPointer()) {
    origin.x += at->frame().x - super->bounds().x;
    origin.y += at->frame().y - super->bounds().y;
  }
  return origin;
}

// Ties the pop to the scope, so the context stack stays balanced even if a drawRect override
// throws.
class ContextPush {
 public:
  explicit ContextPush(GraphicsContext& context) { PushGraphicsContext(&context); }
  ~ContextPush() { PopGraphicsContext(); }
};

}  // namespace

Rect RectForContentMode(ContentMode mode, Size size, Rect bounds) {
  const double w = size.width, h = size.height;
  switch (mode) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw:
      return bounds;
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
      // Both aspect modes divide by the content's size, so content without width or height takes
      // the whole bounds.
      if (w <= 0 || h <= 0) return bounds;
      const double sx = bounds.width / w, sy = bounds.height / h;
      // The smaller scale keeps all content inside, the larger leaves no gap. For 200 by 100
      // content in 100 by 100 bounds at the origin, sx is 0.5 and sy is 1: fit gives 100 by 50 at
      // y 25, fill gives 200 by 100 at x -50, overhanging on both sides.
      const double s = mode == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
      return {bounds.midX() - w * s / 2, bounds.midY() - h * s / 2, w * s, h * s};
    }
    case ContentMode::Center:
      return {bounds.midX() - w / 2, bounds.midY() - h / 2, w, h};
    case ContentMode::Top:
      return {bounds.midX() - w / 2, bounds.y, w, h};
    case ContentMode::Bottom:
      return {bounds.midX() - w / 2, bounds.maxY() - h, w, h};
    case ContentMode::Left:
      return {bounds.x, bounds.midY() - h / 2, w, h};
    case ContentMode::Right:
      return {bounds.maxX() - w, bounds.midY() - h / 2, w, h};
    case ContentMode::TopLeft:
      return {bounds.x, bounds.y, w, h};
    case ContentMode::TopRight:
      return {bounds.maxX() - w, bounds.y, w, h};
    case ContentMode::BottomLeft:
      return {bounds.x, bounds.maxY() - h, w, h};
    case ContentMode::BottomRight:
      return {bounds.maxX() - w, bounds.maxY() - h, w, h};
  }
  return bounds;
}

// Responder

bool Responder::becomeFirstResponder() {
  OX_MAIN_THREAD_ONLY();
  if (!canBecomeFirstResponder()) return false;
  auto current = FirstResponder().lock();
  if (current.get() == this) return true;
  // The holder is asked first and may refuse through an override; then it stays first responder
  // and this call fails. Becoming first twice succeeds without a resign in between.
  if (current && !current->resignFirstResponder()) return false;
  FirstResponder() = weak_from_this();
  return true;
}

bool Responder::resignFirstResponder() {
  OX_MAIN_THREAD_ONLY();
  if (FirstResponder().lock().get() == this) FirstResponder().reset();
  return true;
}

bool Responder::isFirstResponder() const {
  OX_MAIN_THREAD_ONLY();
  return FirstResponder().lock().get() == this;
}

std::shared_ptr<Responder> Responder::currentFirstResponder() {
  OX_MAIN_THREAD_ONLY();
  return FirstResponder().lock();
}

// By default a touch is only handed on, so it climbs until an override keeps it or the chain ends.
// The other three phases work the same way; an override that keeps one phase still passes on the
// others unless it overrides them too.
void Responder::touchesBegan(const std::vector<Touch>& touches, const Event* event) {
  OX_MAIN_THREAD_ONLY();
  if (const auto next = nextResponder()) next->touchesBegan(touches, event);
}

void Responder::touchesMoved(const std::vector<Touch>& touches, const Event* event) {
  OX_MAIN_THREAD_ONLY();
  if (const auto next = nextResponder()) next->touchesMoved(touches, event);
}

void Responder::touchesEnded(const std::vector<Touch>& touches, const Event* event) {
  OX_MAIN_THREAD_ONLY();
  if (const auto next = nextResponder()) next->touchesEnded(touches, event);
}

void Responder::touchesCancelled(const std::vector<Touch>& touches, const Event* event) {
  OX_MAIN_THREAD_ONLY();
  if (const auto next = nextResponder()) next->touchesCancelled(touches, event);
}

// Uses the dynamic type, so a subclass reports its own name, and drops everything up to the last
// "::": oxplatform::TabBar becomes TabBar. If demangling fails, the mangled name serves instead.
// The demangler allocates its result with malloc, hence the free, which accepts null.
std::string Responder::className() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  const auto colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

// View

View::View(Rect frame) : frame_(frame) { OX_MAIN_THREAD_ONLY(); }

View::~View() {
  OX_MAIN_THREAD_DESTRUCTION();
  // Subviews may have other owners and outlive this view; without this their raw parent pointer
  // would dangle.
  for (const auto& sub : subviews_) {
    if (sub->superview_ == this) sub->superview_ = nullptr;
  }
}

Rect View::frame() const {
  OX_MAIN_THREAD_ONLY();
  return frame_;
}

void View::setFrame(Rect frame) {
  OX_MAIN_THREAD_ONLY();
  const Size oldSize = frame_.size();
  // Stored before ResizeSubviewsFrom, which reads the new size from frame_. Autoresizing then runs
  // ahead of the requested layout pass, so layoutSubviews has the last word on the subviews'
  // frames. A pure move skips all of this, since subview frames are relative to this view.
  frame_ = frame;
  if (oldSize != frame.size()) {
    ResizeSubviewsFrom(oldSize);
    setNeedsLayout();
    setNeedsDisplay();
  }
}

Rect View::bounds() const {
  OX_MAIN_THREAD_ONLY();
  return {boundsOrigin_.x, boundsOrigin_.y, frame_.width, frame_.height};
}

void View::setBounds(Rect bounds) {
  OX_MAIN_THREAD_ONLY();
  boundsOrigin_ = bounds.origin();
  // The centre is read before the size changes, and the new frame is built around it so the anchor
  // point stays put in the parent. With an anchor of (0.5, 0.5), a frame of (10, 10, 20, 20) given
  // a 40 by 40 bounds becomes (0, 0, 40, 40).
  const Point c = center();
  const Point anchor = layer_.anchorPoint();
  setFrame({c.x - anchor.x * bounds.width, c.y - anchor.y * bounds.height, bounds.width, bounds.height});
}

void View::setBoundsOrigin(Point origin) {
  OX_MAIN_THREAD_ONLY();
  boundsOrigin_ = origin;
}

Point View::center() const {
  OX_MAIN_THREAD_ONLY();
  const Point anchor = layer_.anchorPoint();
  return {frame_.x + anchor.x * frame_.width, frame_.y + anchor.y * frame_.height};
}

void View::setCenter(Point center) {
  OX_MAIN_THREAD_ONLY();
  const Point anchor = layer_.anchorPoint();
  frame_.x = center.x - anchor.x * frame_.width;
  frame_.y = center.y - anchor.y * frame_.height;
}

bool View::isHidden() const {
  OX_MAIN_THREAD_ONLY();
  return hidden_;
}

void View::setHidden(bool hidden) {
  OX_MAIN_THREAD_ONLY();
  hidden_ = hidden;
  NoteUiChange();
}

double View::alpha() const {
  OX_MAIN_THREAD_ONLY();
  return alpha_;
}

void View::setAlpha(double alpha) {
  OX_MAIN_THREAD_ONLY();
  alpha_ = std::clamp(alpha, 0.0, 1.0);
  NoteUiChange();
}

bool View::isOpaque() const {
  OX_MAIN_THREAD_ONLY();
  return opaque_;
}

void View::setOpaque(bool opaque) {
  OX_MAIN_THREAD_ONLY();
  opaque_ = opaque;
}

ColorRef View::backgroundColor() const {
  OX_MAIN_THREAD_ONLY();
  return layer_.backgroundColor();
}

void View::setBackgroundColor(ColorRef color) {
  OX_MAIN_THREAD_ONLY();
  layer_.setBackgroundColor(std::move(color));
  setNeedsDisplay();
}

ColorRef View::tintColor() const {
  OX_MAIN_THREAD_ONLY();
  // An unset tint is inherited at the time of the call, so a change in an ancestor shows at once;
  // it is null when no view up to the root has one.
  if (tintColor_) return tintColor_;
  return superview_ ? superview_->tintColor() : nullptr;
}

void View::setTintColor(ColorRef color) {
  OX_MAIN_THREAD_ONLY();
  tintColor_ = std::move(color);
}

int View::tag() const {
  OX_MAIN_THREAD_ONLY();
  return tag_;
}

void View::setTag(int tag) {
  OX_MAIN_THREAD_ONLY();
  tag_ = tag;
}

bool View::isUserInteractionEnabled() const {
  OX_MAIN_THREAD_ONLY();
  return userInteractionEnabled_;
}

void View::setUserInteractionEnabled(bool enabled) {
  OX_MAIN_THREAD_ONLY();
  userInteractionEnabled_ = enabled;
}

Layer& View::layer() {
  OX_MAIN_THREAD_ONLY();
  return layer_;
}

const Layer& View::layer() const {
  OX_MAIN_THREAD_ONLY();
  return layer_;
}

unsigned View::autoresizingMask() const {
  OX_MAIN_THREAD_ONLY();
  return autoresizingMask_;
}

void View::setAutoresizingMask(unsigned mask) {
  OX_MAIN_THREAD_ONLY();
  autoresizingMask_ = mask;
}

bool View::autoresizesSubviews() const {
  OX_MAIN_THREAD_ONLY();
  return autoresizesSubviews_;
}

void View::setAutoresizesSubviews(bool resizes) {
  OX_MAIN_THREAD_ONLY();
  autoresizesSubviews_ = resizes;
}

ContentMode View::contentMode() const {
  OX_MAIN_THREAD_ONLY();
  return contentMode_;
}

void View::setContentMode(ContentMode mode) {
  OX_MAIN_THREAD_ONLY();
  contentMode_ = mode;
  setNeedsDisplay();
}

AffineTransform View::transform() const {
  OX_MAIN_THREAD_ONLY();
  return transform_;
}

void View::setTransform(AffineTransform transform) {
  OX_MAIN_THREAD_ONLY();
  transform_ = transform;
}

std::shared_ptr<View> View::superview() const {
  OX_MAIN_THREAD_ONLY();
  // The raw pointer becomes an owning one only through the parent's own control block. Null
  // therefore also results when no shared pointer owns the parent, as while it is being destroyed.
  return superview_ ? std::static_pointer_cast<View>(superview_->weak_from_this().lock()) : nullptr;
}

const View* View::superviewPointer() const { return superview_; }

const std::vector<std::shared_ptr<View>>& View::subviews() const {
  OX_MAIN_THREAD_ONLY();
  return subviews_;
}

void View::addSubview(const std::shared_ptr<View>& view) {
  OX_MAIN_THREAD_ONLY();
  // The largest index is cut down to the list's size by insertSubviewAtIndex, which puts the view
  // at the end, in front of its siblings.
  insertSubviewAtIndex(view, static_cast<size_t>(-1));
}

void View::insertSubviewAtIndex(const std::shared_ptr<View>& view, size_t index) {
  OX_MAIN_THREAD_ONLY();
  NoteUiChange();
  if (!view || view.get() == this) return;
  const std::shared_ptr<View> keep = view;  // removal must not end it
  // Within the same parent this is a plain move, without the notice of leaving that
  // removeFromSuperview gives. The index counts after the removal: with A, B, C, inserting A at 1
  // gives B, A, C.
  if (view->superview_ == this) {
    subviews_.erase(std::find(subviews_.begin(), subviews_.end(), view));
  } else {
    view->removeFromSuperview();
  }
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), view);
  // Set before didMoveToSuperview, so an override already finds the new parent;
  // removeFromSuperview likewise clears it before calling the same hook.
  view->superview_ = this;
  view->didMoveToSuperview();
  setNeedsLayout();
}

void View::removeFromSuperview() {
  OX_MAIN_THREAD_ONLY();
  NoteUiChange();
  View* super = superview_;
  if (!super) return;
  std::shared_ptr<View> keep;  // alive until the end of this call
  auto& siblings = super->subviews_;
  const auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& v) { return v.get() == this; });
  if (it != siblings.end()) {
    keep = *it;
    siblings.erase(it);
  }
  superview_ = nullptr;
  didMoveToSuperview();
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
  OX_MAIN_THREAD_ONLY();
  NoteUiChange();
  const auto it = std::find(subviews_.begin(), subviews_.end(), view);
  if (it == subviews_.end()) return;
  // Rotating moves one entry to the end and keeps the order of the rest: with A, B, C, bringing A
  // forward gives B, C, A. sendSubviewToBack does the mirror image at the other end.
  std::rotate(it, it + 1, subviews_.end());
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view) {
  OX_MAIN_THREAD_ONLY();
  NoteUiChange();
  const auto it = std::find(subviews_.begin(), subviews_.end(), view);
  if (it == subviews_.end()) return;
  std::rotate(subviews_.begin(), it, it + 1);
}

// A view counts as a descendant of itself.
bool View::isDescendantOfView(const View& view) const {
  OX_MAIN_THREAD_ONLY();
  for (const View* at = this; at; at = at->superview_) {
    if (at == &view) return true;
  }
  return false;
}

// Searches depth first, this view before its subviews and back to front among them, so with
// duplicate tags the first in that order wins.
std::shared_ptr<View> View::viewWithTag(int tag) {
  OX_MAIN_THREAD_ONLY();
  if (tag_ == tag) return SharedAs<View>();
  for (const auto& sub : subviews_) {
    if (auto found = sub->viewWithTag(tag)) return found;
  }
  return nullptr;
}

std::shared_ptr<Window> View::window() const {
  OX_MAIN_THREAD_ONLY();
  for (const View* at = this; at; at = at->superview_) {
    if (const auto* window = dynamic_cast<const Window*>(at)) {
      return std::const_pointer_cast<Window>(std::static_pointer_cast<const Window>(window->weak_from_this().lock()));
    }
  }
  return nullptr;
}

Rect View::convertRectToView(Rect rect, const View* view) const {
  OX_MAIN_THREAD_ONLY();
  // A rect in this view's coordinates (its bounds' origin moved by scrolling)
  // to the other view's (likewise), through the top view's.
  Point from = OriginInTopView(*this);
  // The rect is measured from this view's bounds origin, not its corner, so that origin comes off
  // before the offset to the root is added. With the view 30 below the root's corner and scrolled
  // by 5, y 15 becomes 15 + 30 - 5 = 40.
  from.x -= boundsOrigin_.x;
  from.y -= boundsOrigin_.y;
  Point to = view ? OriginInTopView(*view) : Point{};
  if (view) {
    to.x -= view->boundsOrigin_.x;
    to.y -= view->boundsOrigin_.y;
  }
  // Only the position shifts; the size is kept. The two offsets are comparable only if both views
  // hang under the same root; a null target leaves the rect measured from the root's corner.
  return rect.offsetBy(from.x - to.x, from.y - to.y);
}

Point View::convertPointFromWindow(Point point) const {
  OX_MAIN_THREAD_ONLY();
  const Point origin = OriginInTopView(*this);
  return {point.x - origin.x + boundsOrigin_.x, point.y - origin.y + boundsOrigin_.y};
}

Point View::convertPointToWindow(Point point) const {
  OX_MAIN_THREAD_ONLY();
  const Point origin = OriginInTopView(*this);
  return {point.x + origin.x - boundsOrigin_.x, point.y + origin.y - boundsOrigin_.y};
}

Point TouchLocationInView(const Touch& touch, const View* view) {
  return view ? view->convertPointFromWindow(touch.locationInWindow) : touch.locationInWindow;
}

std::shared_ptr<View> View::hitTest(Point point, const void* event) {
  OX_MAIN_THREAD_ONLY();
  // These tests end the search for the whole subtree, so a subview reaching outside its parent's
  // bounds gets no hits there unless pointInside is overridden to accept them.
  if (hidden_ || alpha_ < 0.01 || !userInteractionEnabled_ || !pointInside(point, event)) return nullptr;
  // A copy, so a hitTest override may change the subview list without breaking the loop.
  const std::vector<std::shared_ptr<View>> subviews = subviews_;
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
    const View& sub = **it;
    // Into the subview's coordinates: take off its place, add its scrolling. The point (30, 40) in
    // a subview at (20, 10) with bounds origin (0, 50) is (10, 80).
    const Point inSub{point.x - sub.frame_.x + sub.boundsOrigin_.x, point.y - sub.frame_.y + sub.boundsOrigin_.y};
    if (std::shared_ptr<View> hit = (*it)->hitTest(inSub, event)) return hit;
  }
  return SharedAs<View>();
}

bool View::pointInside(Point point, const void*) const {
  OX_MAIN_THREAD_ONLY();
  return bounds().contains(point);
}

void View::setNeedsLayout() {
  OX_MAIN_THREAD_ONLY();
  needsLayout_ = true;
  NoteUiChange();
}

bool View::needsLayout() const {
  OX_MAIN_THREAD_ONLY();
  return needsLayout_;
}

void View::layoutIfNeeded() {
  OX_MAIN_THREAD_ONLY();
  // The topmost ancestor whose pass places this view (or an ancestor) anew.
  View* from = nullptr;
  for (View* up = superview_; up; up = up->superview_) {
    // Both flags are needed: an ordinary layout request in an ancestor does not widen the pass,
    // but pending constraint work there could still change this view's frame, which laying out
    // this subtree alone would miss. The loop goes on to the root so that the highest such
    // ancestor wins. Its pass normally reaches this view too, and the LayoutTree call after it
    // then only picks up flags raised again.
    if (up->constraintLayoutPending_ && up->needsLayout_) from = up;
  }
  if (from) from->LayoutTree();
  LayoutTree();
}

bool View::translatesAutoresizingMaskIntoConstraints() const {
  OX_MAIN_THREAD_ONLY();
  return translatesAutoresizingMask_;
}

void View::setTranslatesAutoresizingMaskIntoConstraints(bool translates) {
  OX_MAIN_THREAD_ONLY();
  translatesAutoresizingMask_ = translates;
  // The setting bears on how the parent places this view, so the parent, not this view, gets the
  // new pass.
  if (superview_) {
    superview_->constraintLayoutPending_ = true;
    superview_->setNeedsLayout();
  }
}

const std::vector<std::shared_ptr<LayoutConstraint>>& View::constraints() const {
  OX_MAIN_THREAD_ONLY();
  return constraints_;
}

void View::addConstraint(const std::shared_ptr<LayoutConstraint>& constraint) {
  OX_MAIN_THREAD_ONLY();
  if (!constraint) return;
  // A constraint has at most one holder, so it leaves its old view before joining this one. Adding
  // it again to the same view makes no second entry but still asks for layout.
  if (const auto previous = constraint->holder_.lock(); previous && previous.get() != this) {
    previous->removeConstraint(constraint);
  }
  if (std::find(constraints_.begin(), constraints_.end(), constraint) == constraints_.end()) {
    constraints_.push_back(constraint);
  }
  constraint->holder_ = SharedAs<View>();
  constraint->AskForLayout();
}

void View::addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
  for (const auto& constraint : constraints) addConstraint(constraint);
}

void View::removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint) {
  OX_MAIN_THREAD_ONLY();
  const auto found = std::find(constraints_.begin(), constraints_.end(), constraint);
  if (found == constraints_.end()) return;
  // The list may hold the last reference, and the argument may itself be an entry of it, so the
  // constraint is kept alive and used through this copy after the erase. It asks for layout while
  // holder_ still names this view.
  const std::shared_ptr<LayoutConstraint> keep = *found;
  constraints_.erase(found);
  keep->AskForLayout();
  keep->holder_.reset();
}

void View::removeConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
  const std::vector<std::shared_ptr<LayoutConstraint>> copy = constraints;  // may be this view's own list
  for (const auto& constraint : copy) removeConstraint(constraint);
}

void View::LayoutTree() {
  // Controller hooks and layoutSubviews can drop the last outside reference to this view; this
  // keeps it alive to the end of its pass.
  const std::shared_ptr<View> keep = SharedAs<View>();
  if (needsLayout_) {
    // Cleared before the work, so a request made during the pass stays set for a later one instead
    // of being wiped out.
    needsLayout_ = false;
    // Locked once, so the will and did calls go to the same controller and it survives between
    // them. Constraints are applied between the first call and layoutSubviews, so an override of
    // the latter sees the solved frames and can adjust them.
    const auto controller = owningController_.lock();
    if (controller) controller->viewWillLayoutSubviews();
    constraintLayoutPending_ = false;
    ApplyLayoutConstraints(*this);
    layoutSubviews();
    if (controller) controller->viewDidLayoutSubviews();
  }
  const auto subviews = subviews_;  // layout may change the list
  // Subviews follow their parent, so a resize it has just given them is handled in the same pass.
  // They are visited even when this view needed no layout, since a flag on a deep view is not
  // raised on its ancestors.
  for (const auto& sub : subviews) sub->LayoutTree();
}

Size View::sizeThatFits(Size) const {
  OX_MAIN_THREAD_ONLY();
  return frame_.size();
}

void View::sizeToFit() {
  OX_MAIN_THREAD_ONLY();
  const Size size = sizeThatFits(frame_.size());
  setFrame({frame_.x, frame_.y, size.width, size.height});
}

Size View::intrinsicContentSize() const {
  OX_MAIN_THREAD_ONLY();
  return {kViewNoIntrinsicMetric, kViewNoIntrinsicMetric};
}

void View::invalidateIntrinsicContentSize() {
  OX_MAIN_THREAD_ONLY();
  // The parent places this view from its content size, so it is the parent that has to lay out
  // again.
  if (superview_) superview_->setNeedsLayout();
}

void View::addGestureRecognizer(const std::shared_ptr<TapGestureRecognizer>& recognizer) {
  OX_MAIN_THREAD_ONLY();
  if (!recognizer) return;
  // A recognizer serves one view at a time. The old view lets go first, because its removal sets
  // the recognizer's view to null and would otherwise undo the SetView below.
  if (const auto old = recognizer->view(); old && old.get() != this) old->removeGestureRecognizer(recognizer);
  if (std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer) != gestureRecognizers_.end()) {
    return;
  }
  gestureRecognizers_.push_back(recognizer);
  recognizer->SetView(SharedAs<View>());
}

void View::removeGestureRecognizer(const std::shared_ptr<TapGestureRecognizer>& recognizer) {
  OX_MAIN_THREAD_ONLY();
  const auto it = std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer);
  if (it == gestureRecognizers_.end()) return;
  gestureRecognizers_.erase(it);
  recognizer->SetView(nullptr);
}

const std::vector<std::shared_ptr<TapGestureRecognizer>>& View::gestureRecognizers() const {
  OX_MAIN_THREAD_ONLY();
  return gestureRecognizers_;
}

// Same rules as the tap overload, but the static type of the pointer picks the list: these go to
// touchRecognizers_, tap recognizers to gestureRecognizers_, and neither list is searched for the
// other's entries.
void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
  OX_MAIN_THREAD_ONLY();
  if (!recognizer) return;
  if (const auto old = recognizer->view(); old && old.get() != this) old->removeGestureRecognizer(recognizer);
  if (std::find(touchRecognizers_.begin(), touchRecognizers_.end(), recognizer) != touchRecognizers_.end()) return;
  touchRecognizers_.push_back(recognizer);
  recognizer->SetView(SharedAs<View>());
}

void View::removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
  OX_MAIN_THREAD_ONLY();
  const auto it = std::find(touchRecognizers_.begin(), touchRecognizers_.end(), recognizer);
  if (it == touchRecognizers_.end()) return;
  touchRecognizers_.erase(it);
  recognizer->SetView(nullptr);
}

const std::vector<std::shared_ptr<GestureRecognizer>>& View::touchRecognizers() const {
  OX_MAIN_THREAD_ONLY();
  return touchRecognizers_;
}

void View::setNeedsDisplay() {
  OX_MAIN_THREAD_ONLY();
  needsDisplay_ = true;
  NoteUiChange();
}

bool View::needsDisplay() const {
  OX_MAIN_THREAD_ONLY();
  return needsDisplay_;
}

void View::renderInContext(GraphicsContext& context) {
  OX_MAIN_THREAD_ONLY();
  // Layout comes first so that drawing uses settled frames; RenderTree itself lays nothing out.
  LayoutTree();
  RenderTree(context);
}

bool View::drawViewHierarchyInRect(Rect rect, bool afterScreenUpdates) {
  OX_MAIN_THREAD_ONLY();
  GraphicsContext* context = CurrentContext();
  const Rect own = bounds();
  // Without a current context there is nowhere to draw, and empty bounds would make the scale
  // below divide by zero. Otherwise the view is stretched to the rect, each axis on its own: 100
  // by 50 into 200 by 200 scales by 2 and 4.
  if (!context || own.isEmpty()) return false;
  context->saveGState();
  context->translateCTM(rect.x, rect.y);
  context->scaleCTM(rect.width / own.width, rect.height / own.height);
  renderInContext(*context);
  context->restoreGState();
  return true;
}

void View::RenderTree(GraphicsContext& context) {
  // Cleared even if the view turns out to be hidden; its subviews are then not reached and keep
  // their flags.
  needsDisplay_ = false;
  if (hidden_ || alpha_ <= 0) return;
  const Rect own = bounds();
  if (const ColorRef background = layer_.backgroundColor(); background && background->alpha > 0) {
    // The saved state keeps the background's fill colour from leaking into drawRect.
    context.saveGState();
    context.setFillColor(background);
    context.fillRect(own);
    context.restoreGState();
  }
  {
    // Makes this context the current one for drawRect, and ends before the subviews, which push it
    // again for themselves.
    ContextPush push(context);
    drawRect(own);
  }
  const auto subviews = subviews_;
  for (const auto& sub : subviews) {
    context.saveGState();
    // A subview's frame is in this view's scrolled coordinates: y 120 under a bounds origin of 100
    // is drawn at 20. The restore undoes the shift before the next sibling.
    context.translateCTM(sub->frame_.x - boundsOrigin_.x, sub->frame_.y - boundsOrigin_.y);
    sub->RenderTree(context);
    context.restoreGState();
  }
}

void View::ResizeSubviewsFrom(Size oldSize) {
  if (!autoresizesSubviews_) return;
  const Size newSize = frame_.size();
  const auto subviews = subviews_;
  for (const auto& sub : subviews) sub->ApplyAutoresizing(oldSize, newSize);
}

void View::ApplyAutoresizing(Size oldSuperSize, Size newSuperSize) {
  using namespace AutoresizingMask;
  const unsigned m = autoresizingMask_;
  if (m == kNone) return;
  Rect f = frame_;
  // The axes are worked out separately but stored with one setFrame, which resizes the next level
  // down in turn, once for both axes.
  ResizeAxis(f.x, f.width, oldSuperSize.width, newSuperSize.width, m & kFlexibleLeftMargin, m & kFlexibleWidth,
             m & kFlexibleRightMargin);
  ResizeAxis(f.y, f.height, oldSuperSize.height, newSuperSize.height, m & kFlexibleTopMargin, m & kFlexibleHeight,
             m & kFlexibleBottomMargin);
  setFrame(f);
}

std::shared_ptr<ViewController> View::owningViewController() const {
  OX_MAIN_THREAD_ONLY();
  return owningController_.lock();
}

std::shared_ptr<Responder> View::nextResponder() const {
  OX_MAIN_THREAD_ONLY();
  // A view with a controller passes events to it instead of to the superview; going on from there
  // is up to the controller.
  if (auto controller = owningController_.lock()) return controller;
  return superview();
}

std::string View::describeForDump() const {
  OX_MAIN_THREAD_ONLY();
  std::string line = className() + " " + Describe(frame_);
  static const std::pair<ShownText, const char*> kKinds[] = {{ShownText::Text, "text"},
                                                             {ShownText::Placeholder, "placeholder"},
                                                             {ShownText::Title, "title"},
                                                             {ShownText::NormalStateTitle, "title"}};
  for (const auto& [kind, name] : kKinds) {
    // Kinds the view does not answer are never asked for their text, and a null text is left out
    // while an empty one prints as empty quotes. Both title kinds share one label.
    if (!answersShownText(kind)) continue;
    if (const PlatformStringRef text = textForDump(kind))
      line += std::string(" ") + name + "=\"" + text->ToUtf8() + "\"";
  }
  if (tag_ != 0) line += " tag=" + std::to_string(tag_);
  if (hidden_) line += " hidden";
  // Cuts the six decimals of to_string down to two without rounding: 0.5 prints as 0.50 and 0.999
  // as 0.99.
  if (alpha_ < 1) line += " alpha=" + std::to_string(alpha_).substr(0, 4);
  return line + dumpDetails();
}

void View::animateWithDuration(double duration, const std::function<void()>& animations,
                               std::function<void(bool)> completion) {
  animateWithDuration(duration, 0, 0, animations, std::move(completion));
}

void View::animateWithDuration(double duration, double, unsigned options, const std::function<void()>& animations,
                               std::function<void(bool)> completion) {
  OX_MAIN_THREAD_ONLY();
  // Both lists grow together, so one index describes one animation in each. The changes then run
  // at once, with no delay or intermediate frames, and the views hold their final values when this
  // returns. The completion goes through the main queue, so it runs after the caller has moved on
  // rather than inside this call.
  AnimationDurations().push_back(duration);
  AnimationOptions().push_back(options);
  if (animations) animations();
  if (completion) PostToMainQueue([completion = std::move(completion)] { completion(true); });
}

std::vector<double> View::recordedAnimationDurations() {
  OX_MAIN_THREAD_ONLY();
  return AnimationDurations();
}

std::vector<unsigned> View::recordedAnimationOptions() {
  OX_MAIN_THREAD_ONLY();
  return AnimationOptions();
}

void View::clearRecordedAnimations() {
  OX_MAIN_THREAD_ONLY();
  AnimationDurations().clear();
  AnimationOptions().clear();
  Transitions().clear();
}

void View::beginAnimations() {
  OX_MAIN_THREAD_ONLY();
  // Blocks do not nest: beginning again drops an open one unrecorded. Setters and commits outside
  // a block do nothing.
  OpenTransition() = RecordedTransition{};
}

void View::setAnimationDuration(double duration) {
  OX_MAIN_THREAD_ONLY();
  if (OpenTransition()) OpenTransition()->duration = duration;
}

void View::setAnimationTransition(AnimationTransition transition, View& view, bool cache) {
  OX_MAIN_THREAD_ONLY();
  if (!OpenTransition()) return;
  OpenTransition()->transition = transition;
  // Only the address is kept, which does not keep the view alive, so a record can outlast the view
  // it names.
  OpenTransition()->view = &view;
  OpenTransition()->cache = cache;
}

void View::commitAnimations() {
  OX_MAIN_THREAD_ONLY();
  if (!OpenTransition()) return;
  // Only committed blocks reach the record; clearRecordedAnimations empties that but leaves an
  // open block in place.
  Transitions().push_back(*OpenTransition());
  OpenTransition().reset();
}

std::vector<View::RecordedTransition> View::recordedTransitions() {
  OX_MAIN_THREAD_ONLY();
  return Transitions();
}

}  // namespace oxplatform
