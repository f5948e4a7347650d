#pragma once
// Opens pages of the web console in the device's browser. A page becomes an
// address through the console addresses (ConsoleURLAdapter, made here with
// the configuration hub given); with a logged-in account the launcher asks
// it for a login token and opens the console through its log-on address, so
// that the browser arrives logged in. It also opens three fixed pages
// (account validation, password request, two-factor recovery).
//
// Before the console addresses are loaded a request is kept as the adapter's
// one pending request (a later one replaces it) and runs on the main thread
// after the load. Pending requests and token answers hold the launcher
// weakly: a launcher gone by then opens nothing.
//
// The log-on address carries the user's login token: the log line of the
// address opened shows the values of user=, token= and tokenId= as "***";
// only the browser gets the whole address.
//
// Always owned by a shared pointer (Create). No lock of its own: token
// answers open the browser from the thread they come on.

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/backend/ConsoleURLAdapter.h"
#include "gui/backend/IConsoleLauncherHelper.h"

namespace oxconfiguration {
class ConfigurationHub;
}

namespace oxguibackend {

class ConsoleLauncherHelper : public IConsoleLauncherHelper,
                              public std::enable_shared_from_this<ConsoleLauncherHelper> {
 public:
  using OpenWebsiteFunction = std::function<void(const std::wstring& address)>;

  // The launcher with its console addresses on the hub (registered at once);
  // `service` is where the hub's change notices run (the shared I/O service
  // when null).
  static std::shared_ptr<ConsoleLauncherHelper> Create(OpenWebsiteFunction openWebsite,
                                                       std::shared_ptr<oxconfiguration::ConfigurationHub> hub,
                                                       boost::asio::io_context* service = nullptr);
  // The configuration hub of the process-wide channel endpoint; null without one.
  static std::shared_ptr<oxconfiguration::ConfigurationHub> HubOfSharedEndpoint();
  // The page key of the page; empty for a value the table lacks.
  static std::wstring PageKey(TargetConsolePage page);

  ConsoleLauncherHelper(const ConsoleLauncherHelper&) = delete;
  ConsoleLauncherHelper& operator=(const ConsoleLauncherHelper&) = delete;
  ~ConsoleLauncherHelper() override;

  void LaunchConsole(const std::shared_ptr<Account::IAccount>& account, TargetConsolePage page,
                     const std::vector<std::wstring>& arguments) override;
  void LaunchConsole(const std::shared_ptr<Account::IAccount>& account, const std::wstring& address) override;
  void OpenAccountValidationPage() override;
  void OpenPasswordRequestPage() override;
  void OpenTwoFactorRecoveryPage() override;

  // Opens the base address, the log-on part when the token id is not 0, then
  // the address. Before the addresses are loaded it only keeps the request.
  void LaunchConsoleWithLoginInformation(const std::wstring& firstUserText, const std::wstring& secondUserText,
                                         const std::wstring& token, std::uint32_t tokenId,
                                         const std::wstring& address);

  const std::shared_ptr<ConsoleURLAdapter>& GetURLAdapter() const { return m_adapter; }

 private:
  ConsoleLauncherHelper(OpenWebsiteFunction openWebsite, std::shared_ptr<ConsoleURLAdapter> adapter);
  // Keeps the request as the adapter's pending one and reads the log-on path
  // once (its value is not used).
  void KeepUntilLoaded(std::function<void()> request);
  void OpenFixedPage(const wchar_t* page);

  const OpenWebsiteFunction m_openWebsite;
  const std::shared_ptr<ConsoleURLAdapter> m_adapter;
};

}  // namespace oxguibackend
