#pragma once
// What the main screen needs around it in a test: a string table of its own,
// the GUI's user settings with their notifications, and its storyboard
// registered. SetUp and TearDown run on the test's main thread.
#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/settings/SettingsChangeNotifier.h"
#include "core/settings/UserSettingsGUI.h"
#include "core/settings/UserSettingsInstance.h"
#include "platform/Bundle.h"
#include "platform/ui/Storyboard.h"
#include "tests/support/TemporaryBundle.h"
#include "ui/screens/KQMainViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace oxtest {

struct MainScreenWorld {
  void SetUp(const std::vector<std::pair<std::string, std::string>>& table) {
    oxhelper::SetLogLevel(0);
    texts.WriteTable("en.lproj", table);
    bundle = texts.MakeBundle();
    oxplatform::Bundle::SetMainBundleForTesting(bundle);
    oxhelper::SetBundleForTranslation(bundle);
    settings = oxgui::UserSettingsGUI::Create();
    UserSettingsInstance.Set(settings);
    notifier = oxshared::SettingsChangeNotifier::GetInstance();
    oxgui::RegisterMainViewStoryboard();
    storyboard = oxplatform::Storyboard::storyboardWithName("MainView");
    ASSERT_TRUE(storyboard);
  }
  void TearDown() {
    oxplatform::Storyboard::unregisterStoryboard("MainView");
    oxplatform::Nib::unregisterNib("KQMainViewController");
    notifier.reset();
    UserSettingsInstance.Reset();
    oxplatform::Bundle::SetMainBundleForTesting(nullptr);
    oxhelper::ResetTranslationForTesting();
  }
  void Set(const wchar_t* key, const SettingsValue& value) {
    settings->SetProperty(key, value, true, oxhelper::ChangedByUser);
  }

  TemporaryBundle texts;
  std::shared_ptr<oxplatform::Bundle> bundle;
  std::shared_ptr<oxgui::UserSettingsGUI> settings;
  std::shared_ptr<oxshared::SettingsChangeNotifier> notifier;
  std::shared_ptr<oxplatform::Storyboard> storyboard;
};

}  // namespace oxtest
