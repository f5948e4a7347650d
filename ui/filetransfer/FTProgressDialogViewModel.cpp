/*
 * Turns percentages and wide texts from the operations side into observable properties. Each
 * update ends in SetFloat or SetText, which announce the change around the write; cancelDialog is
 * the one call that goes the other way.
 */
#include "ui/filetransfer/FTProgressDialogViewModel.h"

#include <utility>

#include "core/runtime/CFRefHolder.h"

namespace oxgui {

FTProgressDialogViewModel::FTProgressDialogViewModel(std::shared_ptr<FTOperations> fileTransferOperations)
    : m_fileTransferOperations(std::move(fileTransferOperations)) {}

void FTProgressDialogViewModel::updateFileProgress(unsigned percentage) {
  // The division is done in double: 45 becomes 0.45, where an integer division would give 0. The
  // range is not checked, so callers keep to 0 to 100.
  SetFloat(kProgressFileKey, m_progressFile, static_cast<float>(static_cast<double>(percentage) / 100.0));
}

void FTProgressDialogViewModel::updateTotalProgress(unsigned percentage) {
  SetFloat(kProgressTotalKey, m_progressTotal, static_cast<float>(static_cast<double>(percentage) / 100.0));
}

void FTProgressDialogViewModel::updateFileText(const std::wstring& text) {
  SetText(kFileTextKey, m_fileText, oxhelper::StringWithWString(text));
}

void FTProgressDialogViewModel::updateTotalText(const std::wstring& text) {
  SetText(kTotalTextKey, m_totalText, oxhelper::StringWithWString(text));
}

void FTProgressDialogViewModel::cancelDialog() {
  // Kept while the call runs, whatever the operations side does meanwhile.
  const std::shared_ptr<FTOperations> operations = m_fileTransferOperations;
  if (operations) operations->cancelFiletransfer();
}

// The key must name the field passed with it, since observers of that key read the field back. The
// write lies between the two calls, and an equal value is announced too.
void FTProgressDialogViewModel::SetFloat(const char* key, float& field, float value) {
  willChangeValueForKey(key);
  field = value;
  didChangeValueForKey(key);
}

void FTProgressDialogViewModel::SetText(const char* key, oxplatform::PlatformStringRef& field,
                                        oxplatform::PlatformStringRef value) {
  willChangeValueForKey(key);
  field = std::move(value);
  didChangeValueForKey(key);
}

}  // namespace oxgui
