#pragma once
// A message of the chat list: the text in a bubble ("chat_local.png" for the
// partner's messages at the left, "chat_remote.png" for the user's at the
// right), the sender line (name and time) right-aligned at the bubble's
// foot. setMargin lays the cell out for a list of the width; the row takes
// the cell's height. All sizes in points.

#include <memory>

#include "platform/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextView.h"

namespace oxgui {

class ChatCell : public oxplatform::TableViewCell {
 public:
  // initWithMessage:sender:incmoming:, a cell of frame zero.
  ChatCell(oxplatform::PlatformStringRef message, oxplatform::PlatformStringRef sender, bool incoming);

  std::shared_ptr<oxplatform::TextView> messageView;
  std::shared_ptr<oxplatform::Label> senderLabel;
  std::shared_ptr<oxplatform::ImageView> customBackgroundView;
  bool isIncoming = false;

  // The bubble is the width less twice the margin and the cell space; an
  // incoming one at the margin, an outgoing one the cell space further right.
  void setMargin(int margin, int newCellWidth, oxplatform::InterfaceOrientation orientation);
  static double getBackgroundWidth(int width, int margin, oxplatform::InterfaceOrientation orientation);
  // The room left free beside a bubble: portrait 35 (tablet 150), landscape
  // 75 (tablet 290).
  static double getCellSpaceForOrientation(oxplatform::InterfaceOrientation orientation);
  // The message's bounding size in its font for the width (at most 20000
  // high), by line fragments; zero without text.
  oxplatform::Size getMessageSizeForWidth(int width) const;
};

}  // namespace oxgui
