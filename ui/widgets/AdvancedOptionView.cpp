/*
 * Builds the title views that the option cells show. Each constructor makes its label through
 * InsetLabel, so the label exists before a title can be set, and setTitel only passes the text on
 * to it. The labels are sized once from the first frame and follow later changes through their
 * autoresizing masks.
 */
#include "ui/widgets/AdvancedOptionView.h"

#include "platform/ui/Drawing.h"
#include "platform/ui/Font.h"

namespace oxgui {
namespace {

// Width and height both stretch, which keeps the insets constant when the parent is resized.
constexpr unsigned kFlexibleSize =
    oxplatform::AutoresizingMask::kFlexibleWidth | oxplatform::AutoresizingMask::kFlexibleHeight;

// A clear white label inset from the frame.
std::shared_ptr<oxplatform::Label> InsetLabel(oxplatform::Rect frame, oxplatform::EdgeInsets inset,
                                              oxplatform::FontRef font) {
  // The label's frame is in the parent's coordinates, so only the size of the given frame counts,
  // not its origin.
  auto label = std::make_shared<oxplatform::Label>(oxplatform::Rect{
      inset.left, inset.top, frame.width - inset.left - inset.right, frame.height - inset.top - inset.bottom});
  label->setFont(std::move(font));
  label->setTextColor(oxplatform::WhiteColor());
  label->setBackgroundColor(oxplatform::ClearColor());
  label->setAutoresizingMask(kFlexibleSize);
  return label;
}

}  // namespace

std::shared_ptr<AdvancedOptionView> AdvancedOptionView::initWithFrame(oxplatform::Rect frame) {
  return std::make_shared<AdvancedOptionView>(frame);
}

AdvancedOptionView::AdvancedOptionView(oxplatform::Rect frame) : View(frame) {
  setBackgroundColor(oxplatform::ClearColor());
  setupView();
}

void AdvancedOptionView::setupView() {
  // The insets are in the order top, left, bottom, right: a view of 320 by 40 gets a label at (30,
  // 0), 280 wide and 30 high.
  m_subTitelLabel = InsetLabel(frame(), oxplatform::EdgeInsets{0, 30, 10, 10}, oxplatform::Font::systemFontOfSize(14));
  addSubview(m_subTitelLabel);
}

void AdvancedOptionView::setTitel(oxplatform::PlatformStringRef title) { m_subTitelLabel->setText(std::move(title)); }

std::shared_ptr<AdvancedOptionTitelView> AdvancedOptionTitelView::initWithFrame(oxplatform::Rect frame) {
  return std::make_shared<AdvancedOptionTitelView>(frame);
}

AdvancedOptionTitelView::AdvancedOptionTitelView(oxplatform::Rect frame) : View(frame) {
  setBackgroundColor(oxplatform::ClearColor());
  setupView();
}

void AdvancedOptionTitelView::setupView() {
  // A view of 320 by 40 gets a label at (10, 10), 300 wide and 27 high.
  m_titelLabel =
      InsetLabel(frame(), oxplatform::EdgeInsets{10, 10, 3, 10}, oxplatform::Font::boldSystemFontOfSize(12));
  addSubview(m_titelLabel);
  // The line's y is fixed and does not follow the height. In a view 40 high it lies just below the
  // bounds, from 40 to 42, so clipping to the bounds would hide it.
  m_line = std::make_shared<oxplatform::View>(oxplatform::Rect{0, 40, frame().width, 2});
  m_line->setBackgroundColor(oxplatform::WhiteColor());
  m_line->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleWidth);
  addSubview(m_line);
}

void AdvancedOptionTitelView::setTitel(oxplatform::PlatformStringRef title) { m_titelLabel->setText(std::move(title)); }

}  // namespace oxgui
