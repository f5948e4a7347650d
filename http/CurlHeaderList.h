#pragma once
// The request's header lines as the transfer library takes them: an owned
// string list, freed whole on destruction and on Reset.

#include <curl/curl.h>

#include <string>

namespace oxhttp {

class CurlHeaderList {
 public:
  CurlHeaderList() = default;
  ~CurlHeaderList();
  CurlHeaderList(const CurlHeaderList&) = delete;
  CurlHeaderList& operator=(const CurlHeaderList&) = delete;

  // Appends a copy of the line; a line the library cannot take is dropped,
  // the list staying as it was.
  void Append(const std::string& line);
  // The first element; none while the list is empty.
  curl_slist* Get() const { return head_; }
  void Reset();

 private:
  curl_slist* head_ = nullptr;
};

}  // namespace oxhttp
