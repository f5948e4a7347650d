#pragma once
// What the command tests share: a parameter's bytes, bytes as a tuple, and
// the text of what an action throws.
#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/CException.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace oxtest::commandtest {

using Bytes = std::vector<std::uint8_t>;

// The bytes of parameter `id`; none when the command has no bytes for it.
inline Bytes Param(const oxhelper::BCommand& command, std::uint8_t id) {
  const auto [length, buffer] = command.GetParam(id);
  return buffer ? Bytes(buffer.get(), buffer.get() + length) : Bytes();
}

inline oxhelper::ByteArrayTuple Tuple(const Bytes& bytes) {
  return oxhelper::MakeByteArrayTuple(bytes.data(), bytes.size());
}

// The text of the exception `action` throws, "(nothing thrown)" when it throws none.
inline std::string ThrownText(const std::function<void()>& action) {
  try {
    action();
  } catch (const oxhelper::CException& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

}  // namespace oxtest::commandtest
