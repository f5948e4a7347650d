#pragma once
// The input form of the authentication targets: commands one after the
// other, each a parameter count byte, then per parameter its id byte, a
// length byte and that many bytes (cut at the end of the input).
#include "authentication/AuthenticateRetStruct.h"
#include "authentication/IAuthenticationMethodNew.h"
#include "core/commands/BCommand.h"
#include "encryption/crypto/RandomSource.h"
#include "encryption/crypto/SRP.h"
#include "encryption/crypto/SRPPasswordVerifier.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace oxfuzz {

// The next authentication command of the input, or null at its end.
inline std::shared_ptr<oxhelper::BCommand> NextAuthenticationCommand(const std::uint8_t*& data, const std::uint8_t* end) {
  if (data == end) return nullptr;
  std::shared_ptr<oxhelper::BCommand> command = oxauthentication::MakeAuthenticationCommand();
  for (std::uint8_t count = *data++; count > 0 && end - data >= 2; --count) {
    const std::uint8_t id = data[0];
    const std::uint8_t declared = data[1];
    data += 2;
    const std::size_t length = std::min<std::size_t>(declared, static_cast<std::size_t>(end - data));
    if (length == 0) {
      command->AddEmptyParam(id);
    } else {
      command->AddParam(id, data, length);
    }
    data += length;
  }
  return command;
}

// A secret text of `bytes` random bytes, as hexadecimal: no input can know it.
inline std::wstring RandomHexText(std::size_t bytes = 16) {
  const oxhelper::CByteArrayWrapper random = oxencrypt::CreateRandomByteArray(bytes);
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text;
  for (std::int32_t i = 0; i < random.GetSize(); ++i) {
    text += kDigits[random.GetBuffer()[i] >> 4];
    text += kDigits[random.GetBuffer()[i] & 0xF];
  }
  return text;
}

// The verifier of a random password, which is forgotten at once.
inline oxauthentication::SRPPasswordVerifier RandomPasswordVerifier(const std::wstring& identifier) {
  oxauthentication::SRPPasswordVerifier verifier;
  verifier.salt = oxencrypt::CreateRandomByteArray(8);
  verifier.verifier = oxencrypt::SRP::CreatePasswordVerifier(verifier.salt, identifier, RandomHexText());
  return verifier;
}

// One step of a method: exactly one answer, no exception, no acceptance
// (nobody knows the secrets); anything else aborts.
inline void StepWithoutAcceptance(oxauthentication::IAuthenticationMethodNew& method,
                                  const std::shared_ptr<oxhelper::BCommand>& command) {
  int answers = 0;
  auto value = oxauthentication::AuthenticateRetVal::Error;
  try {
    method.NextStep(command, [&answers, &value](oxauthentication::AuthenticateRetStructPtr result) {
      ++answers;
      value = result->value;
    });
  } catch (...) {
    std::abort();  // an exception left the step
  }
  if (answers != 1) std::abort();                                         // none or a second answer
  if (value == oxauthentication::AuthenticateRetVal::Accepted) std::abort();  // nobody knows the secrets
}

}  // namespace oxfuzz
