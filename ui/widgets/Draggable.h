#pragma once
// Dragging for any view: a one-finger pan moves the view inside an optional
// cage (a rectangle in the superview; the zero rectangle: none), grabbed only
// at the handle (a rectangle in the view's own coordinates; enableDragging
// makes it the whole view), along the axes allowed. Blocks hear when a drag
// started, moved and ended. A view whose layer has a shape-layer mask is
// grabbed only within 80 % of the mask's shape, as the half-circle control
// takes its touches.
//
// The state lives on the view's layer under keys of its own, so that any
// view can be made draggable; the pan recognizer holds the view weakly.

#include <functional>
#include <memory>

#include "platform/Geometry.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/View.h"

namespace oxgui {

struct Draggable {
  using Block = std::function<void(oxplatform::View&)>;

  // A pan recognizer of one touch, which cancels the view's own touches,
  // added to the view; the handle becomes the whole view.
  static void enableDragging(oxplatform::View& view);
  // When the pan has just begun: the layer's anchor moves to the finger and
  // the view's center with it, so that the view does not jump and turns
  // about the finger.
  static void adjustAnchorPointForGestureRecognizer(oxplatform::View& view,
                                                    const oxplatform::PanGestureRecognizer& recognizer);
  // One step of the pan: the view moves by the translation since the last
  // step, where the axes and the cage let it.
  static void handlePan(oxplatform::View& view, oxplatform::PanGestureRecognizer& recognizer);

  static std::shared_ptr<oxplatform::PanGestureRecognizer> panGesture(const oxplatform::View& view);
  static void setPanGesture(oxplatform::View& view, std::shared_ptr<oxplatform::PanGestureRecognizer> recognizer);
  // The zero rectangle (no cage) unless set.
  static oxplatform::Rect cagingArea(const oxplatform::View& view);
  static void setCagingArea(oxplatform::View& view, oxplatform::Rect area);
  // A rectangle that does not lie within (0, 0, frame width, frame height) is
  // not taken.
  static oxplatform::Rect handle(const oxplatform::View& view);
  static void setHandle(oxplatform::View& view, oxplatform::Rect handle);
  // True unless set.
  static bool shouldMoveAlongX(const oxplatform::View& view);
  static void setShouldMoveAlongX(oxplatform::View& view, bool moves);
  static bool shouldMoveAlongY(const oxplatform::View& view);
  static void setShouldMoveAlongY(oxplatform::View& view, bool moves);
  // Whether the current pan began within the handle.
  static bool touchStartedInside(const oxplatform::View& view);
  static void setTouchStartedInside(oxplatform::View& view, bool inside);
  static Block draggingStartedBlock(const oxplatform::View& view);
  static void setDraggingStartedBlock(oxplatform::View& view, Block block);
  static Block draggingMovedBlock(const oxplatform::View& view);
  static void setDraggingMovedBlock(oxplatform::View& view, Block block);
  static Block draggingEndedBlock(const oxplatform::View& view);
  static void setDraggingEndedBlock(oxplatform::View& view, Block block);
};

}  // namespace oxgui
