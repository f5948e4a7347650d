/*
 * Turns a command into bytes and back; reading fills a local command first, so a caller gets a
 * complete one or nullopt.
 */
#include "ui/bridges/CommandByteArray.h"

#include <optional>

namespace oxgui {

oxhelper::CByteArrayWrapper CommandToByteArray(const oxhelper::BCommand& command) {
  return oxhelper::CByteArrayWrapper(command.Serialize(), 1);
}

std::optional<oxhelper::BCommand> CommandFromByteArray(const oxhelper::ByteArrayTuple& bytes) {
  oxhelper::BCommand command;
  if (!command.DeserializeComplete(bytes)) return std::nullopt;
  return command;
}

}  // namespace oxgui
