/*
 * Holds one shared endpoint pointer for the process behind a mutex.
 */
#include "core/settings/UserSettingsChannel.h"

#include <mutex>

namespace oxshared {
namespace {
std::mutex g_channelMutex;
std::shared_ptr<IUserSettingsChannel> g_channel;
}  // namespace

void SetUserSettingsChannel(std::shared_ptr<IUserSettingsChannel> channel) {
  // Declared before the lock, hence destroyed after it: the replaced endpoint is released with the
  // mutex free.
  std::shared_ptr<IUserSettingsChannel> previous;
  std::lock_guard<std::mutex> lock(g_channelMutex);
  previous = std::move(g_channel);
  g_channel = std::move(channel);
}

std::shared_ptr<IUserSettingsChannel> GetUserSettingsChannel() {
  std::lock_guard<std::mutex> lock(g_channelMutex);
  return g_channel;
}

}  // namespace oxshared
