/*
 * Builds one event row and lays it out by hand. The constructor picks a set of subviews from the
 * event type and leaves the frame at zero; positions and height come later from setMargin, which
 * has to run before the row has a usable size. setMargin reads the style, the icon size and which
 * views exist, so the init methods must set these first. It computes everything afresh from the
 * width and orientation it is given, so it can be repeated after a rotation.
 */
#include "ui/chat/EventCell.h"

#include <algorithm>
#include <filesystem>

#include "platform/ui/Drawing.h"
#include "ui/chat/ChatCell.h"
#include "ui/widgets/UIColorKindquay.h"

namespace oxgui {
namespace {

using oxplatform::PlatformStringRef;

// Cap sizes of 40 and 5 keep the left and top edges of the bubble undistorted while the rest
// stretches to the row's size. A missing image gives null, and the bubble then has no picture.
oxplatform::ImageRef BubbleImage() {
  const oxplatform::ImageRef image = oxplatform::Image::imageNamed("chat_local");
  return image ? image->stretchableImageWithLeftCapWidth(40, 5) : nullptr;
}

bool HasText(const PlatformStringRef& text) { return text && text->Length() > 0; }

// The label's text on one line.
oxplatform::Size OneLineSize(const oxplatform::Label& label) {
  // An empty text must measure zero, not one line height, so that an absent file name or time
  // reserves no line in setMargin.
  if (!HasText(label.text())) return {};
  return {label.font()->sizeOfText(label.text()).width, label.font()->lineHeight()};
}

// The last path component of a path ("" for none).
PlatformStringRef LastPathComponent(const PlatformStringRef& path) {
  const std::string text = path ? path->ToUtf8() : std::string();
  std::string last = std::filesystem::path(text).filename().string();
  // A path that ends in a slash has an empty filename, so the component before the slash is taken:
  // "/a/b/" gives "b". A bare "/" still gives "".
  if (last.empty() && !text.empty()) last = std::filesystem::path(text).parent_path().filename().string();
  return oxplatform::PlatformString::StringWithUtf8(last);
}

}  // namespace

// With type 3 this form gives a button without a handler and an empty file name, since action and
// path are null.
std::shared_ptr<EventCell> EventCell::initWithEventMessage(PlatformStringRef message, int eventType) {
  return std::make_shared<EventCell>(std::move(message), oxplatform::PlatformString::Make(u""), eventType, nullptr,
                                     nullptr, -1);
}

EventCell::EventCell(PlatformStringRef message, PlatformStringRef sender, int eventType,
                     PlatformStringRef actionMessage, Action action, int eventTag)
    : TableViewCell(oxplatform::TableViewCellStyle::Default, "") {
  setFrame({});
  // One branch runs, so each may move the texts out of the parameters. The path, action and tag
  // matter for type 3 alone; other types drop them.
  switch (eventType) {
    case 0:
      initDefaultEventCell(std::move(message));
      break;
    case 1:
      initWithIcon("eventIconScreenshot.png", std::move(message), std::move(sender));
      break;
    case 2:
      initWithIcon("eventIconNudge.png", std::move(message), std::move(sender));
      break;
    case 3:
      initWithIcon("eventIconFT.png", std::move(message), std::move(sender), LastPathComponent(actionMessage),
                   std::move(action), eventTag);
      break;
    case 4:
      initWithIcon("eventIconUser.png", std::move(message), std::move(sender));
      break;
    default:
      break;  // no content
  }
  setBackgroundColor(oxplatform::ClearColor());
}

// Creates no icon, time label or bubble; setMargin tests for these before it places them.
void EventCell::initDefaultEventCell(PlatformStringRef message) {
  style = 0;
  messageLabel = std::make_shared<oxplatform::Label>();
  messageLabel->setText(std::move(message));
  messageLabel->setFont(oxplatform::Font::boldSystemFontOfSize(14));
  messageLabel->setNumberOfLines(0);
  messageLabel->setLineBreakMode(oxplatform::LineBreakMode::WordWrapping);
  messageLabel->setTextColor(oxplatform::WhiteColor());
  messageLabel->setBackgroundColor(oxplatform::ClearColor());
  addSubview(messageLabel);
}

void EventCell::AddIcon(const char* icon) {
  const oxplatform::ImageRef image = oxplatform::Image::imageNamed(icon);
  iconView = std::make_shared<oxplatform::ImageView>(image);
  // Kept for setMargin, which takes the icon's column width and height from here; without an image
  // both are zero and the text moves left.
  imageSize = image ? image->size() : oxplatform::Size{};
  addSubview(iconView);
}

void EventCell::AddTimeLabel(PlatformStringRef sender) {
  senderLabel = std::make_shared<oxplatform::Label>();
  senderLabel->setText(std::move(sender));
  senderLabel->setNumberOfLines(1);
  senderLabel->setLineBreakMode(oxplatform::LineBreakMode::TruncatingTail);
  senderLabel->setMinimumFontSize(12);
  senderLabel->setFont(oxplatform::Font::systemFontOfSize(12));
  senderLabel->setTextAlignment(oxplatform::TextAlignment::Right);
  senderLabel->setBackgroundColor(oxplatform::ClearColor());
  addSubview(senderLabel);
}

void EventCell::initWithIcon(const char* icon, PlatformStringRef message, PlatformStringRef sender) {
  style = 1;
  AddIcon(icon);
  messageLabel = std::make_shared<oxplatform::Label>();
  messageLabel->setText(std::move(message));
  messageLabel->setNumberOfLines(0);
  messageLabel->setFont(oxplatform::Font::boldSystemFontOfSize(14));
  messageLabel->setTextColor(UIColorKindquay::KQGrayColor());
  messageLabel->setBackgroundColor(oxplatform::ClearColor());
  addSubview(messageLabel);
  AddTimeLabel(std::move(sender));
  auto bubble = std::make_shared<oxplatform::ImageView>(BubbleImage());
  backgroundView = bubble;
  addSubview(bubble);
  // The bubble was added last and would cover the icon and labels if it stayed in front.
  sendSubviewToBack(bubble);
}

// Unlike the other icon form, the message is held to one line, because the file name has its own
// line right below it.
void EventCell::initWithIcon(const char* icon, PlatformStringRef message, PlatformStringRef sender,
                             PlatformStringRef actionMessage, Action action, int eventTag) {
  style = 2;
  AddIcon(icon);
  messageLabel = std::make_shared<oxplatform::Label>();
  messageLabel->setText(std::move(message));
  messageLabel->setNumberOfLines(1);
  messageLabel->setMinimumFontSize(14);
  messageLabel->setFont(oxplatform::Font::boldSystemFontOfSize(14));
  messageLabel->setTextColor(UIColorKindquay::KQGrayColor());
  addSubview(messageLabel);
  actionLabel = std::make_shared<oxplatform::Label>();
  actionLabel->setText(std::move(actionMessage));
  actionLabel->setFont(oxplatform::Font::italicSystemFontOfSize(14));
  actionLabel->setMinimumFontSize(14);
  actionLabel->setNumberOfLines(1);
  actionLabel->setLineBreakMode(oxplatform::LineBreakMode::TruncatingMiddle);
  actionLabel->setTextColor(UIColorKindquay::KQGrayColor());
  actionLabel->setBackgroundColor(oxplatform::ClearColor());
  addSubview(actionLabel);
  AddTimeLabel(std::move(sender));
  auto button = std::make_shared<oxplatform::Button>(oxplatform::ButtonType::Custom);
  button->setBackgroundImage(BubbleImage(), oxplatform::ControlState::kNormal);
  // An empty std::function would throw when called, so no handler is attached without an action.
  if (action) button->addAction(std::move(action), oxplatform::ControlEvent::kTouchUpInside);
  button->setTag(eventTag);
  backgroundView = button;
  addSubview(button);
  sendSubviewToBack(button);
}

// Forwarded, like the bubble width below, so that event rows and chat messages keep the same
// measures in the list.
double EventCell::getCellSpaceForOrientation(oxplatform::InterfaceOrientation orientation) {
  return ChatCell::getCellSpaceForOrientation(orientation);
}

double EventCell::getBackgroundWidth(int width, int margin, oxplatform::InterfaceOrientation orientation) {
  return ChatCell::getBackgroundWidth(width, margin, orientation);
}

void EventCell::setMargin(int margin, int newCellWidth, oxplatform::InterfaceOrientation orientation) {
  const double m = margin;
  const double b = getBackgroundWidth(newCellWidth, margin, orientation);
  const bool hasIcon = style != 0;
  const double iconWidth = imageSize.width;
  // Width of the text column. With an icon the column starts 12 points after the icon's width and
  // ends 7 before the bubble's right edge, level with the time: for b = 200 and an icon 32 wide, c
  // = 158 - 9 = 149, and 44 + 149 = 193.
  const double c = static_cast<int>(b - 10 - iconWidth) - (hasIcon ? 9 : 0);
  // An unknown event type made no label; the row still gets a height of 10.
  if (!messageLabel) {
    setFrame({0, 0, static_cast<double>(newCellWidth), 10});
    return;
  }

  oxplatform::Size message;
  oxplatform::Size action;
  // The file row takes fixed single lines, while the other styles wrap the message within c and
  // grow with it.
  if (style == 2) {
    message = {c, OneLineSize(*messageLabel).height};
    action = OneLineSize(*actionLabel);
  } else {
    message = messageLabel->font()->boundingSizeOfText(messageLabel->text(), c);
  }
  const double g = message.height + action.height;
  const oxplatform::Size time = senderLabel ? OneLineSize(*senderLabel) : oxplatform::Size{};
  const double t = imageSize.height;

  // u is the vertical centre shared by the icon and the text block; the bubble's height follows
  // from it.
  double u = std::max(t, g) / 2 + (hasIcon ? 2 : 0);
  if (senderLabel) {
    // The time sits under the text, in the room a taller icon leaves there. What is lacking is
    // added to u. With t = 32, g = 17 and a time 15 high, u starts at 18, spare is 7.5 - 16 =
    // -8.5, and u becomes 26.5.
    const double spare = (t > g ? (t - g) / 2 : 0) - (time.height + 1);
    if (spare < 0) u += -spare;
  }
  double x = m + 10;
  if (hasIcon) {
    iconView->setFrame({m + 7, u - t / 2, iconWidth, t});
    x = m + 7 + iconWidth + 5;
  }
  // The integer division drops a half point: for g = 17 the text starts 8 above u, not 8.5.
  messageLabel->setFrame({x, u - static_cast<int>(g) / 2, message.width, message.height});
  double bottom = messageLabel->frame().maxY();
  if (actionLabel) {
    // The full column width is used instead of the measured one, so a long file name is truncated
    // inside the bubble.
    actionLabel->setFrame({x, bottom, c, action.height});
    bottom = actionLabel->frame().maxY();
  }
  if (senderLabel) senderLabel->setFrame({m + b - time.width - 7, bottom + 1, time.width, time.height});
  if (backgroundView) {
    // With u = 26.5 the bubble is 66 high and the row 76; the extra 10 points are the gap to the
    // next row.
    backgroundView->setFrame({m, 0, b, 2 * u + 13});
    setFrame({0, 0, static_cast<double>(newCellWidth), static_cast<double>(static_cast<int>(2 * u + 13 + 10))});
  } else {
    // Without a bubble the height follows the text's lower edge, plus the same gap of 10.
    setFrame({0, 0, static_cast<double>(newCellWidth),
              static_cast<double>(static_cast<int>(messageLabel->frame().maxY() + 10))});
  }
}

}  // namespace oxgui
