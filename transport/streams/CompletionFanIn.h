#pragma once
// Turns the completions of the shares of one data command back into one
// completion for its source. A stream sends one data command to several
// receivers, and every send completes the send handler and the
// acknowledgement handler it was given; the source gave one of each and
// expects each to run once. The fan-in is made for the number of shares and
// hands out a counting handler for each of the source's handlers: when the
// last share has completed a handler, the source's handler is posted once,
// with success when every share succeeded, else with the first error a share
// reported. The source thus learns of completion when the slowest receiver's
// send has completed. Completions beyond the number of shares are ignored.
//
// The counting handlers only count and post, so they may run anywhere, under
// a stream's lock too; the source's handlers never run inline.

#include "transport/connection/IConnection.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <mutex>

namespace oxasiolib {

class CompletionFanIn {
 public:
  struct Handlers {
    SendHandler sent;
    SendHandler acknowledged;
  };

  // Counting handlers for `shares` shares (at least 1); an empty handler
  // stays empty (nothing waits for it).
  static Handlers Make(const boost::asio::any_io_executor& executor, SendHandler sent, SendHandler acknowledged,
                       std::size_t shares);

  CompletionFanIn(const boost::asio::any_io_executor& executor, SendHandler sent, SendHandler acknowledged,
                  std::size_t shares);
  CompletionFanIn(const CompletionFanIn&) = delete;
  CompletionFanIn& operator=(const CompletionFanIn&) = delete;

 private:
  struct Count {
    SendHandler handler;
    std::size_t remaining = 0;
    boost::system::error_code firstError;
  };

  void CompleteShare(Count& count, const boost::system::error_code& error);

  const boost::asio::any_io_executor m_executor;
  std::mutex m_mutex;
  Count m_sent;
  Count m_acknowledged;
};

}  // namespace oxasiolib
