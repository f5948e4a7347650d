/*
 * Builds a table cell as a small view tree and places its parts by arithmetic. The content view
 * holds the image view and the labels, while the accessory view and the background view are its
 * siblings directly under the cell. Setters that affect the frames store the value and mark the
 * layout as needed, and layoutSubviews later works the frames out again from the stored state.
 * Selection and highlight are only stored.
 */
#include "platform/ui/TableViewCell.h"

#include "platform/ui/MainThreadOnly.h"

namespace oxplatform {

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect{0, 0, 320, 44}), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
  contentView_ = std::make_shared<View>(bounds());
  contentView_->setAutoresizingMask(AutoresizingMask::kFlexibleWidth | AutoresizingMask::kFlexibleHeight);
  addSubview(contentView_);
  imageView_ = std::make_shared<ImageView>();
  contentView_->addSubview(imageView_);
  textLabel_ = std::make_shared<Label>();
  contentView_->addSubview(textLabel_);
  // The style has no setter, so a default cell keeps a null detail label for life.
  if (style != TableViewCellStyle::Default) {
    detailTextLabel_ = std::make_shared<Label>();
    detailTextLabel_->setTextColor(GrayColor());
    contentView_->addSubview(detailTextLabel_);
  }
  setNeedsLayout();
}

TableViewCellStyle TableViewCell::style() const {
  OX_MAIN_THREAD_ONLY();
  return style_;
}

const std::string& TableViewCell::reuseIdentifier() const {
  OX_MAIN_THREAD_ONLY();
  return reuseIdentifier_;
}

std::shared_ptr<View> TableViewCell::contentView() const {
  OX_MAIN_THREAD_ONLY();
  return contentView_;
}

std::shared_ptr<Label> TableViewCell::textLabel() const {
  OX_MAIN_THREAD_ONLY();
  return textLabel_;
}

std::shared_ptr<Label> TableViewCell::detailTextLabel() const {
  OX_MAIN_THREAD_ONLY();
  return detailTextLabel_;
}

std::shared_ptr<ImageView> TableViewCell::imageView() const {
  OX_MAIN_THREAD_ONLY();
  return imageView_;
}

TableViewCellAccessoryType TableViewCell::accessoryType() const {
  OX_MAIN_THREAD_ONLY();
  return accessoryType_;
}

void TableViewCell::setAccessoryType(TableViewCellAccessoryType type) {
  OX_MAIN_THREAD_ONLY();
  accessoryType_ = type;
  setNeedsLayout();
}

std::shared_ptr<View> TableViewCell::accessoryView() const {
  OX_MAIN_THREAD_ONLY();
  return accessoryView_;
}

// Null just takes the old view away. The old view must leave the tree before the member is
// overwritten, since the member is what finds it. Setting the same view again is fine: the
// parameter keeps it alive between removal and adding.
void TableViewCell::setAccessoryView(std::shared_ptr<View> view) {
  OX_MAIN_THREAD_ONLY();
  if (accessoryView_) accessoryView_->removeFromSuperview();
  accessoryView_ = std::move(view);
  if (accessoryView_) addSubview(accessoryView_);
  setNeedsLayout();
}

TableViewCellSelectionStyle TableViewCell::selectionStyle() const {
  OX_MAIN_THREAD_ONLY();
  return selectionStyle_;
}

void TableViewCell::setSelectionStyle(TableViewCellSelectionStyle style) {
  OX_MAIN_THREAD_ONLY();
  selectionStyle_ = style;
}

bool TableViewCell::isSelected() const {
  OX_MAIN_THREAD_ONLY();
  return selected_;
}

// The animation flag is ignored, and no layout is asked for because no frame depends on the
// selection.
void TableViewCell::setSelected(bool selected, bool) {
  OX_MAIN_THREAD_ONLY();
  selected_ = selected;
}

bool TableViewCell::isHighlighted() const {
  OX_MAIN_THREAD_ONLY();
  return highlighted_;
}

void TableViewCell::setHighlighted(bool highlighted, bool) {
  OX_MAIN_THREAD_ONLY();
  highlighted_ = highlighted;
}

bool TableViewCell::isEditing() const {
  OX_MAIN_THREAD_ONLY();
  return editing_;
}

void TableViewCell::setEditing(bool editing, bool) {
  OX_MAIN_THREAD_ONLY();
  editing_ = editing;
  setNeedsLayout();
}

std::shared_ptr<View> TableViewCell::backgroundView() const {
  OX_MAIN_THREAD_ONLY();
  return backgroundView_;
}

// Needs no layout pass: the frame is set here and the resizing mask lets it follow the cell's
// size. Index 0 puts it behind the content view.
void TableViewCell::setBackgroundView(std::shared_ptr<View> view) {
  OX_MAIN_THREAD_ONLY();
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(view);
  if (backgroundView_) {
    backgroundView_->setFrame(bounds());
    backgroundView_->setAutoresizingMask(AutoresizingMask::kFlexibleWidth | AutoresizingMask::kFlexibleHeight);
    insertSubviewAtIndex(backgroundView_, 0);
  }
}

void TableViewCell::layoutSubviews() {
  OX_MAIN_THREAD_ONLY();
  const Rect own = bounds();
  const bool hasAccessory = accessoryView_ || accessoryType_ != TableViewCellAccessoryType::None;
  // An accessory view wins over the accessory type and takes its own width plus a 15-point right
  // margin. In a 320-point cell, a 20-point view leaves 285 for the content and sits at x 285; a
  // type alone leaves 287.
  const double accessoryWidth = accessoryView_ ? accessoryView_->frame().width + 15 : hasAccessory ? 33 : 0;
  const double editingInset = editing_ ? 38 : 0;
  const Rect content{editingInset, 0, own.width - accessoryWidth - editingInset, own.height};
  contentView()->setFrame(content);
  if (accessoryView_) {
    const Rect f = accessoryView_->frame();
    accessoryView_->setFrame({own.width - f.width - 15, (own.height - f.height) / 2, f.width, f.height});
  }
  // From here on the coordinates are the content view's, so the editing inset is not added again.
  double x = 15;
  if (imageView_->image()) {
    const Size size = imageView_->image()->size();
    imageView_->setFrame({15, (content.height - size.height) / 2, size.width, size.height});
    // A 30-point wide image moves the text start from 15 to 60.
    x += size.width + 15;
  }
  // Keeps 15 points free on the right: 290 for a 320-point content without an image.
  const double width = content.width - x - 15;
  switch (style_) {
    case TableViewCellStyle::Value1:
      textLabel_->setFrame({x, 0, width / 2, content.height});
      if (detailTextLabel_) {
        detailTextLabel_->setFrame({x + width / 2, 0, width / 2, content.height});
        detailTextLabel_->setTextAlignment(TextAlignment::Right);
      }
      break;
    case TableViewCellStyle::Value2:
      // With a width of 290 the text spans 15 to 102 and the detail 108 to 305, a 6-point gap
      // between them.
      textLabel_->setFrame({x, 0, width * 0.3, content.height});
      textLabel_->setTextAlignment(TextAlignment::Right);
      if (detailTextLabel_) detailTextLabel_->setFrame({x + width * 0.3 + 6, 0, width * 0.7 - 6, content.height});
      break;
    case TableViewCellStyle::Subtitle:
      textLabel_->setFrame({x, 0, width, content.height * 0.6});
      if (detailTextLabel_) detailTextLabel_->setFrame({x, content.height * 0.6, width, content.height * 0.4});
      break;
    case TableViewCellStyle::Default:
      textLabel_->setFrame({x, 0, width, content.height});
      break;
  }
}

// Each part starts with a space so that it can follow other text, and values at their default are
// left out: a selected checkmark cell without an identifier gives " accessory=3 selected".
std::string TableViewCell::dumpDetails() const {
  std::string details;
  if (!reuseIdentifier_.empty()) details += " reuse=\"" + reuseIdentifier_ + "\"";
  if (accessoryType_ != TableViewCellAccessoryType::None) {
    details += " accessory=" + std::to_string(static_cast<int>(accessoryType_));
  }
  if (selected_) details += " selected";
  if (editing_) details += " editing";
  return details;
}

}  // namespace oxplatform
