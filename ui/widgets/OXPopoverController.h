#pragma once
// The interface library's popover: shows a content controller's view in an
// OXPopoverView beside a source view inside a container view, on the side
// with more room (the arrow on the popover's left when the source's middle
// is in the container's left half, else on its right), sized by Auto Layout:
// 300 wide and at least 40 high unless the content asks for another size
// (increaseViewSize), at most 300 plus the bubble's insets each way, centred
// on the source where the container leaves room. It fades in within 0.25 s.
// Main thread only. Made by Create (owned by a shared pointer: the content
// holds it weakly as its resize receiver).

#include <memory>
#include <vector>

#include "platform/Geometry.h"
#include "ui/widgets/ContentResizingDelegates.h"

namespace oxplatform {
class LayoutConstraint;
class View;
class ViewController;
}  // namespace oxplatform

namespace oxgui {

class OXPopoverView;

class OXPopoverController : public ContentResizingReceiverDelegate,
                            public std::enable_shared_from_this<OXPopoverController> {
 public:
  static constexpr double kContentWidth = 300;
  static constexpr double kMinimumHeight = 40;
  static constexpr double kFadeSeconds = 0.25;
  static constexpr double kSideMargin = 20;

  // contentSize from the content's view (height at least 40); the popover
  // view made with it at the origin, not shown.
  static std::shared_ptr<OXPopoverController> Create(const std::shared_ptr<oxplatform::ViewController>& content);

  OXPopoverController() = default;
  OXPopoverController(const OXPopoverController&) = delete;
  OXPopoverController& operator=(const OXPopoverController&) = delete;
  ~OXPopoverController() override;

  // The old content detached (and no longer sending sizes here), the new one
  // kept; while shown it takes the old one's place at once.
  void setContentViewController(const std::shared_ptr<oxplatform::ViewController>& content);
  const std::shared_ptr<oxplatform::ViewController>& contentViewController() const { return m_contentViewController; }
  // Shows the popover beside the source in the container; nothing when shown.
  void presentPopoverFromView(const std::shared_ptr<oxplatform::View>& source,
                              const std::shared_ptr<oxplatform::View>& container);
  void dismissPopover();
  bool isShown() const { return m_isShown; }
  // The size the content asks for, plus the bubble's insets.
  void increaseViewSize(oxplatform::Size size) override;

  const std::shared_ptr<OXPopoverView>& popoverView() const { return m_popover; }
  oxplatform::Size contentSize() const { return m_contentSize; }

 private:
  std::shared_ptr<OXPopoverView> m_popover;
  oxplatform::Size m_contentSize;
  // The two constraints that place the popover beside the source (in the container).
  std::shared_ptr<oxplatform::LayoutConstraint> m_constraint;
  std::shared_ptr<oxplatform::LayoutConstraint> m_widthConstraint;
  std::shared_ptr<oxplatform::LayoutConstraint> m_popoverHeightConstraint;
  std::shared_ptr<oxplatform::LayoutConstraint> m_popoverWidthConstraint;
  bool m_isShown = false;
  std::shared_ptr<oxplatform::ViewController> m_contentViewController;
  // Every constraint added to the container, taken away again at the dismissal.
  std::vector<std::shared_ptr<oxplatform::LayoutConstraint>> m_containerConstraints;
  std::weak_ptr<oxplatform::View> m_container;
};

}  // namespace oxgui
