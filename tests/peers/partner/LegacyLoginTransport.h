#pragma once
// The partner's login commands over its legacy data channel (LegacyChannel.h),
// as they travel on the wire: the banner command (53 {1: bytes}) goes as its
// bytes, as they are, in class 192 (the channel's first 12 bytes are the
// banner, whatever the script's length); every other command in the class
// its parameter 251 names, else 136. What the device sends comes back in the
// same shape: its 12 banner bytes as 53 {1: bytes}, then its commands in
// order, a command without a class taken as class 4. Open the channel with an
// empty banner: the script's banner is the first thing sent.

#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "tests/peers/partner/LegacyChannel.h"
#include "tests/peers/partner/LoginClient.h"

namespace oxtest::peers {

class LegacyLoginTransport : public ILoginTransport {
 public:
  static constexpr std::uint8_t kBannerType = 53;
  static constexpr std::uint8_t kBannerParam = 1;
  static constexpr std::uint8_t kLoginClass = 4;
  static constexpr std::uint8_t kClassParam = 251;

  explicit LegacyLoginTransport(std::shared_ptr<LegacyChannel> channel) : m_channel(std::move(channel)) {}

  bool Send(const oxhelper::BCommand& command) override {
    if (command.GetCommandType() == kBannerType && command.HasParam(kBannerParam)) {
      const oxhelper::ByteArrayTuple bytes = command.GetParam(kBannerParam);
      std::vector<std::uint8_t> raw;
      if (bytes.second) raw.assign(bytes.second.get(), bytes.second.get() + bytes.first);
      return m_channel->SendBytes(raw, LegacyChannel::kRawClass);
    }
    std::uint32_t priorityClass = LegacyChannel::kDefaultClass;
    if (command.HasParam(kClassParam) && command.GetParamInt(kClassParam).second != 0) {
      priorityClass = static_cast<std::uint32_t>(command.GetParamInt(kClassParam).second);
    }
    return m_channel->Send(command, priorityClass);
  }

  std::shared_ptr<oxhelper::BCommand> Receive(std::chrono::milliseconds timeout) override {
    if (!m_bannerGiven) {
      const std::optional<std::string> banner = m_channel->WaitForBanner(timeout);
      if (!banner) return nullptr;
      m_bannerGiven = true;
      auto command = std::make_shared<oxhelper::BCommand>(kBannerType, kLoginClass,
                                                          std::shared_ptr<const oxhelper::BCommand>());
      command->AddParam(kBannerParam, banner->data(), banner->size());
      return command;
    }
    const std::optional<LegacyChannel::Received> next = m_channel->WaitForCommand(m_next, timeout);
    if (!next) return nullptr;
    ++m_next;
    auto command = std::make_shared<oxhelper::BCommand>(*next->command);
    if (command->GetCommandClass() == 0) command->SetCommandClass(kLoginClass);
    return command;
  }

 private:
  const std::shared_ptr<LegacyChannel> m_channel;
  // Only the thread that runs the login reads.
  bool m_bannerGiven = false;
  std::size_t m_next = 0;
};

}  // namespace oxtest::peers
