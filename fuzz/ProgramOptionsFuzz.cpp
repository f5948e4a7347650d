// The program's command line: the input's bytes cut at NUL into arguments. A
// command line is either taken, with values inside their ranges, or refused
// with one line naming the fault.
#include "app/ProgramOptions.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace oxfuzz::program_options_fuzz {

namespace {
const bool kQuiet = oxfuzz::QuietLogging();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[i]));
    }
  }
  const oxapplication::ParsedProgramOptions parsed = oxapplication::ParseProgramOptions(arguments);
  if (!parsed.options) {
    if (parsed.error.empty() || parsed.error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  const oxapplication::ProgramOptions& options = *parsed.options;
  if (options.timeoutSeconds < 1 || options.timeoutSeconds > oxapplication::ProgramOptions::kMaxTimeoutSeconds) {
    std::abort();
  }
  if (options.lab && (options.lab->rfind("127.", 0) != 0 || options.master)) std::abort();
  if (options.master && (options.master->host.empty() || !oxapplication::ConnectionProtocolOfPort(options.master->port))) {
    std::abort();
  }
  return 0;
}

}  // namespace oxfuzz::program_options_fuzz
