#pragma once
// The certificate-path step of a transfer's set-up. The files would come from
// a resource directory of the application; this system has none, so the step
// sets nothing and succeeds: the client's CA file applies when it names one,
// else the library's default bundle of the system.

#include <curl/curl.h>

namespace oxhttp {

class CurlSSLPaths {
 public:
  // The certificate-authority file of the application; true: nothing to set.
  static bool SetCurlCAPaths(CURL* handle);
  // The revocation list of the application; true: nothing to set.
  static bool SetCurlCrlFile(CURL* handle);
};

}  // namespace oxhttp
