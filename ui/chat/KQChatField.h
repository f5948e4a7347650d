#pragma once
// The chat's message field: a send button at its right end (enabled exactly
// when the text holds more than white space and line breaks) behind a thin
// separator line, and a length limit. A text longer than 10,000 UTF-16
// units is cut to at most that many (a surrogate pair across the limit is
// left out whole, so the field may hold 9,999) and the user is told so in an
// alert ("IDS_OXBRINDLE_TITLE", "IDS_CHATMESSAGE_LENGTH_ERROR", "IDS_OK");
// while that alert shows, a second one is not stacked on it. The field
// follows every text field's change notification.

#include <memory>

#include "platform/NotificationCenter.h"
#include "ui/alerts/OXUniversalAlert.h"
#include "ui/widgets/OXTextFieldBase.h"

namespace oxgui {

class KQChatField : public OXTextFieldBase {
 public:
  static constexpr size_t kMaxTextLength = 10000;

  // As the nib makes it: the field with its button, line and observation.
  static std::shared_ptr<KQChatField> initWithCoder(oxplatform::Rect frame);
  explicit KQChatField(oxplatform::Rect frame);

  double rightInsets() const override { return 6; }
  double topInsets() const override { return 1; }
  double spaceBetweenTextAndButton() const override { return 10; }

  // Sets the text, then textFieldDidChange.
  void setText(oxplatform::PlatformStringRef text) override;
  void textFieldDidChange();
  void checkMaxTextLength();
  // Dismisses the length alert (without animation) when it shows.
  void closeErrorAlertView();
  const std::shared_ptr<OXUniversalAlert>& errorAlertView() const { return m_errorAlertView; }
  const std::shared_ptr<oxplatform::View>& leftBorderView() const { return m_leftBorderView; }

  // The text cut to at most `limit` units without splitting a surrogate pair.
  static oxplatform::PlatformStringRef CutToLength(const oxplatform::PlatformStringRef& text, size_t limit);

 private:
  std::shared_ptr<oxplatform::View> m_leftBorderView;
  std::shared_ptr<OXUniversalAlert> m_errorAlertView;
  oxplatform::ObservationGroup m_observations;
};

}  // namespace oxgui
