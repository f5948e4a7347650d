#pragma once
// The project's programs (oxbrindle, oxlab, oxpartner) run by tests as a
// person runs them: child processes whose standard output is read line by
// line and whose standard error goes to a file; and the loopback address a
// lab of the test can listen on.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace oxtest {

// The build folder that holds the programs: the nearest one above the test
// program that holds oxbrindle; empty when there is none.
std::filesystem::path ProgramFolder();

// An address 127.A.B.1 of this process's loopback block on which the lab's
// ports are free (master 5938, keep-alive 5937, and 5938 of its router at
// 127.A.B.3); empty when none could be had.
std::string FreeLabAddress();

class ChildProgram {
 public:
  using Clock = std::chrono::steady_clock;

  ChildProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& errorFile);
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;
  // A child still running is killed.
  ~ChildProgram();

  bool Started() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  void Signal(int signal);

  // The next line of the standard output; none at its end or after the limit.
  std::optional<std::string> ReadLine(Clock::time_point until);
  // Reads until a line matches; the line, or none after the limit.
  std::optional<std::string> WaitForLine(const std::regex& pattern, Clock::time_point until);
  // The exit status (the signal number + 128 for a signal); none after the limit.
  std::optional<int> Wait(Clock::time_point until);
  // Every line read so far and the standard error, for a failure's message.
  std::string Transcript() const;
  std::vector<std::string> Lines() const { return m_lines; }
  std::vector<std::string> ErrorLines() const;

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
  std::vector<std::string> m_lines;
  std::optional<int> m_status;
  std::filesystem::path m_errorFile;
};

}  // namespace oxtest
