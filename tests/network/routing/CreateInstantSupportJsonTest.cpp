/*
 * Checks the JSON text that CreateInstantSupportJson builds from a user name, a session record and
 * a tail. Each case fills a fresh record through its callback, and the output is compared as one
 * whole string, so a change in member order, escaping or omission fails a case.
 */
#include "network/routing/CreateInstantSupportJson.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "network/session/OXSessionInformation.h"

namespace oxtest::create_instant_support_json_test {
namespace {

struct JsonCase {
  const char* name;
  std::function<void(oxnetwork::OXSessionInformation&)> fill;
  // Wide text that comes out as UTF-8: U+00FC in the last case becomes the bytes C3 BC.
  std::wstring user;
  // Raw JSON placed before the closing brace, unescaped; it must bring its own leading comma.
  std::string tail;
  std::string expected;
};

// The members in their order; only what is set, the custom texts in their
// own positions, texts escaped.
TEST(CreateInstantSupportJson, WritesTheSetMembersInTheirOrder) {
  const JsonCase cases[] = {
      {"code and creation time only",
       [](oxnetwork::OXSessionInformation& s) { s.instantSupport.createdAt = L"t"; },
       L"mobile", "", R"({"LocalSystemUser":"mobile","InstantSupportID":5,"CreatedAt":"t"})"},
      {"an empty creation time is still written", [](oxnetwork::OXSessionInformation&) {}, L"mobile", "",
       R"({"LocalSystemUser":"mobile","InstantSupportID":5,"CreatedAt":""})"},
      {"custom texts 2 and 5 keep their numbers",
       [](oxnetwork::OXSessionInformation& s) {
         // The index counts from 0 and the member name from 1, so [1] gives "Custom2"; the empty
         // slots between do not shift "Custom5".
         s.instantSupport.customTexts[1] = L"two";
         s.instantSupport.customTexts[4] = L"five";
       },
       L"u", "",
       R"({"LocalSystemUser":"u","InstantSupportID":5,"CreatedAt":"","Custom2":"two","Custom5":"five"})"},
      {"every member, then the tail",
       [](oxnetwork::OXSessionInformation& s) {
         auto& d = s.instantSupport;
         d.createdAt = L"c";
         d.validUntil = L"v";
         d.customApi = L"api";
         d.customTexts[9] = L"ten";
         // A number, so it is expected without quotes, unlike the texts around it.
         d.assignedAccount = 12;
         d.assignedAt = L"at";
         d.note = L"n";
         d.endCustomerName = L"Ann";
         d.endCustomerEmail = L"ann@x";
       },
       L"u", ",\"PartnerBuddyID\":42",
       R"({"LocalSystemUser":"u","InstantSupportID":5,"CreatedAt":"c","ValidUntil":"v","CustomAPI":"api",)"
       R"("Custom10":"ten","AssignedAccount":12,"AssignedAt":"at","InstantSupportNote":"n",)"
       R"("EndCustomerName":"Ann","EndCustomerEmail":"ann@x","PartnerBuddyID":42})"},
      {"texts are escaped",
       [](oxnetwork::OXSessionInformation& s) { s.instantSupport.endCustomerName = L"A\"n\tn\\"; },
       L"m\u00fc", "",
       "{\"LocalSystemUser\":\"m\xc3\xbc\",\"InstantSupportID\":5,\"CreatedAt\":\"\","
       "\"EndCustomerName\":\"A\\\"n\\tn\\\\\"}"},
  };
  for (const JsonCase& c : cases) {
    const auto session = oxnetwork::OXSessionInformation::Create();
    // Every expected string carries this 5 as InstantSupportID, so both must change together.
    session->supportSessionIdentifier = oxhelper::SupportSessionIdentifier(5);
    c.fill(*session);
    EXPECT_EQ(oxnetwork::CreateInstantSupportJson(c.user, *session, c.tail), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace oxtest::create_instant_support_json_test
