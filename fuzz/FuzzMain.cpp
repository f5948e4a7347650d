// The one fuzz program: every target of fuzz/ is linked in under its own
// names (OxFuzzRun_<Target>, OxFuzzInit_<Target> when it has one), and the
// program runs the target it is called as: build-test/fuzz/<Target> is a link
// to it. Called by its own name, it takes the target from OX_FUZZ_TARGET.
//
// With OX_FUZZ_SEEDS_ONLY=1 the program runs the target once over the empty
// input and once over each file of the folders (or files) it is given, each
// input in a heap block of exactly its size, smallest first, and exits:
// the seed run of the test command. That is what the fuzzing engine does for
// -runs=0, without the engine's start (its corpus and mutation tables cost
// more than most targets' seeds); the sanitizers' reports, the leak check at
// exit and the limit on the process's memory (-rss_limit_mb=N, 2048 when not
// given) fail the run as they fail the engine's, and the log names each input
// before it runs.
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#define OX_FUZZ_TARGET(name)                                                       \
  extern "C" int OxFuzzRun_##name(const std::uint8_t* data, std::size_t size);    \
  extern "C" __attribute__((weak)) int OxFuzzInit_##name(int* argc, char*** argv);
#include "FuzzTargets.inc"
#undef OX_FUZZ_TARGET

namespace oxfuzz {
namespace {

struct Target {
  const char* name;
  int (*run)(const std::uint8_t*, std::size_t);
  int (*init)(int*, char***);
};

const Target kTargets[] = {
#define OX_FUZZ_TARGET(name) {#name, &OxFuzzRun_##name, &OxFuzzInit_##name},
#include "FuzzTargets.inc"
#undef OX_FUZZ_TARGET
};

const Target* g_target = nullptr;

const Target* Find(std::string_view name) {
  for (const Target& target : kTargets) {
    if (name == target.name) return &target;
  }
  return nullptr;
}

// One input, in a block of exactly its size (a read past its end is a
// finding); the target's answer must be 0 or -1.
void RunInput(const Target& target, const std::vector<std::uint8_t>& bytes, const std::string& what) {
  std::fprintf(stderr, "oxfuzz: running %s (%zu bytes)\n", what.c_str(), bytes.size());
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[bytes.empty() ? 1 : bytes.size()]);
  if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
  const int answer = target.run(block.get(), bytes.size());
  if (answer != 0 && answer != -1) {
    std::fprintf(stderr, "oxfuzz: %s answered %d for %s (only 0 and -1 are allowed)\n", target.name, answer,
                 what.c_str());
    std::exit(1);
  }
}

[[noreturn]] void RunSeedsAndExit(const Target& target, int argc, char** argv) {
  long rssLimitMb = 2048;
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("-rss_limit_mb=")) {
      rssLimitMb = std::strtol(argv[i] + std::strlen("-rss_limit_mb="), nullptr, 10);
    } else if (!arg.starts_with("-")) {
      std::error_code error;
      if (std::filesystem::is_directory(argv[i], error)) {
        for (std::filesystem::recursive_directory_iterator it(argv[i], error), end; !error && it != end;
             it.increment(error)) {
          if (it->is_regular_file(error)) inputs.push_back(it->path());
        }
      } else {
        inputs.emplace_back(argv[i]);
      }
      if (error) {
        std::fprintf(stderr, "oxfuzz: cannot read %s: %s\n", argv[i], error.message().c_str());
        std::exit(1);
      }
    }
  }
  std::vector<std::pair<std::vector<std::uint8_t>, std::string>> seeds;
  for (const auto& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      std::fprintf(stderr, "oxfuzz: cannot read %s\n", path.c_str());
      std::exit(1);
    }
    seeds.emplace_back(std::move(bytes), path.string());
  }
  std::stable_sort(seeds.begin(), seeds.end(), [](const auto& a, const auto& b) {
    return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.second < b.second;
  });
  RunInput(target, {}, "the empty input");
  for (const auto& [bytes, name] : seeds) {
    RunInput(target, bytes, name);
    rusage usage{};
    if (rssLimitMb > 0 && getrusage(RUSAGE_SELF, &usage) == 0 && usage.ru_maxrss / 1024 > rssLimitMb) {
      std::fprintf(stderr, "oxfuzz: %s took %ld MB of memory (limit %ld MB) by %s\n", target.name,
                   static_cast<long>(usage.ru_maxrss / 1024), rssLimitMb, name.c_str());
      std::exit(1);
    }
  }
  std::fprintf(stderr, "oxfuzz: %s ran %zu inputs\n", target.name, seeds.size() + 1);
  // The leak check runs at exit and fails the run when it finds a leak.
  std::exit(0);
}

}  // namespace
}  // namespace oxfuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::string_view called = (*argc > 0 && (*argv)[0]) ? (*argv)[0] : "";
  if (const auto slash = called.rfind('/'); slash != std::string_view::npos) called.remove_prefix(slash + 1);
  oxfuzz::g_target = oxfuzz::Find(called);
  if (!oxfuzz::g_target) {
    if (const char* chosen = std::getenv("OX_FUZZ_TARGET")) oxfuzz::g_target = oxfuzz::Find(chosen);
  }
  if (!oxfuzz::g_target) {
    std::fprintf(stderr, "oxfuzz: call it as one of its targets (or set OX_FUZZ_TARGET):\n");
    for (const auto& target : oxfuzz::kTargets) std::fprintf(stderr, "  %s\n", target.name);
    std::exit(2);
  }
  const int initialised = oxfuzz::g_target->init ? oxfuzz::g_target->init(argc, argv) : 0;
  if (const char* seedsOnly = std::getenv("OX_FUZZ_SEEDS_ONLY"); seedsOnly && std::string_view(seedsOnly) == "1")
    oxfuzz::RunSeedsAndExit(*oxfuzz::g_target, *argc, *argv);
  return initialised;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::g_target->run(data, size);
}
