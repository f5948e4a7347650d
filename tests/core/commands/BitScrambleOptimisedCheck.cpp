// A program of its own, not part of a test program: the rotation's source
// compiled here with the optimiser of the product's build (g++ -O2, see
// BitScramble.TheOptimisedGccBuildOfEveryVersionEqualsTheBitByBitRotation), where the test
// programs are built with clang and sanitizers only. It runs every version
// of the loops the processor runs, and the public forms, against the
// bit-by-bit rotation, prints what is wrong and exits 1 then, 0 when right.
#include "core/commands/BitScramble.cpp"

#include "tests/core/commands/BitScrambleCheck.h"

#include <cstdio>
#include <string>

// The logging the rotation's source calls, without the logger.
int oxhelper::GetLogLevel() { return 1000; }
void oxhelper::LogText(const std::wstring&, int) {}

int main() {
  using oxtest::bit_scramble_check::BitScrambleFaults;
  using oxtest::bit_scramble_check::BitScrambleForms;
  int faults = 0;
  const auto report = [&faults](const std::string& version, const std::vector<std::string>& found) {
    for (const std::string& fault : found) std::printf("%s: %s\n", version.c_str(), fault.c_str());
    faults += static_cast<int>(found.size());
    std::printf("%s: %zu faults\n", version.c_str(), found.size());
  };
  for (const auto& version : oxhelper::BitScrambleVersions()) {
    if (!version.runs) {
      std::printf("%s: not run by this processor\n", version.name);
      continue;
    }
    const auto& loops = version.loops;
    report(version.name,
           BitScrambleFaults(BitScrambleForms{loops.scramble, loops.descramble, loops.scrambleCopy, loops.descrambleCopy}));
  }
  report("public forms", BitScrambleFaults(BitScrambleForms{oxhelper::BitScramble, oxhelper::BitDescramble,
                                                            oxhelper::BitScrambleCopy, oxhelper::BitDescrambleCopy}));
  return faults == 0 ? 0 : 1;
}
