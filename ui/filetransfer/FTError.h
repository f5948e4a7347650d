#pragma once
// The error an operation of the file lists reports: its code and the text
// shown for it (a file-system error's message; empty when there is none to
// show).
#include <functional>
#include <string>
#include <system_error>

namespace oxgui {

struct FTError {
  std::error_code code;
  std::string localizedDescription;

  // The code with its own message as the text.
  static FTError withCode(std::error_code code) { return FTError{code, code.message()}; }
};

using FTErrorBlock = std::function<void(const FTError& error)>;

}  // namespace oxgui
