#pragma once
// The legacy clipboard on the device's pasteboard: the pasteboard holds Unix
// line ends, the core and the wire Windows line ends.
#include <string>

#include "datatransceiver/clipboard/LegacyClipboardImpl.h"

namespace oxplatform {
class Pasteboard;
}

namespace oxdatatransceiver {

class LegacyClipboardImpliOS : public LegacyClipboardImpl {
 public:
  // The general pasteboard unless a test gives its own.
  LegacyClipboardImpliOS();
  explicit LegacyClipboardImpliOS(oxplatform::Pasteboard& pasteboard);

  // The pasteboard's text with every line end made CR LF (a CR LF already
  // there keeps its one CR), remembered when not empty; empty without text.
  std::wstring GetText() override;
  // Every CR LF of the text becomes LF; that text goes on the pasteboard and
  // is remembered.
  void SetText(const std::wstring& text) override;

 private:
  oxplatform::Pasteboard& m_pasteboard;
};

}  // namespace oxdatatransceiver
