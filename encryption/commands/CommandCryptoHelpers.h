#pragma once
// Small pieces shared by the command-level crypters and the handshake messages.

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/Logging.h"

#include <boost/format.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace oxencrypt::commandcrypto {

// Every failure of the command-level services and the handshake messages is
// one line at this level.
constexpr int kCommandCryptoLevelError = 300;

inline void LogFailure(const std::wstring& text) { oxhelper::LogText(text, kCommandCryptoLevelError); }

inline void LogFailure(const boost::wformat& text) {
  if (oxhelper::GetLogLevel() <= kCommandCryptoLevelError) oxhelper::LogFormatted(text, kCommandCryptoLevelError);
}

// "<text> exception: <what>".
inline void LogFailure(const std::wstring& text, const std::exception& e) { oxhelper::LogException(text, e); }

// The parameter's bytes, shared with the command (empty when missing).
inline oxhelper::CByteArrayWrapper ParamBytes(const oxhelper::BCommand& command, std::uint8_t id) {
  return oxhelper::CByteArrayWrapper(command.GetParam(id), 1);
}

// The command whose wire form the bytes are, only when they are exactly one.
inline std::optional<oxhelper::BCommand> ParseWholeCommand(const oxhelper::CByteArrayWrapper& bytes) {
  oxhelper::BCommand command;
  if (!command.DeserializeComplete(bytes)) return std::nullopt;
  return command;
}

inline oxhelper::CByteArrayWrapper WireForm(const oxhelper::BCommand& command) {
  return oxhelper::CByteArrayWrapper(command.Serialize(), 1);
}

}  // namespace oxencrypt::commandcrypto
