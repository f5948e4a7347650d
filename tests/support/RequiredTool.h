#pragma once
// The tools some tests run besides the device's code (python3 with its
// cryptography package, openssl, protoc): scripts/setup.sh installs them.
// Without one a test skips its check, except under CI (CI=true), where a
// missing tool is a failure: a cross-check that quietly skipped would hide
// the very fault it is there to catch.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace oxtest {

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// True when `probe` (a shell command) succeeds. Otherwise false, and under CI
// the running test fails, naming `what`.
inline bool ToolPresent(const std::string& what, const std::string& probe) {
  if (std::system((probe + " >/dev/null 2>&1").c_str()) == 0) return true;
  if (UnderCi()) ADD_FAILURE() << what << " is missing (CI=true: scripts/setup.sh installs it)";
  return false;
}

// A program on the PATH.
inline bool ToolOnPath(const std::string& program) { return ToolPresent(program, "command -v " + program); }

// What `command` (a shell command) writes to its standard output; empty when
// it cannot be started.
inline std::string ToolOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

}  // namespace oxtest
