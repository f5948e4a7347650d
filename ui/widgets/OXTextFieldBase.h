#pragma once
// The base of text fields with an action button at their right end (the chat
// field's send button): the text sits 10 points inside the left and right
// edges, and left of the button's image and a space when there is a button.
// Subclasses place the button through three values, all 0 here: its
// distance from the right edge, its top and the space between text and
// button; a subclass decides when the button (the field's right view) shows.

#include <memory>

#include "platform/ui/Control.h"
#include "ui/support/LocalizedTextField.h"

namespace oxgui {

class OXTextFieldBase : public LocalizedTextField {
 public:
  // As a storyboard makes it, with the field's background image; no button.
  OXTextFieldBase(oxplatform::Rect frame, oxplatform::ImageRef background);

  const std::shared_ptr<oxplatform::Button>& rightActionButton() const { return m_rightActionButton; }
  const oxplatform::ImageRef& buttonImage() const { return m_buttonImage; }
  virtual double rightInsets() const { return 0; }
  virtual double topInsets() const { return 0; }
  virtual double spaceBetweenTextAndButton() const { return 0; }

  oxplatform::Rect textRectForBounds(oxplatform::Rect bounds) const override;
  oxplatform::Rect editingRectForBounds(oxplatform::Rect bounds) const override;
  oxplatform::Rect rectForBounds(oxplatform::Rect bounds) const;

  // A square button as high as the text rectangle (measured before the
  // button exists) at the right edge, with the image; it becomes the right
  // view, which is never shown until a subclass says otherwise.
  void addRightActionButton(oxplatform::ImageRef image);
  template <class T, class Action>
  void addTargetForRightActionButton(const std::shared_ptr<T>& target, Action action, unsigned events) {
    if (m_rightActionButton) m_rightActionButton->addTarget(target, action, events);
  }

 private:
  std::shared_ptr<oxplatform::Button> m_rightActionButton;
  oxplatform::ImageRef m_buttonImage;
};

}  // namespace oxgui
