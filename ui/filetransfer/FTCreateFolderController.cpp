/*
 * Builds a text-entry alert and returns it without presenting it, which is left to the caller. The
 * entered text comes back through the callback when OK is chosen; cancel has an empty handler, so
 * the callback does not hear of it.
 */
#include "ui/filetransfer/FTCreateFolderController.h"

#include <utility>

#include "core/runtime/NSStringTranslation.h"
#include "platform/PlatformString.h"
#include "platform/ui/TextField.h"

namespace oxgui {

std::shared_ptr<oxplatform::AlertController> MakeFileNameDialog(const char* titleId, const std::string& initialText,
                                                                std::function<void(const std::string&)> block) {
  using oxplatform::AlertAction;
  using oxplatform::AlertActionStyle;
  auto alert = oxplatform::AlertController::alertControllerWithTitle(
      oxhelper::TLC(titleId), oxplatform::PlatformString::StringWithUtf8(""), oxplatform::AlertControllerStyle::Alert);
  // The handler takes initialText by reference, so it relies on being run before this function
  // returns; textFields().back() below needs the field to exist by then too.
  alert->addTextFieldWithConfigurationHandler([&initialText](oxplatform::TextField& field) {
    field.setText(oxplatform::PlatformString::StringWithUtf8(initialText));
  });
  // The alert holds its field and its actions: the handler holds the field
  // weakly.
  std::weak_ptr<oxplatform::TextField> field = alert->textFields().back();
  alert->addAction(AlertAction::actionWithTitle(oxhelper::TLC("IDS_CANCEL"), AlertActionStyle::Default, {}));
  alert->addAction(AlertAction::actionWithTitle(
      oxhelper::TLC("IDS_OK"), AlertActionStyle::Default,
      [field, block = std::move(block)](AlertAction&) {
        // An empty callback is allowed: OK then reports nothing.
        if (!block) return;
        const auto shown = field.lock();
        // A field that is gone or has no text yields an empty string, so the callback must be
        // ready for an empty name.
        const oxplatform::PlatformStringRef text = shown ? shown->text() : nullptr;
        block(text ? text->ToUtf8() : std::string());
      }));
  return alert;
}

std::shared_ptr<oxplatform::AlertController> FTCreateFolderController::createFolderDialogWithBlock(
    NameBlock block, const std::string& proposedFolderName) {
  return MakeFileNameDialog("IDS_FT_CREATE_FOLDER", proposedFolderName, std::move(block));
}

}  // namespace oxgui
