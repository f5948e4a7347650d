#pragma once
// A line of the session in the chat list: a plain text (style 0), an icon
// with the text and the time in a bubble (style 1: screenshot, nudge, user),
// or an icon with the text, the received file's name and the time in a
// bubble that is a button opening the file (style 2: a file transfer). An
// event type above 4 (or below 0) gives an empty cell. Event cells sit at
// the left of the list. All sizes in points.

#include <functional>
#include <memory>

#include "platform/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

namespace oxgui {

class EventCell : public oxplatform::TableViewCell {
 public:
  using Action = std::function<void(oxplatform::Control& sender)>;

  // initWithEventMessage:sender:eventType:actionMessage:target:action:eventTag:
  // the target is held weakly; the bubble button of a file event carries the tag.
  template <class T>
  static std::shared_ptr<EventCell> initWithEventMessage(oxplatform::PlatformStringRef message,
                                                         oxplatform::PlatformStringRef sender, int eventType,
                                                         oxplatform::PlatformStringRef actionMessage,
                                                         const std::shared_ptr<T>& target,
                                                         void (T::*action)(oxplatform::Control&), int eventTag) {
    const std::weak_ptr<T> weak = target;
    return std::make_shared<EventCell>(std::move(message), std::move(sender), eventType, std::move(actionMessage),
                                       [weak, action](oxplatform::Control& control) {
                                         if (const auto locked = weak.lock()) ((*locked).*action)(control);
                                       },
                                       eventTag);
  }
  // The short form: no sender, no action, tag -1.
  static std::shared_ptr<EventCell> initWithEventMessage(oxplatform::PlatformStringRef message, int eventType);

  EventCell(oxplatform::PlatformStringRef message, oxplatform::PlatformStringRef sender, int eventType,
            oxplatform::PlatformStringRef actionMessage, Action action, int eventTag);

  std::shared_ptr<oxplatform::ImageView> iconView;
  std::shared_ptr<oxplatform::Label> messageLabel;
  // The time.
  std::shared_ptr<oxplatform::Label> senderLabel;
  std::shared_ptr<oxplatform::Label> actionLabel;
  // The bubble: an image view, or for style 2 the button.
  std::shared_ptr<oxplatform::View> backgroundView;
  // 0 plain, 1 icon with text, 2 icon with text and action.
  int style = 0;
  // The icon's size; zero without an icon.
  oxplatform::Size imageSize;

  void setMargin(int margin, int newCellWidth, oxplatform::InterfaceOrientation orientation);
  static double getBackgroundWidth(int width, int margin, oxplatform::InterfaceOrientation orientation);
  static double getCellSpaceForOrientation(oxplatform::InterfaceOrientation orientation);

 private:
  void initDefaultEventCell(oxplatform::PlatformStringRef message);
  void initWithIcon(const char* icon, oxplatform::PlatformStringRef message, oxplatform::PlatformStringRef sender);
  void initWithIcon(const char* icon, oxplatform::PlatformStringRef message, oxplatform::PlatformStringRef sender,
                    oxplatform::PlatformStringRef actionMessage, Action action, int eventTag);
  void AddIcon(const char* icon);
  void AddTimeLabel(oxplatform::PlatformStringRef sender);
};

}  // namespace oxgui
