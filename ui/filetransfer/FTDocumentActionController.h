#pragma once
// The document screen's action sheet: "IDS_TB_ACTIONS_TITLE" with an empty
// message; "IDS_CANCEL" (cancel), then "IDS_FT_SEND_FILE_VIA_EMAIL" only
// when the device can send mail, then "IDS_FT_OPEN_FILE_IN".
#include <functional>
#include <memory>

#include "platform/ui/AlertController.h"

namespace oxgui {

class FTDocumentActionController {
 public:
  using Block = std::function<void()>;
  static std::shared_ptr<oxplatform::AlertController> actionsControllerWithMailBlock(Block mailBlock,
                                                                                    Block shareBlock);
};

}  // namespace oxgui
