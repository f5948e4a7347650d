/*
 * Makes a view movable by attaching a pan recognizer whose action calls handlePan at each step.
 * The recognizer, handle, cage, axes and blocks are kept as associated objects on the view's
 * layer, and the accessors read and write them there through Get and typed keys. Whether a pan may
 * move the view is decided once, when it begins, and remembered for its later steps. Call
 * enableDragging before setting a handle of one's own, since it resets the handle.
 */
#include "ui/widgets/Draggable.h"

#include <any>
#include <string>
#include <utility>

#include "platform/Layer.h"
#include "platform/ui/GestureRecognizer.h"
#include "ui/widgets/HalfCircleView.h"

namespace oxgui {

namespace {

using oxplatform::GestureRecognizerState;
using oxplatform::Point;
using oxplatform::Rect;
using oxplatform::View;

// The keys of the state on the view's layer.
const std::string kPanGestureKey = "oxDraggable.panGesture";
const std::string kCagingAreaKey = "oxDraggable.cagingArea";
const std::string kHandleKey = "oxDraggable.handle";
const std::string kMoveAlongXKey = "oxDraggable.shouldMoveAlongX";
const std::string kMoveAlongYKey = "oxDraggable.shouldMoveAlongY";
const std::string kTouchStartedInsideKey = "oxDraggable.touchStartedInside";
const std::string kStartedBlockKey = "oxDraggable.draggingStartedBlock";
const std::string kMovedBlockKey = "oxDraggable.draggingMovedBlock";
const std::string kEndedBlockKey = "oxDraggable.draggingEndedBlock";

// Reads one value from the view's layer. The cast needs the exact type that the setter stored; a
// missing value or another type gives the fallback, so a setter and its getter must agree on the
// type.
template <class T>
T Get(const View& view, const std::string& key, T fallback) {
  const std::any stored = view.layer().associatedObject(key);
  if (const T* value = std::any_cast<T>(&stored)) return *value;
  return fallback;
}

void RunBlock(const Draggable::Block& block, View& view) {
  // Calling an empty std::function would throw, and a block is optional.
  if (block) block(view);
}

}  // namespace

void Draggable::enableDragging(View& view) {
  // Enabled again: the new recognizer replaces the old, which would move the
  // view a second time.
  if (const auto old = panGesture(view)) view.removeGestureRecognizer(std::shared_ptr<oxplatform::GestureRecognizer>(old));
  auto recognizer = std::make_shared<oxplatform::PanGestureRecognizer>();
  // The view holds the recognizer, so a strong reference in its action would form a cycle and keep
  // both alive. The view must already be owned by a shared_ptr, as shared_from_this needs one.
  const std::weak_ptr<View> weak = std::static_pointer_cast<View>(view.shared_from_this());
  recognizer->addAction([weak](oxplatform::GestureRecognizer& g) {
    if (const std::shared_ptr<View> target = weak.lock()) {
      handlePan(*target, static_cast<oxplatform::PanGestureRecognizer&>(g));
    }
  });
  recognizer->setMinimumNumberOfTouches(1);
  recognizer->setMaximumNumberOfTouches(1);
  recognizer->setCancelsTouchesInView(true);
  setPanGesture(view, recognizer);
  const Rect frame = view.frame();
  // The handle is in the view's own coordinates, hence the origin 0, 0. It is measured now and
  // does not grow if the view is resized later.
  setHandle(view, Rect{0, 0, frame.width, frame.height});
  view.addGestureRecognizer(std::shared_ptr<oxplatform::GestureRecognizer>(recognizer));
}

void Draggable::adjustAnchorPointForGestureRecognizer(View& view, const oxplatform::PanGestureRecognizer& recognizer) {
  if (recognizer.state() != GestureRecognizerState::Began) return;
  const Point location = recognizer.locationInView(&view);
  const Rect bounds = view.bounds();
  // An empty view has no relative position for the finger, and the division below would be by
  // zero.
  if (bounds.width <= 0 || bounds.height <= 0) return;
  const std::shared_ptr<View> superview = view.superview();
  const Point inSuperview = recognizer.locationInView(superview.get());
  // The anchor is a fraction of the size: a finger at (25, 10) in a view of 100 by 50 gives (0.25,
  // 0.2). Moving the anchor alone would shift the view, so the center is set to the same finger
  // position in the superview.
  view.layer().setAnchorPoint({location.x / bounds.width, location.y / bounds.height});
  view.setCenter(inSuperview);
}

// Each step decides or recalls whether the touch counts, runs the matching block and then moves
// the view. A block therefore sees the view where the previous step left it.
void Draggable::handlePan(View& view, oxplatform::PanGestureRecognizer& recognizer) {
  const GestureRecognizerState state = recognizer.state();
  if (state == GestureRecognizerState::Began) {
    const Point location = recognizer.locationInView(&view);
    setTouchStartedInside(view, handle(view).contains(location) && PointWithinShapeMask(view, location));
  }
  // A pan that began outside the handle or the mask is ignored to its end, even if the finger
  // later enters the handle.
  if (!touchStartedInside(view)) return;

  adjustAnchorPointForGestureRecognizer(view, recognizer);
  switch (state) {
    case GestureRecognizerState::Began:
      RunBlock(draggingStartedBlock(view), view);
      break;
    case GestureRecognizerState::Changed:
      RunBlock(draggingMovedBlock(view), view);
      break;
    case GestureRecognizerState::Ended:
      RunBlock(draggingEndedBlock(view), view);
      break;
    // Other states run no block, yet the move below still takes place.
    default:
      break;
  }

  const std::shared_ptr<View> superview = view.superview();
  const Point translation = recognizer.translationInView(superview.get());
  // Read after the block has run, so a frame that the block changed is the one moved on.
  const Rect frame = view.frame();
  double x = shouldMoveAlongX(view) ? frame.x + translation.x : frame.x;
  double y = shouldMoveAlongY(view) ? frame.y + translation.y : frame.y;
  const Rect cage = cagingArea(view);
  // Each axis is tested alone, so a view stopped at one side can still slide along it. A refused
  // step leaves the old coordinate and is not cut to fit: with a cage from 0 to 300, a view 100
  // wide at x = 195 moved by 10 would end at 305 and stays at 195. The comparisons are strict, so
  // touching the edge is refused as well.
  if (cage != Rect{}) {
    if (!(x > cage.x && x + frame.width < cage.maxX())) x = frame.x;
    if (!(y > cage.y && y + frame.height < cage.maxY())) y = frame.y;
  }
  view.setFrame(Rect{x, y, frame.width, frame.height});
  // Back to zero, so that the next step brings only the new movement. Without this the distance
  // already covered would be added again each time.
  recognizer.setTranslation(Point{}, superview.get());
}

std::shared_ptr<oxplatform::PanGestureRecognizer> Draggable::panGesture(const View& view) {
  return Get<std::shared_ptr<oxplatform::PanGestureRecognizer>>(view, kPanGestureKey, nullptr);
}

void Draggable::setPanGesture(View& view, std::shared_ptr<oxplatform::PanGestureRecognizer> recognizer) {
  // Null is stored as an empty any, which Get reads as no recognizer.
  view.layer().setAssociatedObject(kPanGestureKey, recognizer ? std::any(std::move(recognizer)) : std::any());
}

Rect Draggable::cagingArea(const View& view) { return Get<Rect>(view, kCagingAreaKey, Rect{}); }

void Draggable::setCagingArea(View& view, Rect area) { view.layer().setAssociatedObject(kCagingAreaKey, area); }

Rect Draggable::handle(const View& view) { return Get<Rect>(view, kHandleKey, Rect{}); }

void Draggable::setHandle(View& view, Rect handle) {
  const Rect frame = view.frame();
  const bool within = handle.x >= 0 && handle.y >= 0 && handle.width >= 0 && handle.height >= 0 &&
                      handle.maxX() <= frame.width && handle.maxY() <= frame.height;
  // A refused handle leaves the former one in force. In a view of 100 by 50, a handle at x = 80
  // and 20 wide just fits, while one at x = 90 would reach 110.
  if (!within) return;
  view.layer().setAssociatedObject(kHandleKey, handle);
}

bool Draggable::shouldMoveAlongX(const View& view) { return Get<bool>(view, kMoveAlongXKey, true); }

void Draggable::setShouldMoveAlongX(View& view, bool moves) { view.layer().setAssociatedObject(kMoveAlongXKey, moves); }

bool Draggable::shouldMoveAlongY(const View& view) { return Get<bool>(view, kMoveAlongYKey, true); }

void Draggable::setShouldMoveAlongY(View& view, bool moves) { view.layer().setAssociatedObject(kMoveAlongYKey, moves); }

bool Draggable::touchStartedInside(const View& view) { return Get<bool>(view, kTouchStartedInsideKey, false); }

void Draggable::setTouchStartedInside(View& view, bool inside) {
  view.layer().setAssociatedObject(kTouchStartedInsideKey, inside);
}

// The block is returned by value, so handlePan runs a copy and a block may replace itself while it
// runs.
Draggable::Block Draggable::draggingStartedBlock(const View& view) { return Get<Block>(view, kStartedBlockKey, {}); }

void Draggable::setDraggingStartedBlock(View& view, Block block) {
  view.layer().setAssociatedObject(kStartedBlockKey, block ? std::any(std::move(block)) : std::any());
}

Draggable::Block Draggable::draggingMovedBlock(const View& view) { return Get<Block>(view, kMovedBlockKey, {}); }

void Draggable::setDraggingMovedBlock(View& view, Block block) {
  view.layer().setAssociatedObject(kMovedBlockKey, block ? std::any(std::move(block)) : std::any());
}

Draggable::Block Draggable::draggingEndedBlock(const View& view) { return Get<Block>(view, kEndedBlockKey, {}); }

void Draggable::setDraggingEndedBlock(View& view, Block block) {
  view.layer().setAssociatedObject(kEndedBlockKey, block ? std::any(std::move(block)) : std::any());
}

}  // namespace oxgui
