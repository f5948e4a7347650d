/*
 * Builds and reads the command the configuration hubs exchange, including its packed number lists.
 * The writer and the reader of a list must agree on the byte order, lowest byte first.
 */
#include "ipc/ConfigurationCommand.h"

#include <cstddef>

namespace oxconfiguration::ConfigurationCommand {

oxhelper::BCommand Make(Action action, const oxhelper::BCommand* answered) {
  // Without a command to answer, an empty pointer is passed in its place.
  oxhelper::BCommand command =
      answered ? oxhelper::BCommand(kType, kClass, *answered)
               : oxhelper::BCommand(kType, kClass, std::shared_ptr<const oxhelper::BCommand>());
  command.AddParamUInt(kParamAction, action);
  return command;
}

bool IsConfigurationCommand(const oxhelper::BCommand& command) {
  return command.GetCommandClass() == kClass && command.GetCommandType() == kType;
}

std::optional<std::uint32_t> GetAction(const oxhelper::BCommand& command) {
  const auto [size, action] = command.GetParamUInt(kParamAction);
  // The size tells a missing or odd-sized action from a real number.
  if (size != 4) return std::nullopt;
  return action;
}

void AddNumberList(oxhelper::BCommand& command, std::uint8_t id, const std::vector<std::uint32_t>& numbers) {
  if (numbers.empty()) return;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(numbers.size() * 4);
  for (const std::uint32_t number : numbers) {
    // Lowest byte first: 258 is written as 2, 1, 0, 0.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(number >> shift));
  }
  command.AddParam(id, bytes.data(), bytes.size());
}

std::vector<std::uint32_t> GetNumberList(const oxhelper::BCommand& command, std::uint8_t id) {
  const oxhelper::ByteArrayTuple bytes = command.GetParam(id);
  std::vector<std::uint32_t> numbers;
  if (!bytes.second) return numbers;
  // Whole numbers only: 10 bytes give 2 numbers and the last 2 bytes are left.
  const std::size_t count = bytes.first / 4;
  numbers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t number = 0;
    // Starts at the highest byte, so 2, 1, 0, 0 becomes 258 again.
    for (int b = 3; b >= 0; --b) number = (number << 8) | bytes.second[i * 4 + static_cast<std::size_t>(b)];
    numbers.push_back(number);
  }
  return numbers;
}

}  // namespace oxconfiguration::ConfigurationCommand
