/*
 * Builds web addresses for the console and hands them to the function that opens websites. A
 * launch runs in stages: a page becomes a key, the key an address from the URL adapter, the
 * arguments fill its placeholders, a logged-in account is asked for a login token, and the last
 * stage joins base address, log-on query and page address. The two stages that read the adapter
 * first check that it is loaded, and otherwise park themselves as its changed callback and start
 * over when it fires. Whatever fails on the way, the console still opens, with less in its
 * address. The account validation, password request and two-factor recovery pages skip these
 * stages.
 */
#include "gui/backend/ConsoleLauncherHelper.h"

#include <boost/format.hpp>

#include <map>
#include <utility>

#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/runtime/PlatformHelpers.h"
#include "gui/backend/Account.h"
#include "ipc/ConfigurationHub.h"
#include "ipc/InterProcessBase.h"

namespace oxguibackend {
namespace {

using Page = IConsoleLauncherHelper::TargetConsolePage;

const std::map<Page, std::wstring>& PageKeys() {
  // Allocated once and never freed, so the returned reference stays valid even while other statics
  // are destroyed at exit.
  static const auto* keys = new std::map<Page, std::wstring>{
      {Page::MainPage, L"Console_MainPage"},
      {Page::ServiceQueue, L"Console_ServiceQueue"},
      {Page::Cairnmind, L"Console_Cairnmind"},
      {Page::AntiMalwareDetails, L"Console_AntiMalwareDetails"},
      {Page::AntiMalwareThreatDetails, L"Console_AntiMalwareThreatDetails"},
      {Page::AntiMalwareConfig, L"Console_AntiMalwareConfig"},
      {Page::AntiMalwareChangePolicies, L"Console_AntiMalwareChangePolicies"},
      {Page::MonitoringDeviceDetails, L"Console_MonitoringDeviceDetails"},
      {Page::CairnmindBackupConfig, L"Console_CairnmindBackupConfig"},
      {Page::AddCustomHost, L"Console_AddCustomHost"},
      {Page::AlertReport, L"Console_AlertReport"},
      {Page::BackupPolicy, L"Console_BackupPolicy"},
  };
  return *keys;
}

// True when the address holds something besides numbered placeholders.
bool HasLiteralText(const std::wstring& address) {
  // Skips one whole placeholder per round and stops at the first character outside one. "%1%%2%"
  // moves from 0 to 3 to 6 and ends the loop, giving false; "%1%/x" stops at the slash, giving
  // true.
  for (std::size_t at = 0; at < address.size();) {
    if (address[at] == L'%') {
      std::size_t digits = at + 1;
      while (digits < address.size() && address[digits] >= L'0' && address[digits] <= L'9') ++digits;
      // At least one digit is required, so "%%" or a lone percent sign counts as literal text.
      if (digits > at + 1 && digits < address.size() && address[digits] == L'%') {
        at = digits + 1;
        continue;
      }
    }
    return true;
  }
  // An empty address ends here too, without entering the loop.
  return false;
}

// The language code of the string tables as the console takes it.
std::wstring ConsoleLanguage() {
  std::wstring language = oxhelper::LoadLocalizedString(std::string_view("IDS_LNG"));
  // The hyphen goes in at index 2: zhCN becomes zh-CN. Other codes pass unchanged.
  if (language == L"zhCN" || language == L"zhTW") language.insert(2, 1, L'-');
  return language;
}

}  // namespace

std::shared_ptr<ConsoleLauncherHelper> ConsoleLauncherHelper::Create(
    OpenWebsiteFunction openWebsite, std::shared_ptr<oxconfiguration::ConfigurationHub> hub,
    boost::asio::io_context* service) {
  auto adapter = std::make_shared<ConsoleURLAdapter>(std::move(hub), service);
  adapter->Init();
  // The helper must be owned by a shared_ptr: its deferred steps take weak_from_this, which would
  // otherwise be empty, and they would silently do nothing.
  return std::shared_ptr<ConsoleLauncherHelper>(new ConsoleLauncherHelper(std::move(openWebsite), std::move(adapter)));
}

// Null when there is no shared endpoint, or when its hub is missing or of another type.
std::shared_ptr<oxconfiguration::ConfigurationHub> ConsoleLauncherHelper::HubOfSharedEndpoint() {
  const std::shared_ptr<oxinterprocessbase::InterProcessBase> endpoint =
      oxinterprocessbase::InterProcessBase::GetSharedInstance();
  return endpoint ? std::dynamic_pointer_cast<oxconfiguration::ConfigurationHub>(endpoint->GetConfigurationHub())
                  : nullptr;
}

std::wstring ConsoleLauncherHelper::PageKey(TargetConsolePage page) {
  const auto it = PageKeys().find(page);
  return it == PageKeys().end() ? std::wstring() : it->second;
}

ConsoleLauncherHelper::ConsoleLauncherHelper(OpenWebsiteFunction openWebsite,
                                             std::shared_ptr<ConsoleURLAdapter> adapter)
    : m_openWebsite(std::move(openWebsite)), m_adapter(std::move(adapter)) {}

ConsoleLauncherHelper::~ConsoleLauncherHelper() = default;

void ConsoleLauncherHelper::KeepUntilLoaded(std::function<void()> request) {
  // The callback goes in before the adapter is asked for anything, so a change reported during
  // that call is not missed. The path returned by the call is dropped.
  m_adapter->SetChangedCallback(std::move(request));
  m_adapter->GetLogOnPath();
}

void ConsoleLauncherHelper::LaunchConsole(const std::shared_ptr<Account::IAccount>& account, TargetConsolePage page,
                                          const std::vector<std::wstring>& arguments) {
  if (!m_adapter->IsLoaded()) {
    // The weak pointer keeps a parked request from prolonging the helper's life; if the helper is
    // gone, nothing opens. The account, however, is held until the request is released.
    KeepUntilLoaded([weak = weak_from_this(), account, page, arguments] {
      if (const auto self = weak.lock()) self->LaunchConsole(account, page, arguments);
    });
    return;
  }
  // A page the table lacks is a page without an address: its value stands
  // for its key in the log line.
  std::wstring key = PageKey(page);
  if (key.empty()) key = std::to_wstring(static_cast<int>(page));
  const std::wstring address = m_adapter->GetPageURL(key);
  if (!HasLiteralText(address)) {
    oxhelper::LogText(L"ConsoleLauncherHelper::LaunchConsole : Could not find matching URL for console page : " + key,
                      300);
    // The empty address still goes through the login step, so the user lands on the console
    // without a particular page.
    LaunchConsole(account, std::wstring());
    return;
  }
  // Stays empty if formatting throws. For an address with one placeholder, no argument makes str()
  // throw, and a second argument makes the % operator throw; both lead to the base address.
  std::wstring filled;
  try {
    boost::wformat format(address);
    for (const std::wstring& argument : arguments) format % argument;
    filled = format.str();
  } catch (const boost::io::format_error& e) {
    // The arguments do not fit the address's placeholders: the base address.
    oxhelper::LogExceptionFormatted(
        boost::wformat(L"ConsoleLauncherHelper::LaunchConsole : the address of console page %1% takes other arguments") %
            key,
        e);
  }
  LaunchConsole(account, filled);
}

void ConsoleLauncherHelper::LaunchConsole(const std::shared_ptr<Account::IAccount>& account,
                                          const std::wstring& address) {
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"ConsoleLauncher::Launch(): Open website \"%1%\"") % address, 70);
  }
  // Token id 0 tells the last stage to leave out the log-on query.
  if (!account || account->GetLoginState() != Account::IAccount::kLoggedIn) {
    LaunchConsoleWithLoginInformation(L"", L"", L"", 0, address);
    return;
  }
  const std::shared_ptr<Account::IAccountData> data = account->GetAccountData();
  // The texts are copied before the token is requested, so the callback needs neither the account
  // nor its data when the answer comes.
  const std::wstring first = data ? data->GetFirstUserText() : std::wstring();
  const std::wstring second = data ? data->GetSecondUserText() : std::wstring();
  const std::weak_ptr<ConsoleLauncherHelper> weak = weak_from_this();
  // The answer may come on any thread, so the rest of the launch, including the call that opens
  // the website, can run on that thread.
  auto callback = std::make_shared<ResultAndErrorCallback<const Account::LoginToken&>>(
      [weak, address, first, second](const Account::LoginToken& token) {
        if (const auto self = weak.lock()) {
          self->LaunchConsoleWithLoginInformation(first, second, token.token, token.tokenId, address);
        }
      },
      [weak, address](const ErrorRecord&) {
        // Without a token the same page opens, only without the login.
        if (const auto self = weak.lock()) self->LaunchConsoleWithLoginInformation(L"", L"", L"", 0, address);
      });
  account->RequestLoginToken(callback);
}

void ConsoleLauncherHelper::LaunchConsoleWithLoginInformation(const std::wstring& firstUserText,
                                                              const std::wstring& secondUserText,
                                                              const std::wstring& token, std::uint32_t tokenId,
                                                              const std::wstring& address) {
  // Checked again because this stage reads the adapter itself and may run long after the page
  // address was looked up.
  if (!m_adapter->IsLoaded()) {
    KeepUntilLoaded([weak = weak_from_this(), firstUserText, secondUserText, token, tokenId, address] {
      if (const auto self = weak.lock()) {
        self->LaunchConsoleWithLoginInformation(firstUserText, secondUserText, token, tokenId, address);
      }
    });
    return;
  }
  std::wstring url = GetConsoleBaseURL();
  // What the log shows: the credentials masked.
  std::wstring shown = url;
  if (tokenId != 0) {
    const std::wstring language = ConsoleLanguage();
    const std::wstring format = m_adapter->GetLogOnQueryFormat();
    const std::wstring logOn = url + m_adapter->GetLogOnPath();
    const std::wstring& user = secondUserText.empty() ? firstUserText : secondUserText;
    try {
      // The arguments fill placeholders 1 to 5 in order: log-on address, user, token, token id,
      // language. User, token and language are escaped because they may hold characters with a
      // meaning in a URL; the id is only digits.
      const std::wstring escapedLanguage = oxhelper::UrlEscape(language);
      const std::wstring filled = (boost::wformat(format) % logOn % oxhelper::UrlEscape(user) %
                                   oxhelper::UrlEscape(token) % std::to_wstring(tokenId) % escapedLanguage)
                                      .str();
      shown = (boost::wformat(format) % logOn % L"***" % L"***" % L"***" % escapedLanguage).str();
      // Assigned last, so if either formatting throws, the plain base address is opened and
      // logged, without the login.
      url = filled;
    } catch (const boost::io::format_error& e) {
      oxhelper::LogException(
          L"ConsoleLauncher::LaunchConsoleWithLoginInformation(): formatting the console address with its parameters "
          L"failed",
          e);
    }
  }
  // The page address goes behind the log-on query, or straight behind the base address when there
  // is none. Both strings get it, so the log differs from the opened address only in the masked
  // values.
  url += address;
  shown += address;
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(
        boost::wformat(L"ConsoleLauncher::LaunchConsoleWithLoginInformation(): Open website \"%1%\"") % shown, 70);
  }
  if (m_openWebsite) m_openWebsite(url);
}

// Does not wait for the adapter to load. The language code is used as the string tables hold it,
// without the hyphen that ConsoleLanguage adds.
void ConsoleLauncherHelper::OpenFixedPage(const wchar_t* page) {
  const std::wstring url =
      GetConsoleBaseURL() + page + L"?lng=" + oxhelper::LoadLocalizedString(std::string_view("IDS_LNG"));
  if (m_openWebsite) m_openWebsite(url);
}

void ConsoleLauncherHelper::OpenAccountValidationPage() { OpenFixedPage(L"validation.aspx"); }

void ConsoleLauncherHelper::OpenPasswordRequestPage() { OpenFixedPage(L"requestpassword.aspx"); }

void ConsoleLauncherHelper::OpenTwoFactorRecoveryPage() {
  // The whole link comes from the string tables, so it can differ by language and does not use the
  // console's base address.
  const std::wstring url = oxhelper::LoadLocalizedString(std::string_view("IDS_TFA_CHALLENGE_DLG_RECOVERY_LINK"));
  if (m_openWebsite) m_openWebsite(url);
}

}  // namespace oxguibackend
