#pragma once
// The transport error category "AsioLib": what connections, the frame reader,
// carriers and remote sessions report to their callers. Code 12 ("Not enough
// data") is no failure: it tells a frame reader's caller to wait for more bytes.

#include <boost/system/error_code.hpp>

#include <string>

namespace oxasiolib {

enum AsioLibError : int {
  AsioLib_RemoteSessionEnding = 1,
  AsioLib_ConnectionStopping = 2,
  AsioLib_ConnectionClosing = 3,
  AsioLib_SendQueueLimitReached = 4,
  AsioLib_FinalCommandQueued = 5,
  AsioLib_AckHandlerNotSupported = 6,
  AsioLib_WrongMagicCode = 7,
  AsioLib_LengthTooLong = 8,
  AsioLib_OffsetTooShort = 9,
  AsioLib_OffsetTooLong = 10,
  AsioLib_WrongState = 11,
  AsioLib_NotEnoughData = 12,
  AsioLib_NoRemoteSession = 13,
  AsioLib_NoGatewaySession = 14,
  AsioLib_CarrierMissing = 15,
  // A stream had nobody to forward a data command to; no text of its own.
  AsioLib_NoStreamReceiver = 16,
  AsioLib_ConnectionMissing = 17,
};

class AsioLibCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override;
  // The fixed text of the code; "Unknown AsioLib-Error: <code>" for any other.
  std::string message(int value) const override;
};

// The one process-wide category object.
const boost::system::error_category& GetAsioLibCategory();
boost::system::error_code MakeAsioLibError(int value);

}  // namespace oxasiolib
