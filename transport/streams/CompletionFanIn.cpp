/*
 * Counts completions separately for sent and acknowledged, each with its own remaining number and
 * first error, under one mutex. The handlers that Make returns share ownership of the counter, so
 * it lives until the last copy of them is gone.
 */
#include "transport/streams/CompletionFanIn.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <memory>
#include <utility>

namespace oxasiolib {

CompletionFanIn::Handlers CompletionFanIn::Make(const boost::asio::any_io_executor& executor, SendHandler sent,
                                                SendHandler acknowledged, std::size_t shares) {
  const bool hasSent = static_cast<bool>(sent);
  const bool hasAcknowledged = static_cast<bool>(acknowledged);
  if (!hasSent && !hasAcknowledged) return {};
  auto fanIn = std::make_shared<CompletionFanIn>(executor, std::move(sent), std::move(acknowledged), shares);
  Handlers handlers;
  if (hasSent) {
    handlers.sent = [fanIn](const boost::system::error_code& error) { fanIn->CompleteShare(fanIn->m_sent, error); };
  }
  if (hasAcknowledged) {
    handlers.acknowledged = [fanIn](const boost::system::error_code& error) {
      fanIn->CompleteShare(fanIn->m_acknowledged, error);
    };
  }
  return handlers;
}

CompletionFanIn::CompletionFanIn(const boost::asio::any_io_executor& executor, SendHandler sent,
                                 SendHandler acknowledged, std::size_t shares)
    : m_executor(executor) {
  // Zero shares are raised to 1, so a handler that was given still waits for one completion.
  const std::size_t count = std::max<std::size_t>(shares, 1);
  m_sent.handler = std::move(sent);
  m_sent.remaining = m_sent.handler ? count : 0;
  m_acknowledged.handler = std::move(acknowledged);
  m_acknowledged.remaining = m_acknowledged.handler ? count : 0;
}

// With 3 shares that report success, error A and error B, remaining goes 3, 2, 1, 0 and the
// handler is posted once with A. The check for 0 comes first because the unsigned count would
// otherwise wrap on a surplus completion.
void CompletionFanIn::CompleteShare(Count& count, const boost::system::error_code& error) {
  SendHandler handler;
  boost::system::error_code result;
  {
    std::lock_guard lock(m_mutex);
    if (count.remaining == 0) return;
    if (error && !count.firstError) count.firstError = error;
    if (--count.remaining != 0) return;
    handler = std::move(count.handler);
    count.handler = nullptr;
    result = count.firstError;
  }
  boost::asio::post(m_executor, [handler = std::move(handler), result]() { handler(result); });
}

}  // namespace oxasiolib
