/*
 * Both steps ignore the handle they get and report success.
 */
#include "http/CurlSSLPaths.h"

#include <curl/curl.h>

namespace oxhttp {

bool CurlSSLPaths::SetCurlCAPaths(CURL*) { return true; }

bool CurlSSLPaths::SetCurlCrlFile(CURL*) { return true; }

}  // namespace oxhttp
