#pragma once
// The GUI side's receivers of the chat and clipboard modules for tests: they
// record what the modules hand them. Header-only and free of the test framework.

#include <string>
#include <utility>
#include <vector>

#include "remotesupport/IChatUIReceiver.h"
#include "remotesupport/IClipboardUIReceiver.h"

namespace oxtest {

class RecordingChatWindow : public oxremotesupport::IChatUIReceiver {
 public:
  void ReceivedChatMessage(const std::wstring& message, const std::wstring& partnerName) override {
    messages.emplace_back(message, partnerName);
  }
  std::vector<std::pair<std::wstring, std::wstring>> messages;
};

class RecordingClipboard : public oxremotesupport::IClipboardUIReceiver {
 public:
  bool SetClipboardText(const std::wstring& text) override {
    texts.push_back(text);
    return true;
  }
  std::vector<std::wstring> texts;
};

}  // namespace oxtest
