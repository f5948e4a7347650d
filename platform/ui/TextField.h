#pragma once
// A text field: text, placeholder, secure entry, font, colour, alignment,
// left and right views, a weak delegate, an attached formatter and the
// selection. Setting the text in code sends nothing; the user's edits
// (replaceCharactersByUser and the forms below it) run the platform's
// sequence: begin editing if needed, ask the delegate, ask the formatter,
// take the text and selection, send editing-changed once when the text
// changed and post kTextFieldTextDidChangeNotification (the field as object)
// on the default centre.
#include "platform/ui/Control.h"
#include "platform/ui/Formatter.h"

#include <memory>

namespace oxplatform {

class TextField;

inline constexpr char kTextFieldTextDidChangeNotification[] = "UITextFieldTextDidChangeNotification";

enum class TextFieldViewMode : int { Never = 0, WhileEditing = 1, UnlessEditing = 2, Always = 3 };
enum class TextBorderStyle : int { None = 0, Line = 1, Bezel = 2, RoundedRect = 3 };

class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
  virtual void textFieldDidBeginEditing(TextField&) {}
  virtual bool textFieldShouldEndEditing(TextField&) { return true; }
  virtual void textFieldDidEndEditing(TextField&) {}
  virtual bool textFieldShouldChangeCharactersInRange(TextField&, Range, const PlatformStringRef& replacement) {
    return true;
  }
  virtual bool textFieldShouldReturn(TextField&) { return true; }
};

class TextField : public Control {
 public:
  explicit TextField(Rect frame = {});

  // Never null once set; "" until then.
  PlatformStringRef text() const;
  // Sets the text and puts the caret at its end; sends nothing.
  virtual void setText(PlatformStringRef text);
  PlatformStringRef placeholder() const;
  void setPlaceholder(PlatformStringRef placeholder);
  bool isSecureTextEntry() const;
  void setSecureTextEntry(bool secure);
  FontRef font() const;
  void setFont(FontRef font);
  ColorRef textColor() const;
  void setTextColor(ColorRef color);
  TextAlignment textAlignment() const;
  void setTextAlignment(TextAlignment alignment);
  TextBorderStyle borderStyle() const;
  void setBorderStyle(TextBorderStyle style);
  // The image drawn behind the text (stretched over the bounds); none unless set.
  ImageRef background() const;
  void setBackground(ImageRef image);
  // Where the text is drawn and where it is edited within the bounds; the
  // base: the bounds.
  virtual Rect textRectForBounds(Rect bounds) const;
  virtual Rect editingRectForBounds(Rect bounds) const;
  std::shared_ptr<View> leftView() const;
  void setLeftView(std::shared_ptr<View> view);
  TextFieldViewMode leftViewMode() const;
  void setLeftViewMode(TextFieldViewMode mode);
  std::shared_ptr<View> rightView() const;
  void setRightView(std::shared_ptr<View> view);
  TextFieldViewMode rightViewMode() const;
  void setRightViewMode(TextFieldViewMode mode);
  // Held weakly.
  std::shared_ptr<TextFieldDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<TextFieldDelegate>& delegate);
  std::shared_ptr<Formatter> formatter() const;
  void setFormatter(std::shared_ptr<Formatter> formatter);
  // The selection in UTF-16 units (a caret is a selection of length 0).
  Range selectedRange() const;
  void setSelectedRange(Range range);
  bool isEditing() const;

  bool canBecomeFirstResponder() const override { return true; }
  // Begins editing: the delegate may refuse; then editing-did-begin.
  bool becomeFirstResponder() override;
  // Ends editing: the delegate may refuse; then editing-did-end.
  bool resignFirstResponder() override;

  // The user replaces the range (clamped to the text) by the replacement;
  // false when the field, its delegate or its formatter refused.
  bool replaceCharactersByUser(Range range, const PlatformStringRef& replacement);
  // The user types (or pastes) the text at the selection.
  bool insertTextByUser(const PlatformStringRef& text);
  // The user's backspace: the selection, else the character before the caret.
  bool deleteBackwardByUser();
  // The user's return key: asks the delegate, then editing-did-end-on-exit.
  bool returnKeyByUser();

  void drawRect(Rect rect) override;
  bool answersShownText(ShownText kind) const override {
    return kind == ShownText::Text || kind == ShownText::Placeholder;
  }
  PlatformStringRef shownText(ShownText kind) const override;
  void setShownText(ShownText kind, PlatformStringRef text) override;

 protected:
  void HandleTap() override;
  std::string dumpDetails() const override;
  PlatformStringRef textForDump(ShownText kind) const override;

 private:
  void PlaceSideView(std::shared_ptr<View>& slot, std::shared_ptr<View> view, TextFieldViewMode mode, bool left);
  void ShowSideViews();

  PlatformStringRef text_;
  PlatformStringRef placeholder_;
  bool secure_ = false;
  FontRef font_;
  ColorRef textColor_;
  TextAlignment alignment_ = TextAlignment::Left;
  TextBorderStyle borderStyle_ = TextBorderStyle::None;
  ImageRef background_;
  std::shared_ptr<View> leftView_;
  TextFieldViewMode leftViewMode_ = TextFieldViewMode::Never;
  std::shared_ptr<View> rightView_;
  TextFieldViewMode rightViewMode_ = TextFieldViewMode::Never;
  std::weak_ptr<TextFieldDelegate> delegate_;
  std::shared_ptr<Formatter> formatter_;
  Range selection_;
  bool editing_ = false;
};

}  // namespace oxplatform
