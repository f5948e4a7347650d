#pragma once
// Opens pages of the web console in the device's browser.

#include <memory>
#include <string>
#include <vector>

namespace oxguibackend {

namespace Account {
class IAccount;
}

class IConsoleLauncherHelper {
 public:
  enum class TargetConsolePage : int {
    MainPage = 0,
    ServiceQueue = 1,
    Cairnmind = 2,
    AntiMalwareDetails = 3,
    AntiMalwareThreatDetails = 4,
    AntiMalwareConfig = 5,
    AntiMalwareChangePolicies = 6,
    MonitoringDeviceDetails = 7,
    CairnmindBackupConfig = 8,
    AddCustomHost = 9,
    AlertReport = 10,
    BackupPolicy = 12,
  };

  virtual ~IConsoleLauncherHelper() = default;
  // The page with one argument per numbered placeholder of its address, in order.
  virtual void LaunchConsole(const std::shared_ptr<Account::IAccount>& account, TargetConsolePage page,
                             const std::vector<std::wstring>& arguments) = 0;
  // An address relative to the console's base address.
  virtual void LaunchConsole(const std::shared_ptr<Account::IAccount>& account, const std::wstring& address) = 0;
  virtual void OpenAccountValidationPage() = 0;
  virtual void OpenPasswordRequestPage() = 0;
  virtual void OpenTwoFactorRecoveryPage() = 0;
};

}  // namespace oxguibackend
