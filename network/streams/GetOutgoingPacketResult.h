#pragma once
// One packet that an outgoing stream hands to the session's send loop: the
// data-stream carrier command, its size, the callback the stream wants called
// with the send result (may be empty), the time before which a paced stream
// may not send (kNoWait for none), whether the stream asks for a limiter
// report, the stream's own retry delay (not positive for none) and the
// flag-106 marker.

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>

#include "core/commands/CCommand.h"

namespace oxnetwork::StreamManagerInternals {

struct GetOutgoingPacketResult {
  using SendCallback = std::function<void(const boost::system::error_code&)>;
  static constexpr std::uint64_t kNoWait = ~std::uint64_t{0};

  oxhelper::CCommand command;
  std::uint32_t size = 0;
  SendCallback sendCallback;
  std::uint64_t waitTime = kNoWait;
  bool limiterReport = false;
  std::int64_t retryDelay = 0;
  bool flag106 = false;
};

}  // namespace oxnetwork::StreamManagerInternals
