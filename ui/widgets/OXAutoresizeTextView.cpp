/*
 * Reports the content size as the text view's intrinsic size, so that auto layout can fit the view
 * to its text.
 */
#include "ui/widgets/OXAutoresizeTextView.h"

#include <cmath>

namespace oxgui {
namespace {

constexpr double kEpsilon = 1.1920929e-7;

}  // namespace

oxplatform::Size OXAutoresizeTextView::intrinsicContentSize() const { return contentSize(); }

void OXAutoresizeTextView::setContentSize(oxplatform::Size size) {
  const double old = contentSize().height;
  TextView::setContentSize(size);
  // Compared with the height read before the base call; a change in width alone asks for no new
  // layout.
  if (std::fabs(size.height - old) >= kEpsilon) invalidateIntrinsicContentSize();
}

void OXAutoresizeTextView::setBounds(oxplatform::Rect newBounds) {
  if (std::fabs(newBounds.height - bounds().height) < kEpsilon) {
    TextView::setBounds(newBounds);
    return;
  }
  const double contentHeight = contentSize().height;
  TextView::setBounds(newBounds);
  // Once the content fits, a leftover scroll offset would push its first lines out of view.
  if (newBounds.height >= contentHeight) setContentOffset({0, 0}, false);
}

}  // namespace oxgui
