/*
 * Builds the object by appending text: the first three members are written unconditionally, and
 * each later one brings its own leading comma, so a skipped member leaves no stray separator
 * behind.
 */
#include "network/routing/CreateInstantSupportJson.h"

#include <cstddef>

#include "core/runtime/StringConversion.h"
#include "network/session/OXSessionInformation.h"

namespace oxnetwork {
namespace {

// Quoted and escaped; a text that is no valid Unicode keeps what converts, so
// that the object stays well formed.
std::string JsonText(const std::wstring& text) {
  return oxhelper::WString2Utf8(oxhelper::EscapeJsonString(text, true), true);
}

// ,"<name>":"<text>" when the text is not empty.
void AddTextMember(std::string& json, const char* name, const std::wstring& text) {
  if (text.empty()) return;
  json += ",\"";
  // The name goes in unescaped, so it has to be plain text that needs no JSON escaping.
  json += name;
  json += "\":";
  json += JsonText(text);
}

}  // namespace

std::string CreateInstantSupportJson(const std::wstring& processUser, const OXSessionInformation& session,
                                     const std::string& tail) {
  const InstantSupportDetails& details = session.instantSupport;
  std::string json = "{\"LocalSystemUser\":" + JsonText(processUser);
  json += ",\"InstantSupportID\":" + std::to_string(session.supportSessionIdentifier.GetNumber());
  json += ",\"CreatedAt\":" + JsonText(details.createdAt);
  AddTextMember(json, "ValidUntil", details.validUntil);
  AddTextMember(json, "CustomAPI", details.customApi);
  // The number follows the position, not the count of texts written: with only indexes 0 and 2
  // filled, the object holds Custom1 and Custom3 and no Custom2.
  for (std::size_t n = 0; n < details.customTexts.size(); ++n) {
    const std::string name = "Custom" + std::to_string(n + 1);
    AddTextMember(json, name.c_str(), details.customTexts[n]);
  }
  // Zero stands for no account and drops the member.
  if (details.assignedAccount != 0) json += ",\"AssignedAccount\":" + std::to_string(details.assignedAccount);
  AddTextMember(json, "AssignedAt", details.assignedAt);
  AddTextMember(json, "InstantSupportNote", details.note);
  AddTextMember(json, "EndCustomerName", details.endCustomerName);
  AddTextMember(json, "EndCustomerEmail", details.endCustomerEmail);
  json += tail;
  json += "}";
  return json;
}

}  // namespace oxnetwork
