#include "transport/CKeepAliveChannel.h"

#include "core/runtime/Logging.h"

#include <boost/format.hpp>

#include <atomic>
#include <utility>

namespace oxasiolib {
namespace {

std::atomic<std::shared_ptr<CKeepAliveChannel>>& KeepAliveChannelSlot() {
  // Never destroyed: senders on worker threads may look until the process ends;
  // the channel itself is released by SetChannel(nullptr) or at exit below.
  static auto* slot = new std::atomic<std::shared_ptr<CKeepAliveChannel>>();
  return *slot;
}

struct KeepAliveChannelExitRelease {
  ~KeepAliveChannelExitRelease() { KeepAliveChannelSlot().store(nullptr); }
};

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
  static KeepAliveChannelExitRelease exitRelease;
  // The previous channel is released here, after the slot changed.
  std::shared_ptr<CKeepAliveChannel> previous = KeepAliveChannelSlot().exchange(std::move(channel));
}

std::shared_ptr<CKeepAliveChannel> CKeepAliveChannel::GetChannel() { return KeepAliveChannelSlot().load(); }

}  // namespace oxasiolib
