/*
 * Shows a text that scrolls and measures it again when something that affects its height changes.
 * New text, font or insets go through TextChanged, which sets the content size for the current
 * width; setContentSize notes that width, and layoutSubviews measures again only when the view's
 * width has moved away from it. The user's typing replaces selection_ in text_, which relies on
 * the setters keeping the selection inside the text.
 */
#include "platform/ui/TextView.h"

#include "platform/NotificationCenter.h"
#include "platform/ui/MainThreadOnly.h"

#include <algorithm>

namespace oxplatform {

TextView::TextView(Rect frame) : ScrollView(frame), text_(PlatformString::Make(u"")) {}

PlatformStringRef TextView::text() const {
  OX_MAIN_THREAD_ONLY();
  return text_;
}

void TextView::setText(PlatformStringRef text) {
  OX_MAIN_THREAD_ONLY();
  text_ = text ? std::move(text) : PlatformString::Make(u"");
  selection_ = Range{text_->Length(), 0};
  TextChanged();
}

FontRef TextView::font() const {
  OX_MAIN_THREAD_ONLY();
  return font_ ? font_ : Font::systemFontOfSize(12);
}

void TextView::setFont(FontRef font) {
  OX_MAIN_THREAD_ONLY();
  font_ = std::move(font);
  TextChanged();
}

ColorRef TextView::textColor() const {
  OX_MAIN_THREAD_ONLY();
  return textColor_ ? textColor_ : BlackColor();
}

void TextView::setTextColor(ColorRef color) {
  OX_MAIN_THREAD_ONLY();
  textColor_ = std::move(color);
  // A colour does not alter the measured size, so a redraw is enough; the same goes for the
  // alignment.
  setNeedsDisplay();
}

TextAlignment TextView::textAlignment() const {
  OX_MAIN_THREAD_ONLY();
  return alignment_;
}

void TextView::setTextAlignment(TextAlignment alignment) {
  OX_MAIN_THREAD_ONLY();
  alignment_ = alignment;
  setNeedsDisplay();
}

unsigned TextView::dataDetectorTypes() const {
  OX_MAIN_THREAD_ONLY();
  return dataDetectorTypes_;
}

void TextView::setDataDetectorTypes(unsigned types) {
  OX_MAIN_THREAD_ONLY();
  dataDetectorTypes_ = types;
}

bool TextView::isEditable() const {
  OX_MAIN_THREAD_ONLY();
  return editable_;
}

void TextView::setEditable(bool editable) {
  OX_MAIN_THREAD_ONLY();
  editable_ = editable;
}

bool TextView::isSelectable() const {
  OX_MAIN_THREAD_ONLY();
  return selectable_;
}

void TextView::setSelectable(bool selectable) {
  OX_MAIN_THREAD_ONLY();
  selectable_ = selectable;
}

EdgeInsets TextView::textContainerInset() const {
  OX_MAIN_THREAD_ONLY();
  return textContainerInset_;
}

void TextView::setTextContainerInset(EdgeInsets inset) {
  OX_MAIN_THREAD_ONLY();
  textContainerInset_ = inset;
  TextChanged();
}

Range TextView::selectedRange() const {
  OX_MAIN_THREAD_ONLY();
  return selection_;
}

void TextView::setSelectedRange(Range range) {
  OX_MAIN_THREAD_ONLY();
  const size_t length = text_->Length();
  range.location = std::min(range.location, length);
  range.length = std::min(range.length, length - range.location);
  selection_ = range;
}

// The width comes back as given and the height passed in is ignored. With the default insets, a
// text 40 high at width 320 gives {320, 8 + 40 + 8 = 56}.
Size TextView::sizeThatFits(Size size) const {
  OX_MAIN_THREAD_ONLY();
  const EdgeInsets inset = textContainerInset_;
  // Insets wider than the view would make the width negative; it stops at 0.
  const double width = std::max(0.0, size.width - inset.left - inset.right);
  const Size text = font()->boundingSizeOfText(text_, width);
  return {size.width, text.height + inset.top + inset.bottom};
}

void TextView::setContentSize(Size size) {
  OX_MAIN_THREAD_ONLY();
  // Noted here and not in TextChanged, so that a size set in code also counts as fitting this
  // width and the next layout leaves it alone. An override that does not call this one leaves the
  // old width, and layouts go on measuring.
  measuredWidth_ = bounds().width;
  ScrollView::setContentSize(size);
}

void TextView::TextChanged() {
  setContentSize(sizeThatFits({bounds().width, 0}));
  setNeedsDisplay();
}

void TextView::layoutSubviews() {
  OX_MAIN_THREAD_ONLY();
  // measuredWidth_ starts at -1, which no ordinary width equals, so the first layout measures.
  if (bounds().width != measuredWidth_) TextChanged();
}

void TextView::drawRect(Rect rect) {
  OX_MAIN_THREAD_ONLY();
  if (text_->Length() == 0) return;
  const Rect area = InsetRect(rect, textContainerInset_);
  // The same width rule as in sizeThatFits, so the lines break as they were measured when the
  // rectangle is the view's bounds.
  const Size size = font()->boundingSizeOfText(text_, std::max(0.0, area.width));
  DrawTextInRect(text_, {area.x, area.y, area.width, size.height}, TextAttributes{font(), textColor(), alignment_});
}

bool TextView::canBecomeFirstResponder() const {
  OX_MAIN_THREAD_ONLY();
  return editable_;
}

bool TextView::insertTextByUser(const PlatformStringRef& text) {
  OX_MAIN_THREAD_ONLY();
  if (!editable_ || isHidden()) return false;
  const std::shared_ptr<TextView> keep = SharedAs<TextView>();
  if (!isFirstResponder()) becomeFirstResponder();
  const std::u16string inserted = text ? text->Utf16() : std::u16string();
  std::u16string units = text_->Utf16();
  // replace throws if the location is past the end, hence the clamping in setSelectedRange. In
  // "abcd", {1, 2} replaced by "X" gives "aXd" with the caret at 2; a null text just deletes the
  // selection.
  units.replace(selection_.location, selection_.length, inserted);
  const size_t caret = selection_.location + inserted.size();
  // Must come before text_ is replaced. Typing the same text over a selection posts nothing but
  // still returns true.
  const bool changed = units != text_->Utf16();
  text_ = PlatformString::Make(std::move(units));
  selection_ = Range{caret, 0};
  TextChanged();
  if (changed) NotificationCenter::DefaultCenter().PostNotification(kTextViewTextDidChangeNotification, this);
  return true;
}

PlatformStringRef TextView::shownText(ShownText kind) const { return kind == ShownText::Text ? text() : nullptr; }

void TextView::setShownText(ShownText kind, PlatformStringRef text) {
  if (kind == ShownText::Text) setText(std::move(text));
}

std::string TextView::dumpDetails() const {
  std::string details;
  if (!editable_) details += " read-only";
  const Size content = contentSize();
  details += " content=" + Describe(Rect{0, 0, content.width, content.height});
  return details;
}

}  // namespace oxplatform
