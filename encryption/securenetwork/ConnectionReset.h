#pragma once
// The command with which one side of a secure connection tells the other to
// drop it (class 15, type 10); it travels unencrypted, as a packet or inside
// an acknowledgement.
//
//   1 bool   IsCritical  1: the receiver must close its side
//   2 int32  ErrorCode   a value of the secure network's "SecureNetwork"
//                        category: 6 connection reset (a connection that
//                        fails), 7 connection not found (the multiplexer's
//                        answer for an unknown connection)

#include "core/commands/BCommand.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace oxencrypt {

class ConnectionReset {
 public:
  static constexpr std::uint8_t kCommandType = 10;
  static constexpr std::uint8_t kIsCritical = 1;
  static constexpr std::uint8_t kErrorCode = 2;
  static constexpr std::int32_t kConnectionResetCode = 6;
  static constexpr std::int32_t kConnectionNotFoundCode = 7;

  class Builder {
   public:
    Builder();
    Builder& SetIsCritical(bool critical);
    Builder& SetErrorCode(std::int32_t code);
    oxhelper::BCommand Build() const { return m_command; }

   private:
    oxhelper::BCommand m_command;
  };

  // A command of class 15 and type 10; nothing for any other.
  static std::optional<ConnectionReset> FromBCommand(const oxhelper::BCommand& command);

  // Nothing when absent or not 1 byte.
  std::optional<bool> GetIsCritical() const;
  // Nothing when absent or not 4 bytes.
  std::optional<std::int32_t> GetErrorCode() const;
  const oxhelper::BCommand& GetCommand() const { return m_command; }

  // "IsCritical=1; ErrorCode=7; ", "null" for an absent field.
  std::string ToString() const;

 private:
  explicit ConnectionReset(oxhelper::BCommand command) : m_command(std::move(command)) {}

  oxhelper::BCommand m_command;
};

std::ostream& operator<<(std::ostream& stream, const ConnectionReset& reset);

}  // namespace oxencrypt
