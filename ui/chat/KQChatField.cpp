/*
 * Builds the chat's input field and reruns its checks whenever the text changes, by typing or
 * through setText. Both routes meet in textFieldDidChange, which sets the button's state and then
 * enforces the length limit. Cutting a text goes back through setText, so the checks run again on
 * the shortened text. The alert about the length is held in a member while it shows, and that
 * member is what keeps a second one away.
 */
#include "ui/chat/KQChatField.h"

#include "core/runtime/NSStringTranslation.h"
#include "platform/CharacterSet.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/TextField.h"

namespace oxgui {
namespace {

// The caps of 5 keep the image's border from being stretched; a missing image gives null.
oxplatform::ImageRef Stretched(const char* name) {
  const oxplatform::ImageRef image = oxplatform::Image::imageNamed(name);
  return image ? image->stretchableImageWithLeftCapWidth(5, 5) : nullptr;
}

}  // namespace

std::shared_ptr<KQChatField> KQChatField::initWithCoder(oxplatform::Rect frame) {
  auto field = std::make_shared<KQChatField>(frame);
  field->addRightActionButton(oxplatform::Image::imageNamed("send_message_active.png"));
  const std::shared_ptr<oxplatform::Button>& button = field->rightActionButton();
  button->setImage(oxplatform::Image::imageNamed("send_message_inactive.png"), oxplatform::ControlState::kDisabled);
  field->setRightViewMode(oxplatform::TextFieldViewMode::Always);
  // The line becomes a subview of the button, so its frame is in the button's coordinates: x is 4
  // to the left of the button's edge and y is 6 - 1 = 5. For a button 44 high the line is 32 high.
  auto line = std::make_shared<oxplatform::View>(
      oxplatform::Rect{-4, 6 - field->topInsets(), 2, button->frame().height - 12});
  line->setOpaque(true);
  line->setBackgroundColor(oxplatform::ColorWithRGB255(193, 193, 193, 1));
  line->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleHeight |
                            oxplatform::AutoresizingMask::kFlexibleRightMargin);
  button->addSubview(line);
  field->m_leftBorderView = line;
  // Weak, because the field owns its observations: a strong capture could keep the field alive
  // through its own member.
  const std::weak_ptr<KQChatField> weak = field;
  field->m_observations.Observe(oxplatform::kTextFieldTextDidChangeNotification,
                                [weak](const oxplatform::Notification&) {
                                  if (const auto self = weak.lock()) self->textFieldDidChange();
                                });
  // No change has been reported yet, so the button's first state is set by hand; with an empty
  // text it starts disabled.
  field->textFieldDidChange();
  return field;
}

KQChatField::KQChatField(oxplatform::Rect frame) : OXTextFieldBase(frame, Stretched("inputfield.png")) {}

void KQChatField::setText(oxplatform::PlatformStringRef text) {
  OXTextFieldBase::setText(std::move(text));
  textFieldDidChange();
}

void KQChatField::textFieldDidChange() {
  if (const std::shared_ptr<oxplatform::Button>& button = rightActionButton()) {
    const oxplatform::PlatformStringRef trimmed = oxplatform::StringByTrimmingCharactersInSet(
        *text(), *oxplatform::CharacterSet::whitespaceAndNewlineCharacterSet());
    button->setEnabled(trimmed->Length() > 0);
  }
  checkMaxTextLength();
}

oxplatform::PlatformStringRef KQChatField::CutToLength(const oxplatform::PlatformStringRef& text, size_t limit) {
  if (!text || text->Length() <= limit) return text;
  const std::u16string& units = text->Utf16();
  size_t cut = limit;
  // A high surrogate just before the cut would lose its second half, so it goes too. With limit 3
  // and the units 'a', 'b', D83D, DE00, the cut moves from 3 to 2 and leaves "ab". The test for
  // cut > 0 keeps a limit of 0 from reading before the start.
  if (cut > 0 && units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF) --cut;
  return oxplatform::PlatformString::Make(units.substr(0, cut));
}

void KQChatField::checkMaxTextLength() {
  if (text()->Length() <= kMaxTextLength) return;
  // Re-enters this method through textFieldDidChange. The nested call returns at its first line,
  // as the text now fits, so only the outer call goes on to the alert.
  setText(CutToLength(text(), kMaxTextLength));
  if (m_errorAlertView) return;
  const std::shared_ptr<OXUniversalAlert> alert = OXUniversalAlert::initDefaultAlertWithTitle(
      oxhelper::TLC("IDS_OXBRINDLE_TITLE"), oxhelper::TLC("IDS_CHATMESSAGE_LENGTH_ERROR"));
  const std::weak_ptr<KQChatField> weak = std::static_pointer_cast<KQChatField>(weak_from_this().lock());
  const std::weak_ptr<OXUniversalAlert> weakAlert = alert;
  alert->actionWithTitle(oxhelper::TLC("IDS_OK"), kActionStyleCancel,
                         [weak, weakAlert](const std::optional<oxplatform::PlatformStringRef>&) {
                           const auto self = weak.lock();
                           // Clears the member only while it still holds this alert; a late action
                           // of an earlier alert must not drop a newer one.
                           if (self && self->m_errorAlertView == weakAlert.lock()) self->m_errorAlertView.reset();
                         });
  m_errorAlertView = alert;
  alert->presentInAlertWindow();
}

void KQChatField::closeErrorAlertView() {
  // Moved out first, so the member is already empty while the alert is being dismissed, and the
  // local pointer keeps the alert alive until that call returns.
  if (const std::shared_ptr<OXUniversalAlert> alert = std::move(m_errorAlertView)) {
    m_errorAlertView.reset();
    alert->dismissAnimated(false);
  }
}

}  // namespace oxgui
