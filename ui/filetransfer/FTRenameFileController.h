#pragma once
// The rename dialog: the create-folder dialog's alert titled with the text
// of "IDS_FT_RENAME_TITLE", its field starting with the item's current name.
// Main thread.
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/AlertController.h"

namespace oxgui {

class FTRenameFileController {
 public:
  using NameBlock = std::function<void(const std::string& name)>;

  FTRenameFileController() = delete;
  static std::shared_ptr<oxplatform::AlertController> renameFileDialogWithBlock(NameBlock block,
                                                                                const std::string& initialFileName);
};

}  // namespace oxgui
