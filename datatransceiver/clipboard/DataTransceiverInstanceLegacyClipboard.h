#pragma once
// A participant's clipboard instance of the legacy kind: it sends the
// clipboard's text in a clipboard command (class 4, type 11, the text as
// parameter 0) addressed to the participant, and ignores received contents.
// The same text is not sent twice in a row.
//
// Threads: sends run on the clipboard controller's thread only; the last
// text sent has a mutex all the same (queries come from anywhere).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "datatransceiver/clipboard/DataTransceiverInstanceClipboardBase.h"

namespace oxdatatransceiver {

class ITransferParticipantOptions;

class DataTransceiverInstanceLegacyClipboard : public DataTransceiverInstanceClipboardBase {
 public:
  static constexpr std::uint8_t kCommandClipboard = 11;
  static constexpr std::uint8_t kParamText = 0;

  explicit DataTransceiverInstanceLegacyClipboard(std::shared_ptr<ITransferParticipantOptions> options);

  bool Start() override { return true; }
  // The text alone is sent; false without options, socket or text, and for
  // the text sent last.
  bool SendClipboardContent(const std::shared_ptr<ClipboardSnapshot>& snapshot,
                            const std::shared_ptr<ClipboardContent>& content,
                            const oxhelper::ParticipantIdentifier& origin, const std::wstring& text) override;
  void ReceivedClipboardContent(const std::shared_ptr<ClipboardContent>&) override {}

 private:
  std::mutex m_mutex;
  std::wstring m_lastText;  // under m_mutex
};

}  // namespace oxdatatransceiver
