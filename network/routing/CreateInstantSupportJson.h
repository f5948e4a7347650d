#pragma once
// The JSON text that describes an instant-support session for the console's
// session reporting: its members in a fixed order, texts as escaped JSON
// strings, numbers in decimal, the caller's further members (each starting
// with a comma) at the end.

#include <string>

namespace oxnetwork {

class OXSessionInformation;

// {"LocalSystemUser":<user>,"InstantSupportID":<code>,"CreatedAt":<text>, then
// only those that are set: ValidUntil, CustomAPI, Custom1 to Custom10,
// AssignedAccount, AssignedAt, InstantSupportNote, EndCustomerName,
// EndCustomerEmail; then `tail` as given}. UTF-8.
std::string CreateInstantSupportJson(const std::wstring& processUser, const OXSessionInformation& session,
                                     const std::string& tail);

}  // namespace oxnetwork
