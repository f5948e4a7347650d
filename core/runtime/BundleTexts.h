#pragma once
// What the text lookups keep with a bundle object: the bundles of its
// language folders and resource bundles, each resolved once, and whether its
// unreadable string table was logged. It lives as long as the bundle object
// (a bundle a test installs gets its own). Callable from any thread; no lock
// is held while a table is read or a bundle is resolved.
#include "platform/Bundle.h"
#include "platform/PlatformString.h"

#include <memory>
#include <string>

namespace oxhelper {

class BundleTexts {
 public:
  BundleTexts() = default;
  // The texts of the bundle (of none for null).
  explicit BundleTexts(std::shared_ptr<oxplatform::Bundle> bundle);

  explicit operator bool() const { return m_bundle != nullptr; }
  const std::shared_ptr<oxplatform::Bundle>& bundle() const { return m_bundle; }

  // The text of the key in the bundle's default string table: a key the
  // table lacks gives `value` when that is not empty, else the key itself.
  // An unreadable table gives what missing keys give, and is logged once per
  // bundle at level 400. Nil without a bundle.
  oxplatform::PlatformStringRef Text(const oxplatform::PlatformStringRef& key,
                                     const oxplatform::PlatformStringRef& value) const;

  // The bundle of the folder "<language>.lproj" that the bundle's
  // pathForResource finds; empty when there is none.
  BundleTexts LanguageBundle(const std::string& language) const;
  // The bundle of the resource "<name>.<type>"; empty when there is none.
  BundleTexts ResourceBundle(const std::string& name, const std::string& type) const;

 private:
  struct State;
  BundleTexts Resolved(const std::string& name, const std::string& type) const;

  std::shared_ptr<oxplatform::Bundle> m_bundle;
  std::shared_ptr<State> m_state;
};

}  // namespace oxhelper
