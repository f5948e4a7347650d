/*
 * Translates the integer of an acknowledgement into a boost error code and gives each code its log
 * text. AckResultToErrorCode picks the value, and MakeRCommandError pairs it with the shared
 * category object.
 */
#include "core/commands/RCommandErrorCategory.h"

namespace oxrcmd {

const char* ErrorCategory::name() const noexcept { return "RCommand"; }

std::string ErrorCategory::message(int value) const {
  switch (value) {
    case Error_Success: return "Success";
    case Error_Timeout: return "Timeout";
    case Error_NoRoute: return "No route";
    case Error_Cancel: return "Cancel";
    case Error_NotHandled: return "Command not handled by receiver";
    case Error_Unknown: return "Unknown error";
    default: return "Unknown error " + std::to_string(value);
  }
}

const boost::system::error_category& GetErrorCategory() {
  // Boost tells categories without an ID apart by address, so codes from two instances would
  // compare unequal even with equal values.
  static const ErrorCategory category;
  return category;
}

boost::system::error_code MakeRCommandError(int value) { return {value, GetErrorCategory()}; }

boost::system::error_code AckResultToErrorCode(std::int32_t ackResult) {
  switch (ackResult) {
    // Value 0 makes the code test false, which RetryHandle::HandleRetry relies on to recognise
    // success.
    case AckResult_Success: return MakeRCommandError(Error_Success);
    case AckResult_Timeout: return MakeRCommandError(Error_Timeout);
    case AckResult_NoRoute: return MakeRCommandError(Error_NoRoute);
    case AckResult_Cancelled: return MakeRCommandError(Error_Cancel);
    case AckResult_NotHandled: return MakeRCommandError(Error_NotHandled);
    default: return MakeRCommandError(Error_Unknown);
  }
}

}  // namespace oxrcmd
