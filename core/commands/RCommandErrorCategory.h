#pragma once
// Outcome of an acknowledged routed command and the "RCommand" error category
// that reports it to the sender's handler.

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>

namespace oxrcmd {

// The integer carried in acknowledgements.
enum AckResult : std::int32_t {
  AckResult_Success = 1,
  AckResult_Timeout = 2,
  AckResult_NoRoute = 3,
  AckResult_Cancelled = 4,
  AckResult_Error = 5,
  AckResult_NotHandled = 6,
};

// Values of the "RCommand" category.
enum ErrorCode : int {
  Error_Success = 0,
  Error_Timeout = 1,
  Error_NoRoute = 2,
  Error_Cancel = 3,
  Error_NotHandled = 4,
  Error_Unknown = 5,
};

// Name "RCommand"; the messages of the values above, "Unknown error <n>" for
// any other value. The other operations are boost's defaults.
class ErrorCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int value) const override;
};

// The one process-wide instance.
const boost::system::error_category& GetErrorCategory();

// 1 -> 0, 2 -> 1, 3 -> 2, 4 -> 3, 6 -> 4, everything else (5 included) -> 5.
boost::system::error_code AckResultToErrorCode(std::int32_t ackResult);
// The value in the "RCommand" category.
boost::system::error_code MakeRCommandError(int value);

}  // namespace oxrcmd
