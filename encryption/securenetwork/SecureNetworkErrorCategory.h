#pragma once
// The error categories of the secure network. "SecureNetwork" reports how a
// send to a peer or a certificate operation ended; "AsyncMessaging" is never
// produced here, it exists so that codes of that name that arrive as text can
// be rebuilt. Categories are compared by object: every library uses the one
// process-wide instance of each, through the getters below.
//
// The packet transports have a category of the same name "SecureNetwork"
// (SecureNetworkTransportErrorCategory.h); the two never compare equal.

#include <boost/system/error_code.hpp>

#include <string>

namespace oxencrypt {

class SecureNetworkErrorCategory : public boost::system::error_category {
 public:
  enum Value : int {
    Success = 0,
    WrongData = 1,
    InvalidParameters = 2,
    CouldNotConnect = 3,
    InvalidResponse = 4,
    ConnectionError = 5,
    ConnectionReset = 6,
    ConnectionNotFound = 7,
  };

  const char* name() const noexcept override;
  // The value's message; "unknown error <value>" for any other value.
  std::string message(int value) const override;
};

class AsyncMessagingErrorCategory : public boost::system::error_category {
 public:
  enum Value : int {
    WrongData = 1,
    InvalidParameters = 2,
  };

  const char* name() const noexcept override;
  // "unknown error" for every value but 1 and 2.
  std::string message(int value) const override;
};

// The process-wide instances.
const boost::system::error_category& GetSecureNetworkErrorCategory();
const boost::system::error_category& GetAsyncMessagingErrorCategory();

boost::system::error_code MakeSecureNetworkError(int value);
boost::system::error_code MakeAsyncMessagingError(int value);

}  // namespace oxencrypt
