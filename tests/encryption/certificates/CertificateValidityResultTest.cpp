/*
 * Builds proofs of validity with the test PKI, alters them, and checks whether `Check` accepts
 * them for a machine certificate, the CA and a reference time. Most tests go through
 * `CheckLogged`, which pairs the answer with the error lines that one check wrote, because
 * refusals come in two kinds: a late reference time, wrong content or a bad signature gives a
 * plain false, while an unreadable time text, an invalid certificate or oversized signed data also
 * leaves a line at level 300. A proof altered after signing has to be signed again if its content,
 * not its signature, is to decide the result.
 */
#include "encryption/certificates/CertificateValidityResult.h"

#include "encryption/certificates/Certificate.h"
#include "encryption/certificates/CertificateCreator.h"
#include "support/LogCapture.h"
#include "tests/encryption/CertificateTestSupport.h"
#include "tests/peers/certs/TestPki.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace oxtest::certificate_validity_result_test {
namespace {

using namespace oxtest::certtest;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;
using oxencrypt::CertificateValidityResult;
namespace field = oxencrypt::ValidityResultField;

// Only the start of the logged line; the exception's own text follows it, so the test compares at
// position 0 instead of for equality.
const std::wstring kParseFailed =
    L"CertificateValidityResult::Check: Parsing of CARevocationCheckResult_ValidUntil failed with exception:";

// GoogleTest constructs the fixture anew for every test, so `machine` is requested again each
// time, while `pki` refers to the object that `TestPki::Get` hands out.
class CertificateValidityResultTest : public ::testing::Test {
 protected:
  const TestPki& pki = TestPki::Get();
  const oxencrypt::Certificate machine = pki.MachineCertificate(99, {1}).certificate;
  // Has to name the same instant as the text "20300101T000000" in the proofs, since the tests
  // count their offsets from it.
  const ptime until = time_from_string("2030-01-01 00:00:00");

  // Error lines (level 300 and above) logged by one check.
  std::pair<bool, std::vector<std::wstring>> CheckLogged(const oxhelper::CByteArrayWrapper& proof, const ptime& at,
                                                         const oxencrypt::Certificate& certificate) const {
    // The capture starts before the proof is even constructed, so lines written while reading it
    // count too, and it ends with this call, so lines of one check cannot spill into the next.
    LogCapture log;
    const bool result = CertificateValidityResult(proof).Check(certificate, pki.CA(), at);
    std::vector<std::wstring> errors;
    for (const auto& [level, text] : log.Lines()) {
      if (level >= 300) errors.push_back(text);
    }
    return {result, errors};
  }
};

// The end time is inclusive: a reference equal to `until` passes and one microsecond later fails.
// The special values need refusing on their own account, as `neg_infin` sorts before every date
// and would pass a bare "not later than" comparison.
TEST_F(CertificateValidityResultTest, ValidUntilTheLastMoment) {
  const auto proof = pki.ValidityResult(machine, "20300101T000000");
  const std::pair<ptime, bool> cases[] = {
      {until, true},
      {until - seconds(1), true},
      {until + seconds(1), false},
      {until + boost::posix_time::microseconds(1), false},
      // A reference that is no point in time proves nothing.
      {ptime(boost::posix_time::not_a_date_time), false},
      {ptime(boost::posix_time::neg_infin), false},
      {ptime(boost::posix_time::pos_infin), false},
  };
  for (const auto& [at, passes] : cases) {
    const auto [result, errors] = CheckLogged(proof, at, machine);
    EXPECT_EQ(result, passes) << at;
    // An expired proof is an ordinary answer, so even the refusals may not log an error.
    EXPECT_TRUE(errors.empty()) << at;
  }
}

TEST_F(CertificateValidityResultTest, TimeTexts) {
  // The fraction counts by decimal place: ".5" is 500 milliseconds and ",000002" is 2
  // microseconds. Digits past the sixth are cut off, not rounded, so ".123456789" gives 123456
  // microseconds and not 123457.
  const std::pair<std::string, ptime> accepted[] = {
      {"20300101", until},
      {"20300101T000000", until},
      {"20300101T235959", until + seconds(86399)},
      {"20300101T000000.5", until + boost::posix_time::milliseconds(500)},
      {"20300101T000000,000002", until + boost::posix_time::microseconds(2)},
      {"20300101T000000.123456789", until + boost::posix_time::microseconds(123456)},
      {"20240229T120000", time_from_string("2024-02-29 12:00:00")},
  };
  for (const auto& [text, time] : accepted) EXPECT_EQ(CertificateValidityResult::ParseValidUntil(text), time) << text;

  // These fail by length, by a missing or empty part, by a fraction of ten digits, by a sign or
  // separator where a digit belongs, or by a value out of range, such as 29 February in 2023,
  // which is no leap year. The year 1399 lies just before 1400, the first year Boost's calendar
  // knows. The last entry passes its length of 9 explicitly, because without it the string would
  // end at the NUL and become the accepted "20300101".
  for (const std::string& text : std::vector<std::string>{
           "2030010", "", "203001011", "20300101T", "20300101T00000", "20300101 000000", "20300101T000000Z",
        "20300101T000000.", "20300101T000000.1234567890", "20301301", "20230229", "20300100", "20300101T240000",
        "20300101T006000", "20300101T000060", "13990101", "2030-01-01", "+2030101", "20300101T0000+0",
        std::string("20300101\0", 9)}) {
    EXPECT_ANY_THROW(CertificateValidityResult::ParseValidUntil(text)) << text;
  }

  // A date alone is the start of the day.
  const auto dateOnly = pki.ValidityResult(machine, "20300101");
  EXPECT_TRUE(CheckLogged(dateOnly, until, machine).first);
  EXPECT_FALSE(CheckLogged(dateOnly, until + seconds(1), machine).first);

  // The reference lies before `until`, so lateness cannot be the reason here. `Check` has to turn
  // the parser's exception into false and exactly one line.
  const auto [result, errors] = CheckLogged(pki.ValidityResult(machine, "2030010"), until - seconds(1), machine);
  EXPECT_FALSE(result);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind(kParseFailed, 0), 0u) << errors[0];
}

// A re-signed case tests the content, an unsigned change tests the signature. The same move to
// 2040 therefore fails as it is and passes once signed again. A field missing from the signed list
// is refused even under a fresh signature, while order and repeats in that list do not matter.
TEST_F(CertificateValidityResultTest, WhatTheProofMustSay) {
  // Ten seconds before the end, so that time is never why a case is refused.
  const ptime at = until - seconds(10);
  // Made with the same arguments as `machine`, so only what differs between two calls, the
  // certificate ID among it, tells them apart.
  const oxencrypt::Certificate other = pki.MachineCertificate(99, {1}).certificate;
  struct Case {
    const char* name;
    std::function<void(oxhelper::BCommand&)> change;
    bool resign;
    bool passes;
  } cases[] = {
      {"as made", [](auto&) {}, false, true},
      {"another certificate", [&](auto& c) { c.AddParamUuid(field::CertificateID, other.GetCertificateID().first); },
       true, false},
      {"another CA", [](auto& c) { c.AddParamUuid(field::CACertificateID, oxhelper::GenerateUuid()); }, true, false},
      {"CA ID cut", [](auto& c) { SetRaw(c, field::CACertificateID, ""); }, true, false},
      {"time moved on", [](auto& c) { c.AddParamStringA(field::ValidUntil, "20400101"); }, false, false},
      {"time moved on, re-signed", [](auto& c) { c.AddParamStringA(field::ValidUntil, "20400101"); }, true, true},
      {"signature cut", [](auto& c) { SetRaw(c, field::Signature, "sig"); }, false, false},
      {"signature missing", [](auto& c) { c.RemoveParam(field::Signature); }, false, false},
      {"4 unlisted", [](auto& c) { SetRaw(c, field::SignedFields, "\x01\x02\x03"); }, true, false},
      {"1 unlisted", [](auto& c) { SetRaw(c, field::SignedFields, "\x04\x03\x02"); }, true, false},
      {"list reordered, repeated", [](auto& c) { SetRaw(c, field::SignedFields, "\x04\x03\x02\x01\x01"); }, true, true},
  };
  for (const Case& c : cases) {
    oxhelper::BCommand proof = pki.ValidityResultCommand(machine, "20300101T000000");
    c.change(proof);
    // Signing has to follow the change; the other way round, the re-signed cases that should pass
    // would carry a stale signature.
    if (c.resign) pki.SignValidityResult(proof);
    const auto [result, errors] = CheckLogged(Wire(proof), at, machine);
    EXPECT_EQ(result, c.passes) << c.name;
    EXPECT_TRUE(errors.empty()) << c.name;
  }
  // Only the CA that signed the certificate can vouch for it.
  EXPECT_FALSE(CheckLogged(pki.ValidityResult(machine, "20300101"), at,
                           oxencrypt::CertificateCreatorMachine(99, {}).Create(true, pki.MachineKey(0)).certificate)
                   .first);
}

TEST_F(CertificateValidityResultTest, LoggedFailures) {
  const ptime at = until - seconds(10);
  const auto proof = pki.ValidityResult(machine, "20300101T000000");
  // The loop below takes no bytes at all, the proof without its last byte, and two stray bytes.
  // Constructing the result from them must not throw; the refusal comes from `Check`.
  const std::string wire = Str(proof);
  // Unreadable proofs fail without a word.
  for (const std::string& bytes : {std::string(), wire.substr(0, wire.size() - 1), std::string("\x05\x01", 2)}) {
    const auto [result, errors] = CheckLogged(Bytes(bytes), at, machine);
    EXPECT_FALSE(result);
    EXPECT_TRUE(errors.empty());
  }
  LogCapture log;
  const CertificateValidityResult result(proof);
  // A default-constructed certificate is invalid. It is passed first as the certificate and then
  // as the CA, because each position has its own line.
  EXPECT_FALSE(result.Check(oxencrypt::Certificate(), pki.CA(), at));
  EXPECT_TRUE(log.Contains(L"CertificateValidityResult::Check: certificate not valid", 300));
  EXPECT_FALSE(result.Check(machine, oxencrypt::Certificate(), at));
  EXPECT_TRUE(log.Contains(L"CertificateValidityResult::Check: No CA Certificate present", 300));

  // Oversized signed data is a failed signature check.
  oxhelper::BCommand inflated = pki.ValidityResultCommand(machine, "20300101T000000");
  // Field 9 is named twenty times in the signed list set next, and each mention adds its 60000
  // bytes again: 1,200,000 bytes to sign, more than the 1,048,576 of a MiB. The proof is not
  // signed again, as the size has to stop the check before the signature is compared.
  SetRaw(inflated, 9, std::string(60000, 'x'));
  SetRaw(inflated, field::SignedFields, "\x01\x02\x03\x04" + std::string(20, '\x09'));
  log.Clear();
  EXPECT_FALSE(CertificateValidityResult(Wire(inflated)).Check(machine, pki.CA(), at));
  EXPECT_TRUE(log.Contains(
      L"CertificateValidityResult::Check: Signaturecheck failed with: SerializeSignedParameters: signed data too large",
      300));
}

}  // namespace
}  // namespace oxtest::certificate_validity_result_test
