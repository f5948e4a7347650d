#pragma once
// The settings storage of this application: the preferences domain
// "<application identifier>.Settings" of the current user on the current host.

#include <string>

#include "core/settings/StoragePlistBase.h"

namespace oxhelper {

class StoragePlistIOS : public StoragePlistBase {
 public:
  // The application's reverse-DNS identifier.
  static const char* const kApplicationIdentifier;
  // kApplicationIdentifier followed by ".Settings"; the domain's file is this
  // name with ".plist" in the preferences folder.
  static std::string DomainIdentifier();

  StoragePlistIOS();
  ~StoragePlistIOS() override;
};

}  // namespace oxhelper
