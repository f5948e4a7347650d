#pragma once
// The model of a small progress screen: the message it shows (none: no
// text). Observable by the key "message".

#include <memory>

#include "platform/PlatformString.h"
#include "platform/UserDefaults.h"

namespace oxgui {

class ProgressViewModel : public oxplatform::KeyValueObservable {
 public:
  explicit ProgressViewModel(oxplatform::PlatformStringRef message = nullptr) : message_(std::move(message)) {}
  static std::shared_ptr<ProgressViewModel> initWithMessage(oxplatform::PlatformStringRef message) {
    return std::make_shared<ProgressViewModel>(std::move(message));
  }

  const oxplatform::PlatformStringRef& message() const { return message_; }
  // Announces the change of "message".
  void setMessage(oxplatform::PlatformStringRef message) {
    willChangeValueForKey("message");
    message_ = std::move(message);
    didChangeValueForKey("message");
  }

 private:
  oxplatform::PlatformStringRef message_;
};

}  // namespace oxgui
