/*
 * Hands batches of carrier commands to the channel currently held in a process-wide slot, or logs
 * how many were dropped when the slot is empty; both Send overloads take that path and differ only
 * in moving or passing on the caller's vector.
 */
#include "transport/keepalive/CKeepAliveChannel.h"

#include "core/runtime/Logging.h"
#include "transport/keepalive/ProcessWideSlot.h"

#include <boost/format.hpp>

#include <utility>

namespace oxasiolib {
namespace {

void KeepAliveChannelDropped(std::size_t count) {
  if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(
        boost::wformat(L"CKeepAliveChannel::SendCommands(): no keep-alive channel, %1% commands dropped") % count,
        300);
  }
}

}  // namespace

CKeepAliveChannel::~CKeepAliveChannel() = default;

void CKeepAliveChannel::Send(std::vector<oxhelper::CCommand>&& commands, bool keepOverReconnect) {
  // The local shared_ptr keeps the channel alive through the call, even if another thread replaces
  // or releases the installed one meanwhile.
  std::shared_ptr<CKeepAliveChannel> channel = GetChannel();
  if (!channel) {
    KeepAliveChannelDropped(commands.size());
    return;
  }
  channel->SendCommands(std::move(commands), keepOverReconnect);
}

void CKeepAliveChannel::Send(const std::vector<oxhelper::CCommand>& commands, bool keepOverReconnect) {
  std::shared_ptr<CKeepAliveChannel> channel = GetChannel();
  if (!channel) {
    KeepAliveChannelDropped(commands.size());
    return;
  }
  channel->SendCommands(commands, keepOverReconnect);
}

void CKeepAliveChannel::SetChannel(std::shared_ptr<CKeepAliveChannel> channel) {
  ProcessWideSlot<CKeepAliveChannel>::Set(std::move(channel));
}

std::shared_ptr<CKeepAliveChannel> CKeepAliveChannel::GetChannel() { return ProcessWideSlot<CKeepAliveChannel>::Get(); }

}  // namespace oxasiolib
