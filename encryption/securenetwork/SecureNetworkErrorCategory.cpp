/*
 * Pairs plain result numbers with one of two Boost error categories: the Make functions attach the
 * category object that the getters return, and that category later turns the number into text.
 */
#include "encryption/securenetwork/SecureNetworkErrorCategory.h"

namespace oxencrypt {

const char* SecureNetworkErrorCategory::name() const noexcept { return "SecureNetwork"; }

std::string SecureNetworkErrorCategory::message(int value) const {
  switch (value) {
    case Success: return "Success";
    case WrongData: return "Wrong data";
    case InvalidParameters: return "Invalid parameters";
    case CouldNotConnect: return "Could not connect";
    case InvalidResponse: return "Invalid response";
    case ConnectionError: return "Connection error";
    case ConnectionReset: return "Connection reset";
    case ConnectionNotFound: return "Connection not found";
    // Keeps the number in the text, so 8 reads "unknown error 8".
    default: return "unknown error " + std::to_string(value);
  }
}

const char* AsyncMessagingErrorCategory::name() const noexcept { return "AsyncMessaging"; }

std::string AsyncMessagingErrorCategory::message(int value) const {
  switch (value) {
    case WrongData: return "WrongData";
    case InvalidParameters: return "Invalid parameters";
    // 0 ends up here too, as this category has no success value.
    default: return "unknown error";
  }
}

const boost::system::error_category& GetSecureNetworkErrorCategory() {
  // Built on the first call, thread-safely, so static initialisers elsewhere can already use it.
  static const SecureNetworkErrorCategory category;
  return category;
}

const boost::system::error_category& GetAsyncMessagingErrorCategory() {
  static const AsyncMessagingErrorCategory category;
  return category;
}

// The value is not range-checked; 0 gives a code that tests as no error.
boost::system::error_code MakeSecureNetworkError(int value) { return {value, GetSecureNetworkErrorCategory()}; }

boost::system::error_code MakeAsyncMessagingError(int value) { return {value, GetAsyncMessagingErrorCategory()}; }

}  // namespace oxencrypt
