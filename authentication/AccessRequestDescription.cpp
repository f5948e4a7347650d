/*
 * Builds the description of an access request from copied connection values and packs it into a
 * command. Both builders start with Copied, choose the partner's name and only then set the texts,
 * because the title contains that name. FillByConnectionType is shared by the nearby builder and
 * the selector branch of the main one; the session mode branch fills the same fields itself.
 */
#include "authentication/AccessRequestDescription.h"

#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/LocalizedTextFormat.h"

namespace oxshared {
namespace {

constexpr std::uint8_t kDescriptionCommandType = 1;
constexpr const char* kOwner = "AccessRequestDescription";

void SetTexts(AccessRequestDescription& description, const char* titleId, const char* questionId) {
  // The partner's name must already be set, since it is formatted into the title; the question
  // takes no argument.
  description.title = oxhelper::FormatLocalizedText(kOwner, titleId, {description.partnerName});
  description.question = oxhelper::LoadLocalizedString(std::string_view(questionId));
}

// The selector and nearby paths: file transfer or quick access, values 9 and 4.
void FillByConnectionType(AccessRequestDescription& description, const AccessRequestInputs& inputs) {
  // Only type 5 gets the file transfer texts. Any other type, 9 included, gets the remote control
  // title and quick access question.
  if (inputs.connectionType == AccessRequestInputs::kConnectionTypeFileTransfer) {
    SetTexts(description, "IDS_CKQ_FILETRANSFER_TITLE_P1", "IDS_ASK_CKQ_FOR_FILETRANSFER");
  } else {
    SetTexts(description, "IDS_REMOTE_CONTROL_PENNYFOLD_TITLE", "IDS_ASK_FOR_QUICK_ACCESS_TEXT");
  }
  description.secondFlag = inputs.connectionType == AccessRequestInputs::kConnectionTypeSecondFlag;
  description.valueA = 9;
  description.valueB = 4;
  description.valueC = inputs.firstInteger;
}

AccessRequestDescription Copied(const AccessRequestInputs& inputs) {
  AccessRequestDescription description;
  // Any nonzero selector sets the flag, in the nearby description too, where the selector does not
  // choose the path.
  description.firstFlag = inputs.variantSelector != 0;
  description.recordText = inputs.recordText;
  description.recordIdText = inputs.identifierText;
  return description;
}

}  // namespace

oxhelper::BCommand AccessRequestDescription::ToCommand() const {
  // The numbers tell the receiver which value is which, so a new field needs a new number. The
  // record text is the one narrow string and therefore uses AddParamStringA.
  oxhelper::BCommand command(kDescriptionCommandType);
  command.AddParamBool(0, firstFlag);
  command.AddParamBool(1, secondFlag);
  command.AddParamStringA(2, recordText);
  command.AddParamString(3, partnerName);
  command.AddParamString(4, question);
  command.AddParamString(5, title);
  command.AddParamString(6, recordIdText);
  command.AddParamUInt(7, valueA);
  command.AddParamUInt(8, valueB);
  command.AddParamUInt(9, valueC);
  return command;
}

oxhelper::ByteArrayTuple AccessRequestDescription::Serialize() const { return ToCommand().Serialize(); }

AccessRequestDescription BuildAccessRequestDescription(const AccessRequestInputs& inputs) {
  AccessRequestDescription description = Copied(inputs);
  if (inputs.variantSelector != 0) {
    // The second display name wins here, the first one in the nearby builder: with "A" and "B"
    // this gives "B", the other "A". If both are empty, the name stays empty.
    description.partnerName = inputs.secondDisplayName.empty() ? inputs.firstDisplayName : inputs.secondDisplayName;
    FillByConnectionType(description, inputs);
    return description;
  }
  description.partnerName = inputs.requestName;
  // A mode other than 2 or 4 keeps empty texts and zeros in valueA and valueB; mode 3, for
  // example, still gets its name and valueC.
  if (inputs.sessionMode == AccessRequestInputs::kSessionModePresentation) {
    SetTexts(description, "IDS_PRESENTATION_PENNYFOLD_TITLE", "IDS_ASK_FOR_QUICK_PRESENTATION_TEXT");
    description.valueA = 8;
    description.valueB = 5;
  } else if (inputs.sessionMode == AccessRequestInputs::kSessionModeRemoteControl) {
    SetTexts(description, "IDS_REMOTE_CONTROL_PENNYFOLD_TITLE", "IDS_ASK_FOR_QUICK_ACCESS_TEXT");
    description.valueA = 9;
    description.valueB = 4;
  }
  // In this branch the flag follows the session mode, not the connection type, and valueC comes
  // from the second integer instead of the first.
  description.secondFlag = inputs.sessionMode == AccessRequestInputs::kSessionModePresentation;
  description.valueC = inputs.secondInteger;
  return description;
}

AccessRequestDescription BuildNearbyAccessRequestDescription(const AccessRequestInputs& inputs) {
  AccessRequestDescription description = Copied(inputs);
  description.partnerName = inputs.firstDisplayName.empty() ? inputs.secondDisplayName : inputs.firstDisplayName;
  FillByConnectionType(description, inputs);
  return description;
}

}  // namespace oxshared
