#pragma once
// The product's way of showing a failed instant-support registration: the
// service-session screen is closed on the main thread (through its owner's
// slot, without waiting), then a box "Unable to connect" with the reason and
// one OK button is shown and handed to the process's message-box handler.

#include <string>

#include "gui/session/IRequestProviderForInstantSupportImpl.h"

namespace oxgui {

class RequestProviderForInstantSupportImplIOS : public IRequestProviderForInstantSupportImpl {
 public:
  void ShowError(const std::wstring& text) override;
};

}  // namespace oxgui
