#pragma once
// The account of a logged-in user, as the console launcher needs it. This
// application has no implementation of its own: whoever has an account hands
// one in.

#include <cstdint>
#include <memory>
#include <string>

#include "gui/backend/ResultAndErrorCallback.h"

namespace oxguibackend::Account {

struct LoginToken {
  std::uint32_t tokenId = 0;
  std::wstring token;
};

// The account's data: two user texts (the log-on uses the second when it is
// not empty, else the first).
class IAccountData {
 public:
  virtual ~IAccountData() = default;
  virtual std::wstring GetFirstUserText() const = 0;
  virtual std::wstring GetSecondUserText() const = 0;
};

class IAccount {
 public:
  static constexpr int kLoggedIn = 1;

  virtual ~IAccount() = default;
  virtual std::shared_ptr<IAccountData> GetAccountData() = 0;
  // kLoggedIn when the account is logged in.
  virtual int GetLoginState() = 0;
  // Asks for a login token; the answer (OnResult or OnError) comes later, on
  // any thread.
  virtual void RequestLoginToken(const std::shared_ptr<ResultAndErrorCallback<const LoginToken&>>& callback) = 0;
};

}  // namespace oxguibackend::Account
