/*
 * Shows a content controller's view in a popover beside a source view, placed by layout
 * constraints. Create makes the popover view and links the content; presenting adds the view and
 * its constraints to the container, and dismissing takes them out again while keeping both objects
 * for another presentation. The shown flag, the weakly held container and the stored constraints
 * tie these calls together. While shown, the content can be swapped, and increaseViewSize resizes
 * the popover by changing the constants of two stored constraints.
 */
#include "ui/widgets/OXPopoverController.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "platform/ui/Drawing.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "ui/widgets/OXPopoverView.h"

namespace oxgui {

namespace {

using oxplatform::LayoutAttribute;
using oxplatform::LayoutConstraint;
using oxplatform::LayoutRelation;

// Constraint constants closer together than this count as equal in increaseViewSize.
constexpr double kSmallestChange = 1.1920929e-7;

// Ties first.a to second.b plus the constant, with a multiplier of 1. Priorities below 1000 are
// preferences, and the higher one wins where two conflict.
std::shared_ptr<LayoutConstraint> Constraint(const std::shared_ptr<oxplatform::View>& first, LayoutAttribute a,
                                             LayoutRelation relation, const std::shared_ptr<oxplatform::View>& second,
                                             LayoutAttribute b, double constant, float priority) {
  auto constraint = LayoutConstraint::constraintWithItem(first, a, relation, second, b, 1, constant);
  constraint->setPriority(priority);
  return constraint;
}

}  // namespace

std::shared_ptr<OXPopoverController> OXPopoverController::Create(
    const std::shared_ptr<oxplatform::ViewController>& content) {
  auto controller = std::make_shared<OXPopoverController>();
  const oxplatform::Rect frame = content && content->view() ? content->view()->frame() : oxplatform::Rect{};
  // Null content, or content without a view, gives width 0 and the minimum height.
  controller->m_contentSize = {frame.width, std::max(frame.height, kMinimumHeight)};
  controller->m_popover =
      std::make_shared<OXPopoverView>(oxplatform::Rect{0, 0, controller->m_contentSize.width,
                                                       controller->m_contentSize.height});
  controller->m_popover->setBackgroundColor(oxplatform::ClearColor());
  // Otherwise the frame would be turned into constraints that compete with those added on
  // presentation.
  controller->m_popover->setTranslatesAutoresizingMaskIntoConstraints(false);
  controller->m_popover->setUserInteractionEnabled(true);
  // Comes after the controller is owned by a shared pointer, because linking a resizing content
  // calls shared_from_this.
  controller->setContentViewController(content);
  return controller;
}

// Detaches the popover view and the content controller, which the view hierarchy and the root
// controller could otherwise go on holding.
OXPopoverController::~OXPopoverController() {
  if (m_popover) m_popover->removeFromSuperview();
  if (m_contentViewController) m_contentViewController->removeFromParentViewController();
}

// Unlinks the old content completely before linking the new one. While nothing is shown, it just
// stores the controller, and its view is attached on presentation; while shown, the new view goes
// into the popover at once.
void OXPopoverController::setContentViewController(const std::shared_ptr<oxplatform::ViewController>& content) {
  if (m_contentViewController) {
    if (const auto view = m_contentViewController->view()) view->removeFromSuperview();
    m_contentViewController->removeFromParentViewController();
    if (auto* sender = dynamic_cast<ContentResizingSenderDelegate*>(m_contentViewController.get())) {
      sender->setParentResizeReceiverDelegate(nullptr);
    }
  }
  m_contentViewController = content;
  // Null content, or content that does not report its size, gives a null cast and is left
  // unlinked.
  if (auto* sender = dynamic_cast<ContentResizingSenderDelegate*>(content.get())) {
    sender->setParentResizeReceiverDelegate(shared_from_this());
  }
  if (!m_isShown || !content) return;
  const std::shared_ptr<oxplatform::View> container = m_container.lock();
  const std::shared_ptr<oxplatform::Window> window = container ? container->window() : nullptr;
  if (const auto root = window ? window->rootViewController() : nullptr) root->addChildViewController(content);
  // Read before the swap and set again after it, so the popover keeps the side chosen on
  // presentation.
  const unsigned arrow = m_popover->arrowDirection();
  m_popover->setContentView(content->view());
  m_popover->setArrowDirection(arrow);
  // Drops the size that the old content asked for. The wished height of 0 leaves the minimum
  // height in force until increaseViewSize is called.
  if (m_popoverWidthConstraint) m_popoverWidthConstraint->setConstant(kContentWidth);
  if (m_popoverHeightConstraint) m_popoverHeightConstraint->setConstant(0);
  if (container) container->layoutIfNeeded();
}

void OXPopoverController::presentPopoverFromView(const std::shared_ptr<oxplatform::View>& source,
                                                 const std::shared_ptr<oxplatform::View>& container) {
  if (m_isShown || !source || !container) return;
  // 1. Shown, pointing at the source, invisible until it fades in.
  m_isShown = true;
  m_container = container;
  const std::shared_ptr<oxplatform::View> sourceSuper = source->superview();
  // A view's frame is in its superview's coordinates, so the conversion starts from the superview,
  // not from the source.
  m_popover->setPointToRenderFrom(sourceSuper ? sourceSuper->convertRectToView(source->frame(), container.get())
                                              : source->frame());
  m_popover->setAlpha(0);
  // 2. The content in the window's controllers and in the popover.
  if (const auto window = container->window()) {
    if (const auto root = window->rootViewController()) root->addChildViewController(m_contentViewController);
  }
  // The popover must be in the container before constraints between the two are added.
  container->addSubview(m_popover);
  container->bringSubviewToFront(m_popover);
  m_popover->setContentView(m_contentViewController ? m_contentViewController->view() : nullptr);
  // 3. The popover's own size.
  const oxplatform::Size insets = OXPopoverView::getSizeInsets();
  const std::map<std::string, std::shared_ptr<oxplatform::View>> views = {{"popover", m_popover}};
  // Each format string describes one constraint, so the first element is the whole result.
  const auto sized = [&](const char* format, double size) {
    return LayoutConstraint::constraintsWithVisualFormat(format, {{"contentsize", size}}, views).front();
  };
  // The wished sizes have priority 990, below the upper limits at 995, and the minimum height has
  // no priority given and so is required. At first the wish of 0 therefore yields to the minimum
  // height.
  m_popoverHeightConstraint = sized("V:[popover(==contentsize@990)]", 0);
  m_popoverWidthConstraint = sized("H:[popover(==contentsize@990)]", kContentWidth);
  m_popover->addConstraints({m_popoverHeightConstraint, m_popoverWidthConstraint,
                             sized("V:[popover(>=contentsize)]", kMinimumHeight),
                             sized("H:[popover(<=contentsize@995)]", insets.width + kContentWidth),
                             sized("V:[popover(<=contentsize@995)]", insets.height + kContentWidth)});
  // 4. Centred on the source, inside the container.
  using A = LayoutAttribute;
  using R = LayoutRelation;
  // Centring at 988 gives way to the edges at 989. A popover 100 high on a source centred at y 30
  // would start at -20; the top rule moves it down to 1.
  m_containerConstraints = {Constraint(m_popover, A::CenterY, R::Equal, source, A::CenterY, 0, 988),
                            Constraint(m_popover, A::Top, R::GreaterThanOrEqual, container, A::Top, 1, 989),
                            Constraint(m_popover, A::Bottom, R::LessThanOrEqual, container, A::Bottom, 1, 989)};
  // 5. On the side with more room.
  const oxplatform::Rect from = m_popover->pointToRenderFrom();
  // In a container 1000 wide, a source centred at 300 gets the popover on its right and one
  // centred at 700 on its left; exactly 500 counts as left half. The attachment and the side
  // margin, both at 996, outrank the wished width, so a popover short of room gets narrower.
  if (from.midX() <= container->bounds().width / 2) {
    m_popover->setArrowDirection(1);
    m_constraint = Constraint(m_popover, A::Leading, R::Equal, source, A::Trailing, 0, 996);
    m_widthConstraint = Constraint(container, A::Trailing, R::GreaterThanOrEqual, m_popover, A::Trailing, kSideMargin,
                                   996);
  } else {
    m_popover->setArrowDirection(2);
    m_constraint = Constraint(m_popover, A::Trailing, R::Equal, source, A::Leading, 0, 996);
    m_widthConstraint = Constraint(m_popover, A::Left, R::GreaterThanOrEqual, container, A::Left, kSideMargin, 996);
  }
  // Joins the other constraints on the container, so that dismissPopover can remove them all in
  // one call.
  m_containerConstraints.push_back(m_constraint);
  m_containerConstraints.push_back(m_widthConstraint);
  container->addConstraints(m_containerConstraints);
  // 6. Laid out at once, then faded in.
  container->layoutIfNeeded();
  // The closure holds the popover view rather than the controller, so it does not depend on the
  // controller's lifetime.
  const std::shared_ptr<OXPopoverView> popover = m_popover;
  oxplatform::View::animateWithDuration(kFadeSeconds, [popover] { popover->setAlpha(1); });
}

// Undoes a presentation: constraints first, then the view and the content's parent link. The
// content controller itself is kept, so the popover can be presented again.
void OXPopoverController::dismissPopover() {
  if (m_isShown) {
    m_popoverHeightConstraint.reset();
    m_popoverWidthConstraint.reset();
  }
  // If the container is already gone, there is nothing to remove them from, and just the stored
  // list is cleared.
  if (const auto container = m_container.lock()) container->removeConstraints(m_containerConstraints);
  m_containerConstraints.clear();
  m_constraint.reset();
  m_widthConstraint.reset();
  // Without this, the next presentation would add its size constraints on top of the old ones.
  m_popover->removeConstraints(m_popover->constraints());
  m_popover->removeFromSuperview();
  if (m_contentViewController) m_contentViewController->removeFromParentViewController();
  m_isShown = false;
}

// Adds the popover's insets to the content's size, so content 200 wide with insets of 20 asks for
// 220. The limits set on presentation still cap the result. Before a presentation and after a
// dismissal both constraints are null, and the call changes nothing.
void OXPopoverController::increaseViewSize(oxplatform::Size size) {
  const oxplatform::Size insets = OXPopoverView::getSizeInsets();
  bool changed = false;
  const auto take = [&changed](const std::shared_ptr<LayoutConstraint>& constraint, double value) {
    if (!constraint || std::abs(constraint->constant() - value) < kSmallestChange) return;
    constraint->setConstant(value);
    changed = true;
  };
  take(m_popoverWidthConstraint, size.width + insets.width);
  take(m_popoverHeightConstraint, size.height + insets.height);
  // A repeated report of the same size causes no layout pass.
  if (changed) m_popover->layoutIfNeeded();
}

}  // namespace oxgui
