#pragma once
// The chat-view line of an added configuration: hub event 1045 of the
// session with the text of `textId` (1030), the session's ID (1000) and the
// kind information (1029 = 0). Nothing without a session or hub.

#include <memory>
#include <string_view>

namespace oxremotesupport {

class CRemoteSupportSession;

void FireConfigurationAdded(const std::shared_ptr<CRemoteSupportSession>& session, std::string_view textId);

}  // namespace oxremotesupport
