#include "http/CurlHeaderList.h"

#include <curl/curl.h>

#include <string>

namespace oxhttp {

CurlHeaderList::~CurlHeaderList() { Reset(); }

void CurlHeaderList::Append(const std::string& line) {
  curl_slist* const result = curl_slist_append(head_, line.c_str());
  // The library returns the list's first element, or none when it could not
  // append (the list is then unchanged).
  if (result != nullptr && result != head_) head_ = result;
}

void CurlHeaderList::Reset() {
  if (head_ != nullptr) curl_slist_free_all(head_);
  head_ = nullptr;
}

}  // namespace oxhttp
