#pragma once
// The install routine the configuration receivers share: each top-level
// profile dictionary of a payload builder becomes a configuration profile
// (MobileConfigCreator, with the supporter's name), the batch is queued in
// the profile store under the supporter's identifier, all or none, and the
// user is sent to the install page when anything is waiting.
//
// AddConfigurationOf is the receivers' AddConfiguration: it starts the
// local install web server, reads the document with the kind's payload
// builder and installs what the builder made.

#include <plist/plist.h>

#include <cstdint>
#include <string>

#include "remotesupport/configuration/HttpServer.h"

namespace oxremotesupport {

class CConfigurationReceiverBaseiOS {
 public:
  virtual ~CConfigurationReceiverBaseiOS() = default;

  // `profiles`: an array of top-level dictionaries (none: 0, nothing done).
  // Queues one profile per dictionary and asks the store to open the install
  // page, also when nothing was queued (profiles of earlier adds may wait).
  // 1 when the batch held a dictionary and was queued; 0 when it was empty,
  // a dictionary could not become a profile, or the store refused the batch.
  // The profiles are charged to the session's budget in the store.
  std::int32_t InstallPayloads(plist_t profiles, const std::wstring& identifier, const std::wstring& partnerName,
                               std::int32_t session);

 protected:
  // The server started, the builder made from the document (`Builder::
  // initWithFile`; null: 0), its profiles (`profiles(builder)`) installed.
  template <typename Builder, typename Profiles>
  std::int32_t AddConfigurationOf(const std::wstring& document, const std::wstring& identifier,
                                  const std::wstring& partnerName, std::int32_t session, Profiles profiles) {
    HttpServer::getInstance()->start();
    const auto builder = Builder::initWithFile(document);
    if (!builder) return 0;
    return InstallPayloads(profiles(*builder), identifier, partnerName, session);
  }
};

}  // namespace oxremotesupport
