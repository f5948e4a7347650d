/*
 * Converts an array of profile dictionaries into profile files and passes them to the shared store
 * as one batch, then asks the store to install what is waiting.
 */
#include "remotesupport/configuration/CConfigurationReceiverBaseiOS.h"

#include <memory>
#include <utility>
#include <vector>

#include "remotesupport/configuration/MobileConfigCreator.h"
#include "remotesupport/configuration/MobileConfigManager.h"

namespace oxremotesupport {

std::int32_t CConfigurationReceiverBaseiOS::InstallPayloads(plist_t profiles, const std::wstring& identifier,
                                                            const std::wstring& partnerName, std::int32_t session) {
  const std::shared_ptr<MobileConfigManager> store = MobileConfigManager::getInstance();
  if (profiles == nullptr || plist_get_node_type(profiles) != PLIST_ARRAY) return 0;
  // The whole batch is made first: a dictionary that cannot become a profile
  // (the creator has logged why) queues none of them.
  const std::uint32_t count = plist_array_get_size(profiles);
  std::vector<std::string> files;
  // Starts false for an empty array, so the store is never handed an empty batch.
  bool made = count != 0;
  for (std::uint32_t i = 0; i < count && made; ++i) {
    // The item is borrowed: the array still owns it, so it must not be freed here.
    const std::unique_ptr<MobileConfigCreator> creator =
        MobileConfigCreator::initWithPayloadContent(plist_array_get_item(profiles, i), partnerName);
    if (creator) {
      files.push_back(creator->GetMobileConfig());
    } else {
      made = false;
    }
  }
  // The && skips the store when a dictionary failed. With three dictionaries and the second
  // failing, the loop ends holding one file, which is discarded, and the result is 0.
  const bool queued = made && store->AddMobileConfigFiles(std::move(files), identifier, session);
  store->TryInstallConfigs();
  return queued ? 1 : 0;
}

}  // namespace oxremotesupport
