/*
 * Checks that the exception types tried here can be caught as CException with text and code
 * intact. The family cases go through CatchAsRoot, which throws a copy and reads it back by base
 * reference, so what() and GetCode() must answer without knowledge of the concrete type. Types
 * that carry extra data are also looked at on their own, directly or after a downcast.
 */
#include <gtest/gtest.h>

#include "core/runtime/CException.h"

#include <string>

namespace oxtest::c_exception_test {

namespace {

// E is deduced from the argument, so the throw copies the whole derived object; with a CException
// parameter it would be sliced to the root. The text goes into a std::string because what() may
// point into an exception that ends with the handler.
template <class E>
std::pair<std::string, int> CatchAsRoot(const E& thrown) {
  try {
    throw thrown;
  } catch (const oxhelper::CException& e) {
    return {e.what(), e.GetCode()};
  }
}

TEST(CException, MessageOrCodeConstruction) {
  const oxhelper::CException fromText("parameter too long");
  EXPECT_STREQ(fromText.what(), "parameter too long");
  EXPECT_EQ(fromText.GetCode(), 0);

  const oxhelper::CException fromCode(17);
  EXPECT_STREQ(fromCode.what(), "");
  EXPECT_EQ(fromCode.GetCode(), 17);

  const oxhelper::CException copy(fromText);
  EXPECT_STREQ(copy.what(), "parameter too long");
}

// Every member is caught as the root and keeps its text and code there.
TEST(CException, FamilyMembersKeepTextAndCodeThroughTheRoot) {
  EXPECT_EQ(CatchAsRoot(oxhelper::CSerializationException()), (std::pair<std::string, int>{"", 9}));
  EXPECT_EQ(CatchAsRoot(oxhelper::CCmdDataStreamException("bad header")), (std::pair<std::string, int>{"bad header", 0}));
  EXPECT_EQ(CatchAsRoot(oxhelper::CEncryptionError("Ciphertext too short")),
            (std::pair<std::string, int>{"Ciphertext too short", 5}));
  EXPECT_EQ(CatchAsRoot(oxencrypt::SecureNetworkException("Certificate::GetId: !IsValid()")),
            (std::pair<std::string, int>{"Certificate::GetId: !IsValid()", 5}));
  EXPECT_EQ(CatchAsRoot(oxasiolib::PeekStreamException("output sequence too short")),
            (std::pair<std::string, int>{"output sequence too short", 0}));
  EXPECT_EQ(CatchAsRoot(oxasiolib::CarrierTransistioningException()), (std::pair<std::string, int>{"", 0}));
  EXPECT_EQ(CatchAsRoot(oxclientbase::CategoryParseError("Unknown error_category Foo")),
            (std::pair<std::string, int>{"Unknown error_category Foo", 0}));
  EXPECT_EQ(CatchAsRoot(oxhelper::MIDHistoryNotFoundException()),
            (std::pair<std::string, int>{"MIDHistoryNotFoundException", 0}));
}

TEST(CException, EncryptionErrorsKeepTheirOwnNumberBesideCodeFive) {
  try {
    throw oxencrypt::CryptoException("SRP::CreatePasswordVerifier: SRP with empty password", 12);
  } catch (const oxhelper::CEncryptionError& e) {
    EXPECT_EQ(e.GetCode(), 5);
    EXPECT_STREQ(e.what(), "SRP::CreatePasswordVerifier: SRP with empty password");
    // The cast gives access to the error number and would yield null if the thrown object had lost
    // its derived part.
    const auto* crypto = dynamic_cast<const oxencrypt::CryptoException*>(&e);
    ASSERT_NE(crypto, nullptr);
    EXPECT_EQ(crypto->GetErrorNumber(), 12);
  }
  const oxencrypt::CertificateException certificate("CertificationAuthority::SignCertificate: invalid Certificate to sign", 1);
  EXPECT_EQ(certificate.GetCode(), 5);
  EXPECT_EQ(certificate.GetErrorNumber(), 1);
}

TEST(CException, BurnedStatisticsEventShowsTheKeyWithDashes) {
  // The literal is split after each separator because a hex escape takes as many hex digits as
  // follow: "\x1fCHAT" would read the C as part of the number.
  const oxhelper::StatisticsEventBurnedException e(std::string("OX\x1f" "CHAT\x1f" "CPR\x1f" "NCR"));
  EXPECT_STREQ(e.what(), "OX-CHAT-CPR-NCR");
  EXPECT_EQ(e.GetCode(), 0);
  EXPECT_EQ(e.GetMessage(), "");
}

}  // namespace

}  // namespace oxtest::c_exception_test
