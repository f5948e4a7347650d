/*
 * Builds a chat row from a text view, a sender label and a bubble image, and works out their
 * frames. The constructor sets content and style but leaves the cell's frame at zero, so setMargin
 * must run before the height means anything, and again when width or orientation changes. It
 * measures the message first, because the bubble, the sender line and the cell height all follow
 * from that size.
 */
#include "ui/chat/ChatCell.h"

#include <cmath>

#include "core/settings/DeviceDescription.h"
#include "platform/ui/Drawing.h"

namespace oxgui {
namespace {

// The first leftCap points across and the first 5 down keep their shape when the bubble is
// stretched. A missing image gives null.
oxplatform::ImageRef Bubble(const char* name, double leftCap) {
  const oxplatform::ImageRef image = oxplatform::Image::imageNamed(name);
  return image ? image->stretchableImageWithLeftCapWidth(leftCap, 5) : nullptr;
}

}  // namespace

ChatCell::ChatCell(oxplatform::PlatformStringRef message, oxplatform::PlatformStringRef sender, bool incoming)
    : TableViewCell(oxplatform::TableViewCellStyle::Default, ""), isIncoming(incoming) {
  setFrame({});
  using oxplatform::AutoresizingMask::kFlexibleRightMargin;
  messageView = std::make_shared<oxplatform::TextView>();
  messageView->setText(std::move(message));
  messageView->setFont(oxplatform::Font::systemFontOfSize(14));
  messageView->setBackgroundColor(oxplatform::ClearColor());
  messageView->setDataDetectorTypes(oxplatform::DataDetectorTypes::kPhoneNumber | oxplatform::DataDetectorTypes::kLink);
  messageView->setEditable(false);
  // setMargin makes this view as tall as its text, so it needs no scrolling of its own.
  messageView->setScrollEnabled(false);
  messageView->setContentInset({});
  messageView->setAutoresizingMask(kFlexibleRightMargin);
  addSubview(messageView);

  senderLabel = std::make_shared<oxplatform::Label>();
  senderLabel->setText(std::move(sender));
  senderLabel->setFont(oxplatform::Font::systemFontOfSize(12));
  senderLabel->setNumberOfLines(1);
  senderLabel->setLineBreakMode(oxplatform::LineBreakMode::TruncatingTail);
  senderLabel->setTextAlignment(oxplatform::TextAlignment::Right);
  senderLabel->setBackgroundColor(oxplatform::ClearColor());
  senderLabel->setAutoresizingMask(kFlexibleRightMargin);
  addSubview(senderLabel);

  customBackgroundView = std::make_shared<oxplatform::ImageView>(
      incoming ? Bubble("chat_local.png", 40) : Bubble("chat_remote.png", 5));
  customBackgroundView->setAutoresizingMask(kFlexibleRightMargin);
  addSubview(customBackgroundView);
  // Added last, the bubble would otherwise cover the text and the sender line.
  sendSubviewToBack(customBackgroundView);
  setBackgroundColor(oxplatform::ClearColor());
}

double ChatCell::getCellSpaceForOrientation(oxplatform::InterfaceOrientation orientation) {
  const bool tablet = UIDeviceDeviceType::isIPad();
  if (oxplatform::IsLandscape(orientation)) return tablet ? 290 : 75;
  return tablet ? 150 : 35;
}

// On a phone in portrait, width 320 and margin 10 give 320 - 20 - 35 = 265.
double ChatCell::getBackgroundWidth(int width, int margin, oxplatform::InterfaceOrientation orientation) {
  return width - 2.0 * margin - getCellSpaceForOrientation(orientation);
}

oxplatform::Size ChatCell::getMessageSizeForWidth(int width) const {
  const oxplatform::PlatformStringRef text = messageView->text();
  if (!text || text->Length() == 0) return {};
  return oxplatform::BoundingSizeOfText(text, {static_cast<double>(width), 20000},
                                        oxplatform::DrawingOptions::kUsesLineFragmentOrigin,
                                        oxplatform::TextAttributes{messageView->font(), nullptr, oxplatform::TextAlignment::Left});
}

void ChatCell::setMargin(int margin, int newCellWidth, oxplatform::InterfaceOrientation orientation) {
  const double b = getBackgroundWidth(newCellWidth, margin, orientation);
  // Leaves 7 points on each side of the text; a bubble of 265 gives a text width of 251.
  const int w = static_cast<int>(b - 14);
  const oxplatform::Size message = getMessageSizeForWidth(w);
  oxplatform::Size sender{0, 1};
  if (const oxplatform::PlatformStringRef line = senderLabel->text(); line && line->Length() > 0) {
    sender = oxplatform::SizeOfText(line, oxplatform::TextAttributes{senderLabel->font(), nullptr, oxplatform::TextAlignment::Left});
    sender.height += 1;
  }
  // An outgoing bubble of 265 starts at 10 + 35 = 45 and ends at 310, one margin before the edge
  // at 320.
  const double x = isIncoming ? margin : margin + getCellSpaceForOrientation(orientation);
  // A message 34 high and a sender line of 16 give a bubble of 73 and a cell of 83.
  const double h = message.height + sender.height + 23;
  customBackgroundView->setFrame({x, 0, b, h});
  // The negative side insets make up for a text view's usual line padding of 5, so that the text
  // wraps at the measured width.
  messageView->setTextContainerInset({0, -5, 0, -5});
  messageView->setFrame({x + 7, 7, static_cast<double>(w), message.height});
  messageView->setContentSize(message);
  senderLabel->setFrame({x + b - sender.width - 7, message.height + 1, sender.width, sender.height});
  setFrame({0, 0, static_cast<double>(newCellWidth), h + 10});
}

}  // namespace oxgui
