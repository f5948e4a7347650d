/*
 * Checks the step that completes a session-start command with the device password: a command
 * without password values receives them, and one that already carries some stays as it was.
 */
#include "app/DevicePassword.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "core/commands/BCommand.h"
#include "encryption/crypto/SRP.h"

namespace oxtest::device_password_test {
namespace {

oxhelper::BCommand Started() { return oxhelper::BCommand(1, 2, std::shared_ptr<const oxhelper::BCommand>()); }

// A routed session's command gets the password's flags, verifier and salt;
// an instant-support session's keeps the network side's own.
TEST(DevicePassword, OnlyASessionWithoutInstantSupportValuesGetsThePasswords) {
  // The callback's number 7 returns below as the text "7", the name the verifier is computed for.
  const auto complete = oxapplication::DevicePasswordCompletion(L"secret", [] { return std::uint32_t{7}; });
  oxhelper::BCommand routed = Started();
  complete(routed);
  EXPECT_EQ(routed.GetParamUInt(19).second, oxapplication::kPasswordSessionFlags);
  const oxhelper::CByteArrayWrapper salt = routed.GetParamByteArrayWrapper(21);
  EXPECT_FALSE(salt.IsEmpty());
  // The salt is made during completion, so it is read back from the command and the verifier
  // recomputed from it.
  EXPECT_EQ(routed.GetParamByteArrayWrapper(20), oxencrypt::SRP::CreatePasswordVerifier(salt, L"7", L"secret"));

  oxhelper::BCommand instantSupport = Started();
  const std::uint8_t verifier[] = {1, 2, 3};
  const std::uint8_t networkSalt[] = {4, 5};
  instantSupport.AddParamInt(19, 2);
  instantSupport.AddParam(20, verifier, sizeof verifier);
  instantSupport.AddParam(21, networkSalt, sizeof networkSalt);
  // Comparing the serialised bytes catches a change to any parameter, not just to 19, 20 and 21.
  const oxhelper::ByteArrayTuple before = instantSupport.Serialize();
  complete(instantSupport);
  const oxhelper::ByteArrayTuple after = instantSupport.Serialize();
  EXPECT_EQ(oxhelper::CByteArrayWrapper(after, 0), oxhelper::CByteArrayWrapper(before, 0));
}

}  // namespace
}  // namespace oxtest::device_password_test
