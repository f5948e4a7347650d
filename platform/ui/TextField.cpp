/*
 * Keeps one text with its selection and takes both the program's changes and the user's edits to
 * it. Typing and backspace only work out a range; replaceCharactersByUser does the edit, asking
 * the delegate and the formatter before it stores anything. becomeFirstResponder and
 * resignFirstResponder switch editing_, which also decides which side views show and which
 * rectangle the text is drawn in. text_ is given a string in the constructor and "" in place of
 * null later, so its length is read without a check. Delegates and actions may run any code, so
 * the methods that begin, edit or end hold a reference to the field meanwhile.
 */
#include "platform/ui/TextField.h"

#include <algorithm>

#include "platform/NotificationCenter.h"
#include "platform/ui/MainThreadOnly.h"

namespace oxplatform {
namespace {

bool ViewModeShows(TextFieldViewMode mode, bool editing) {
  switch (mode) {
    case TextFieldViewMode::Always:
      return true;
    case TextFieldViewMode::WhileEditing:
      return editing;
    case TextFieldViewMode::UnlessEditing:
      return !editing;
    // Never, and any value outside the enum, shows nothing.
    default:
      return false;
  }
}

// Null counts as "", and the UTF-16 units are compared, not the pointers: a new string object with
// the same units is no change.
bool SameText(const PlatformStringRef& a, const PlatformStringRef& b) {
  const std::u16string empty;
  return (a ? a->Utf16() : empty) == (b ? b->Utf16() : empty);
}

}  // namespace

TextField::TextField(Rect frame) : Control(frame), text_(PlatformString::Make(u"")) {}

PlatformStringRef TextField::text() const {
  OX_MAIN_THREAD_ONLY();
  return text_;
}

void TextField::setText(PlatformStringRef text) {
  OX_MAIN_THREAD_ONLY();
  text_ = text ? std::move(text) : PlatformString::Make(u"");
  // The old selection could lie past the end of a shorter text, so it is replaced together with
  // the text.
  selection_ = Range{text_->Length(), 0};
  setNeedsDisplay();
}

PlatformStringRef TextField::placeholder() const {
  OX_MAIN_THREAD_ONLY();
  return placeholder_;
}

void TextField::setPlaceholder(PlatformStringRef placeholder) {
  OX_MAIN_THREAD_ONLY();
  placeholder_ = std::move(placeholder);
  setNeedsDisplay();
}

bool TextField::isSecureTextEntry() const {
  OX_MAIN_THREAD_ONLY();
  return secure_;
}

void TextField::setSecureTextEntry(bool secure) {
  OX_MAIN_THREAD_ONLY();
  secure_ = secure;
}

FontRef TextField::font() const {
  OX_MAIN_THREAD_ONLY();
  // Null means the default, so setFont(nullptr) brings back the 17-point system font; textColor
  // falls back to black in the same way.
  return font_ ? font_ : Font::systemFontOfSize(17);
}

void TextField::setFont(FontRef font) {
  OX_MAIN_THREAD_ONLY();
  font_ = std::move(font);
}

ColorRef TextField::textColor() const {
  OX_MAIN_THREAD_ONLY();
  return textColor_ ? textColor_ : BlackColor();
}

void TextField::setTextColor(ColorRef color) {
  OX_MAIN_THREAD_ONLY();
  textColor_ = std::move(color);
}

TextAlignment TextField::textAlignment() const {
  OX_MAIN_THREAD_ONLY();
  return alignment_;
}

void TextField::setTextAlignment(TextAlignment alignment) {
  OX_MAIN_THREAD_ONLY();
  alignment_ = alignment;
}

TextBorderStyle TextField::borderStyle() const {
  OX_MAIN_THREAD_ONLY();
  return borderStyle_;
}

void TextField::setBorderStyle(TextBorderStyle style) {
  OX_MAIN_THREAD_ONLY();
  borderStyle_ = style;
}

ImageRef TextField::background() const {
  OX_MAIN_THREAD_ONLY();
  return background_;
}

void TextField::setBackground(ImageRef image) {
  OX_MAIN_THREAD_ONLY();
  background_ = std::move(image);
  setNeedsDisplay();
}

Rect TextField::textRectForBounds(Rect bounds) const {
  OX_MAIN_THREAD_ONLY();
  return bounds;
}

Rect TextField::editingRectForBounds(Rect bounds) const {
  OX_MAIN_THREAD_ONLY();
  return bounds;
}

std::shared_ptr<View> TextField::leftView() const {
  OX_MAIN_THREAD_ONLY();
  return leftView_;
}

void TextField::setLeftView(std::shared_ptr<View> view) {
  OX_MAIN_THREAD_ONLY();
  PlaceSideView(leftView_, std::move(view), leftViewMode_, true);
}

// The slot is leftView_ or rightView_ itself, passed by reference so that one routine serves both
// sides. Null just empties it.
void TextField::PlaceSideView(std::shared_ptr<View>& slot, std::shared_ptr<View> view, TextFieldViewMode mode,
                              bool left) {
  // The old view leaves the field before the slot forgets it; otherwise it would stay on screen
  // with nothing here pointing to it.
  if (slot) slot->removeFromSuperview();
  slot = std::move(view);
  if (!slot) return;
  const Rect own = bounds();
  const Rect f = slot->frame();
  // The view keeps its size, touches its side and is centred in height: a 20 by 20 view on the
  // right of a 200 by 30 field goes to x 180, y 5.
  slot->setFrame({left ? 0 : own.width - f.width, (own.height - f.height) / 2, f.width, f.height});
  // The margin towards the middle of the field is the one that stretches, so the view stays at its
  // own edge when the field's width changes.
  slot->setAutoresizingMask(left ? AutoresizingMask::kFlexibleRightMargin : AutoresizingMask::kFlexibleLeftMargin);
  slot->setHidden(!ViewModeShows(mode, editing_));
  addSubview(slot);
}

// Has to run after each change of editing_ or of a view mode, since the hidden flags are stored in
// the side views and not worked out when drawing.
void TextField::ShowSideViews() {
  if (leftView_) leftView_->setHidden(!ViewModeShows(leftViewMode_, editing_));
  if (rightView_) rightView_->setHidden(!ViewModeShows(rightViewMode_, editing_));
}

TextFieldViewMode TextField::leftViewMode() const {
  OX_MAIN_THREAD_ONLY();
  return leftViewMode_;
}

void TextField::setLeftViewMode(TextFieldViewMode mode) {
  OX_MAIN_THREAD_ONLY();
  leftViewMode_ = mode;
  ShowSideViews();
}

std::shared_ptr<View> TextField::rightView() const {
  OX_MAIN_THREAD_ONLY();
  return rightView_;
}

void TextField::setRightView(std::shared_ptr<View> view) {
  OX_MAIN_THREAD_ONLY();
  PlaceSideView(rightView_, std::move(view), rightViewMode_, false);
}

TextFieldViewMode TextField::rightViewMode() const {
  OX_MAIN_THREAD_ONLY();
  return rightViewMode_;
}

void TextField::setRightViewMode(TextFieldViewMode mode) {
  OX_MAIN_THREAD_ONLY();
  rightViewMode_ = mode;
  ShowSideViews();
}

std::shared_ptr<TextFieldDelegate> TextField::delegate() const {
  OX_MAIN_THREAD_ONLY();
  return delegate_.lock();
}

void TextField::setDelegate(const std::shared_ptr<TextFieldDelegate>& delegate) {
  OX_MAIN_THREAD_ONLY();
  delegate_ = delegate;
}

std::shared_ptr<Formatter> TextField::formatter() const {
  OX_MAIN_THREAD_ONLY();
  return formatter_;
}

void TextField::setFormatter(std::shared_ptr<Formatter> formatter) {
  OX_MAIN_THREAD_ONLY();
  formatter_ = std::move(formatter);
}

Range TextField::selectedRange() const {
  OX_MAIN_THREAD_ONLY();
  return selection_;
}

void TextField::setSelectedRange(Range range) {
  OX_MAIN_THREAD_ONLY();
  const size_t length = text_->Length();
  // The location is clamped first, so the unsigned subtraction on the next line cannot wrap. In a
  // text of 5 units {3, 10} becomes {3, 2} and {9, 1} becomes {5, 0}.
  range.location = std::min(range.location, length);
  range.length = std::min(range.length, length - range.location);
  selection_ = range;
}

bool TextField::isEditing() const {
  OX_MAIN_THREAD_ONLY();
  return editing_;
}

bool TextField::becomeFirstResponder() {
  OX_MAIN_THREAD_ONLY();
  // A field already editing answers at once, so the delegate is not asked again and no second
  // did-begin is sent.
  if (editing_) return true;
  const std::shared_ptr<TextField> keep = SharedAs<TextField>();
  // Locked once for the whole call: the delegate that was asked is also the one told, even if
  // another is set in between.
  const auto d = delegate_.lock();
  if (d && !d->textFieldShouldBeginEditing(*this)) return false;
  if (!Control::becomeFirstResponder()) return false;
  // Set only when both the delegate and the base have agreed, and before anyone is told, so that a
  // callback sees isEditing() true and a nested call returns early.
  editing_ = true;
  ShowSideViews();
  if (d) d->textFieldDidBeginEditing(*this);
  sendActionsForControlEvents(ControlEvent::kEditingDidBegin);
  return true;
}

bool TextField::resignFirstResponder() {
  OX_MAIN_THREAD_ONLY();
  if (!editing_) return Control::resignFirstResponder();
  const std::shared_ptr<TextField> keep = SharedAs<TextField>();
  const auto d = delegate_.lock();
  if (d && !d->textFieldShouldEndEditing(*this)) return false;
  // Cleared before the base is called, so a nested call made from there takes the short way above
  // and does not ask the delegate twice. Once the delegate has agreed, editing ends whatever the
  // base answers.
  editing_ = false;
  Control::resignFirstResponder();
  ShowSideViews();
  if (d) d->textFieldDidEndEditing(*this);
  sendActionsForControlEvents(ControlEvent::kEditingDidEnd);
  return true;
}

// The text and selection are stored only after everyone has agreed. A refusal by the delegate or
// formatter stores no edit, yet editing may have begun by then.
bool TextField::replaceCharactersByUser(Range range, const PlatformStringRef& replacement) {
  OX_MAIN_THREAD_ONLY();
  if (!isEnabled() || isHidden()) return false;
  const std::shared_ptr<TextField> keep = SharedAs<TextField>();
  // Editing begins before the text is read below, because the delegate or an action may set the
  // text while it begins.
  if (!editing_ && !becomeFirstResponder()) return false;
  const std::u16string& original = text_->Utf16();
  range.location = std::min(range.location, original.size());
  range.length = std::min(range.length, original.size() - range.location);
  // A null replacement is a deletion; the delegate is handed "" for it.
  const PlatformStringRef inserted = replacement ? replacement : PlatformString::Make(u"");
  if (const auto d = delegate_.lock(); d && !d->textFieldShouldChangeCharactersInRange(*this, range, inserted)) {
    return false;
  }
  std::u16string proposed = original;
  proposed.replace(range.location, range.length, inserted->Utf16());
  PlatformStringRef next = PlatformString::Make(proposed);
  // The caret goes behind the inserted text: in "cat", replacing {1, 1} by "oo" gives "coot" with
  // the caret at 1 + 2 = 3.
  Range nextSelection{range.location + inserted->Length(), 0};
  if (formatter_) {
    // The formatter sees the proposed text and selection beside the current ones, which are still
    // untouched at this point.
    const PartialStringCheck check = formatter_->isPartialStringValid(next, nextSelection, text_, selection_);
    switch (check.answer) {
      case PartialStringCheck::Answer::Accept:
        break;
      case PartialStringCheck::Answer::Refuse:
        return false;
      case PartialStringCheck::Answer::Replace:
        // The formatter's own text and selection take the place of the proposed ones; a null
        // string means "".
        next = check.string ? check.string : PlatformString::Make(u"");
        nextSelection = check.selection;
        break;
    }
  }
  // Compared before text_ is overwritten. If the formatter puts the old text back, the edit still
  // returns true but sends no editing-changed.
  const bool changed = !SameText(next, text_);
  // Stored directly and not through setText, which would move the caret to the end and can be
  // overridden.
  text_ = next;
  // Clamps against text_, so it must follow the assignment; a formatter's selection may reach past
  // its string.
  setSelectedRange(nextSelection);
  setNeedsDisplay();
  if (changed) {
    sendActionsForControlEvents(ControlEvent::kEditingChanged);
    NotificationCenter::DefaultCenter().PostNotification(kTextFieldTextDidChangeNotification, this);
  }
  return true;
}

bool TextField::insertTextByUser(const PlatformStringRef& text) {
  return replaceCharactersByUser(selectedRange(), text);
}

bool TextField::deleteBackwardByUser() {
  OX_MAIN_THREAD_ONLY();
  Range range = selection_;
  if (range.length == 0) {
    // A caret at the start has nothing before it: the answer is false, and editing is not begun.
    if (range.location == 0) return false;
    const std::u16string& units = text_->Utf16();
    range.length = 1;
    range.location -= 1;
    // A surrogate pair goes as one character.
    if (range.location > 0 && units[range.location] >= 0xDC00 && units[range.location] <= 0xDFFF &&
        units[range.location - 1] >= 0xD800 && units[range.location - 1] <= 0xDBFF) {
      // With a pair in units 1 and 2 and the caret at 3, the range was {2, 1} and becomes {1, 2};
      // removing one unit would leave half a character.
      range.location -= 1;
      range.length = 2;
    }
  }
  return replaceCharactersByUser(range, PlatformString::Make(u""));
}

// Sends the event only when the delegate agrees. It does not end editing itself: that is left to
// the delegate or an action calling resignFirstResponder.
bool TextField::returnKeyByUser() {
  OX_MAIN_THREAD_ONLY();
  if (!editing_) return false;
  const std::shared_ptr<TextField> keep = SharedAs<TextField>();
  if (const auto d = delegate_.lock(); d && !d->textFieldShouldReturn(*this)) return false;
  sendActionsForControlEvents(ControlEvent::kEditingDidEndOnExit);
  return true;
}

void TextField::drawRect(Rect bounds) {
  OX_MAIN_THREAD_ONLY();
  if (background_) DrawImageInRect(background_, bounds);
  const Rect rect = editing_ ? editingRectForBounds(bounds) : textRectForBounds(bounds);
  const bool empty = text_->Length() == 0;
  if (empty && !placeholder_) return;
  PlatformStringRef shown = empty ? placeholder_ : text_;
  // One bullet for each UTF-16 unit, so a surrogate pair shows two. The placeholder is drawn as it
  // is, even in a secure field.
  if (!empty && secure_) shown = PlatformString::Make(std::u16string(text_->Length(), u'\u2022'));
  const Size size = font()->sizeOfText(shown);
  // Centred in height but given the full width, so that the alignment has room to work: text 20
  // high in a rectangle from 0 to 30 starts at 15 - 10 = 5.
  DrawTextInRect(shown, {rect.x, rect.midY() - size.height / 2, rect.width, size.height},
                 TextAttributes{font(), empty ? LightGrayColor() : textColor(), alignment_});
}

PlatformStringRef TextField::shownText(ShownText kind) const {
  if (kind == ShownText::Text) return text();
  if (kind == ShownText::Placeholder) return placeholder();
  return nullptr;
}

// The two kinds exclude each other, so the text is moved at most once; other kinds are ignored.
void TextField::setShownText(ShownText kind, PlatformStringRef text) {
  if (kind == ShownText::Text) setText(std::move(text));
  if (kind == ShownText::Placeholder) setPlaceholder(std::move(text));
}

void TextField::HandleTap() { becomeFirstResponder(); }

// A secure text goes into a dump as asterisks, one for each UTF-16 unit, so only its length shows;
// shownText still gives the real text.
PlatformStringRef TextField::textForDump(ShownText kind) const {
  if (kind == ShownText::Text && secure_) return PlatformString::Make(std::u16string(text_->Length(), u'*'));
  return shownText(kind);
}

std::string TextField::dumpDetails() const {
  std::string details;
  if (secure_) details += " secure";
  if (editing_) {
    // Written as location+length: a caret after three units reads "selection=3+0".
    details += " editing selection=" + std::to_string(selection_.location) + "+" + std::to_string(selection_.length);
  }
  return details + Control::dumpDetails();
}

}  // namespace oxplatform
