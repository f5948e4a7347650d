#pragma once
// The create-folder dialog: an alert titled with the text of
// "IDS_FT_CREATE_FOLDER", an empty message and one text field holding the
// proposed name; "IDS_CANCEL" closes it, "IDS_OK" closes it and hands the
// field's text to the callback. Main thread.
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/AlertController.h"

namespace oxgui {

class FTCreateFolderController {
 public:
  using NameBlock = std::function<void(const std::string& name)>;

  FTCreateFolderController() = delete;
  static std::shared_ptr<oxplatform::AlertController> createFolderDialogWithBlock(NameBlock block,
                                                                                  const std::string& proposedFolderName);
};

// The text-entry alert both name dialogs are: the title's text id, one field
// starting with the text, cancel and OK (both of the default style).
std::shared_ptr<oxplatform::AlertController> MakeFileNameDialog(const char* titleId, const std::string& initialText,
                                                                std::function<void(const std::string&)> block);

}  // namespace oxgui
