#pragma once
// The platform part of the instant-support request provider: how a failed
// registration is shown to the user.

#include <string>

namespace oxgui {

class IRequestProviderForInstantSupportImpl {
 public:
  virtual ~IRequestProviderForInstantSupportImpl() = default;
  // Shows why the device could not be connected (from any thread).
  virtual void ShowError(const std::wstring& text) = 0;
};

}  // namespace oxgui
