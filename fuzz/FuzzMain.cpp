// The one fuzz program: every target of fuzz/ is linked in under its own
// names (OxFuzzRun_<Target>, OxFuzzInit_<Target> when it has one), and the
// program runs the target it is called as: build-test/fuzz/<Target> is a link
// to it. Called by its own name, it takes the target from OX_FUZZ_TARGET.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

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
  return oxfuzz::g_target->init ? oxfuzz::g_target->init(argc, argv) : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::g_target->run(data, size);
}
