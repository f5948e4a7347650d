#pragma once
// The exception the platform raises for a programming fault of its caller (an
// inconsistent table update, an action sheet without an anchor), and that code
// above raises where it behaves as the platform does: a name and a reason.
#include <functional>
#include <stdexcept>
#include <string>

namespace oxplatform {

class PlatformException : public std::runtime_error {
 public:
  PlatformException(std::string name, std::string reason)
      : std::runtime_error(name + ": " + reason), name_(std::move(name)), reason_(std::move(reason)) {}

  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string name_;
  std::string reason_;
};

// The name of the exceptions raised for an inconsistent use.
inline constexpr const char* kInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* kGenericException = "NSGenericException";
inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";

// A warning of the platform about a call it refused (a second presentation):
// one line for the console. The runtime registers its logger; until then, and
// with an empty reporter, the line goes to standard error.
using PlatformWarningReporter = std::function<void(const std::string& text)>;
void SetPlatformWarningReporter(PlatformWarningReporter reporter);
void ReportPlatformWarning(const std::string& text);

}  // namespace oxplatform
