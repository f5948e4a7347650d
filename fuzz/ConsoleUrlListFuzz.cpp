// Any bytes as the console addresses' page list (feature 9, key 1) through
// the adapter's load: only oxhelper::CException may leave it, and a list that
// failed changes nothing (not the page table, not the two texts, not the
// loaded flag of an adapter that never loaded).
#include "core/runtime/CException.h"
#include "fuzz/FuzzSupport.h"
#include "gui/backend/ConsoleURLAdapter.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace oxfuzz::console_url_list_fuzz {

namespace {
const bool kQuiet = oxfuzz::QuietLogging();

// Feature 9's data: key 1 the list, keys 2 and 3 the texts.
oxconfiguration::ConfigurationDataList Data(std::string_view list, std::string_view path, std::string_view format) {
  oxconfiguration::ConfigurationDataList data;
  const auto add = [&](std::uint32_t key, std::string_view value) {
    oxhelper::BCommand setting(6, 37, nullptr);
    setting.AddParamUInt(1, key);
    setting.AddParamStringAOrEmpty(2, value);
    data.push_back(setting.Serialize());
  };
  add(1, list);
  add(2, path);
  add(3, format);
  return data;
}

std::string Record(std::string_view key, std::string_view address) {
  oxhelper::BCommand record(1, 52, nullptr);
  record.AddParamStringA(0, key);
  record.AddParamStringA(1, address);
  const oxhelper::ByteArrayTuple bytes = record.Serialize();
  std::string list(4, '\0');
  for (int i = 0; i < 4; ++i) list[static_cast<std::size_t>(i)] = static_cast<char>((bytes.first >> (8 * i)) & 0xFF);
  return list + std::string(reinterpret_cast<const char*>(bytes.second.get()), bytes.first);
}

// True when the load went through; false when it raised the command core's exception.
bool Load(oxguibackend::ConsoleURLAdapter& adapter) {
  try {
    adapter.Load();
    return true;
  } catch (const oxhelper::CException&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view list(reinterpret_cast<const char*>(data), size);
  boost::asio::io_context service;  // the change notices are never run
  try {
    auto loaded = std::make_shared<oxguibackend::ConsoleURLAdapter>(nullptr, &service);
    loaded->HandleConfigurationData(Data(Record("Console_MainPage", "kept"), "Path?", "Format"));
    Check(Load(*loaded));
    loaded->HandleConfigurationData(Data(list, "Other?", "Other"));
    if (!Load(*loaded)) {
      Check(loaded->GetPageURL(L"Console_MainPage") == L"kept");
      Check(loaded->GetLogOnPath() == L"Path?");
      Check(loaded->GetLogOnQueryFormat() == L"Format");
    } else {
      Check(loaded->GetLogOnPath() == L"Other?");
    }
    auto fresh = std::make_shared<oxguibackend::ConsoleURLAdapter>(nullptr, &service);
    fresh->HandleConfigurationData(Data(list, "Other?", "Other"));
    Check(Load(*fresh) == fresh->IsLoaded());
  } catch (...) {
    std::abort();
  }
  return 0;
}

}  // namespace oxfuzz::console_url_list_fuzz
