#pragma once
// A File of a path and size, with one attribute (of empty value) when given:
// enough for the tests of groups and of what follows them.
#include <cstdint>
#include <memory>
#include <string>

#include "datatransceiver/files/File.h"

namespace oxtest {

inline std::shared_ptr<oxdatatransceiver::File> SizedFile(const std::string& path, std::uint64_t size,
                                                          const wchar_t* attribute = nullptr) {
  auto file = oxdatatransceiver::MakeFile(path);
  file->SetSize(size);
  if (attribute) {
    oxdatatransceiver::FileAttributes attributes;
    attributes.Set(attribute, L"");
    file->SetAttributes(attributes);
  }
  return file;
}

}  // namespace oxtest
