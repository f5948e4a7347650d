#pragma once
// The model of one transfer progress dialog: the progress of the file in
// transfer and of the whole transfer (0 to 1, from percentages) and a text
// line for each, all observable ("progressFile", "progressTotal",
// "fileText", "totalText"; the texts are nil until set). Cancel goes to the
// operations object of the session the dialog was made for; the dialog stays
// until the operations side closes it. Main thread.
#include <memory>
#include <string>

#include "platform/PlatformObject.h"
#include "platform/PlatformString.h"
#include "platform/UserDefaults.h"
#include "ui/filetransfer/FTOperations.h"

namespace oxgui {

class FTProgressDialogViewModel : public oxplatform::KeyValueObservable, public oxplatform::PlatformObject {
 public:
  static constexpr char kProgressFileKey[] = "progressFile";
  static constexpr char kProgressTotalKey[] = "progressTotal";
  static constexpr char kFileTextKey[] = "fileText";
  static constexpr char kTotalTextKey[] = "totalText";

  // The operations object may be null (no session): cancel then sends nothing.
  explicit FTProgressDialogViewModel(std::shared_ptr<FTOperations> fileTransferOperations);
  FTProgressDialogViewModel(const FTProgressDialogViewModel&) = delete;
  FTProgressDialogViewModel& operator=(const FTProgressDialogViewModel&) = delete;

  const std::shared_ptr<FTOperations>& fileTransferOperations() const { return m_fileTransferOperations; }
  float progressFile() const { return m_progressFile; }
  float progressTotal() const { return m_progressTotal; }
  const oxplatform::PlatformStringRef& fileText() const { return m_fileText; }
  const oxplatform::PlatformStringRef& totalText() const { return m_totalText; }

  // A percentage: the progress is percentage / 100.
  void updateFileProgress(unsigned percentage);
  void updateTotalProgress(unsigned percentage);
  // Wide text (UTF-32), shown as it is.
  void updateFileText(const std::wstring& text);
  void updateTotalText(const std::wstring& text);

  // Sends cancelFiletransfer to the operations object.
  void cancelDialog();

 private:
  void SetFloat(const char* key, float& field, float value);
  void SetText(const char* key, oxplatform::PlatformStringRef& field, oxplatform::PlatformStringRef value);

  std::shared_ptr<FTOperations> m_fileTransferOperations;
  float m_progressFile = 0;
  float m_progressTotal = 0;
  oxplatform::PlatformStringRef m_fileText;
  oxplatform::PlatformStringRef m_totalText;
};

}  // namespace oxgui
