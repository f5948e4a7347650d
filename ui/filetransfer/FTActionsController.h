#pragma once
// The actions sheet of a file list: titled with the text of
// "IDS_TB_ACTIONS_TITLE", an empty message, presented as a popover; its
// actions in order: "IDS_FT_EDIT" and "IDS_FT_CREATE_FOLDER" when the list
// can be edited, "IDS_FT_DISCONNECT" (destructive) during a session, and
// "IDS_CANCEL" (cancel) always. Main thread.
#include <functional>
#include <memory>

#include "platform/ui/AlertController.h"

namespace oxgui {

class FTActionsController {
 public:
  using Block = std::function<void()>;

  FTActionsController() = delete;
  static std::shared_ptr<oxplatform::AlertController> actionsControllerWithEditBlock(Block editBlock,
                                                                                     Block createFolderBlock,
                                                                                     Block disconnectBlock,
                                                                                     bool canEdit, bool hasSession);
};

}  // namespace oxgui
