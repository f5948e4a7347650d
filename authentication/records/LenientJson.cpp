/*
 * Turns UTF-8 text into a JSON value through one reader setup, with a strict entry that reports
 * failure and a forgiving one that hides it.
 */
#include "authentication/records/LenientJson.h"

#include <json/reader.h>

#include <exception>
#include <memory>
#include <string>

namespace oxclientbase {

bool ParseJsonText(std::string_view utf8, Json::Value& root) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = true;
  builder["allowComments"] = true;
  builder["strictRoot"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(utf8.data(), utf8.data() + utf8.size(), &root, &errors);
}

Json::Value ParseJsonLeniently(std::string_view utf8) {
  Json::Value root;
  try {
    ParseJsonText(utf8, root);
  } catch (const std::exception&) {
    // A throw may leave root partly filled, so a fresh null value is returned instead.
    return Json::Value();
  }
  return root;
}

}  // namespace oxclientbase
