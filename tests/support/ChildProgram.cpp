/*
 * Runs a program as a child process, with its standard output coming back through a pipe and its
 * standard error going to a file. The constructor spawns the child. ReadLine gathers pipe bytes in
 * m_buffer, cuts whole lines from them and records each in m_lines, which WaitForLine and
 * Transcript build on. Wait reaps the child and keeps its result in m_status; from then on no
 * signal is sent to that process id. Two free functions find the folder of the programs and a
 * loopback address with free ports.
 */
#include "tests/support/ChildProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <system_error>

#include "tests/peers/wire/LoopbackBlock.h"

extern char** environ;

namespace oxtest {

// Starts at the test program's own folder and climbs: for /w/build/tests/t it looks in
// /w/build/tests, /w/build and /w, but not in the root itself. A failed link read gives an empty
// path, so the loop does not run.
std::filesystem::path ProgramFolder() {
  std::error_code error;
  std::filesystem::path at = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  for (; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    if (std::filesystem::exists(at / "oxbrindle", error) && std::filesystem::exists(at / "oxlab", error)) return at;
  }
  return {};
}

std::string FreeLabAddress() {
  peers::LoopbackBlock block;
  // The block moves on when a port is taken; then all are tried again there.
  for (int attempt = 0; attempt < peers::LoopbackBlock::kMaxMoves; ++attempt) {
    boost::asio::io_context io;
    // These acceptors only probe the ports. They close when the function returns, which leaves the
    // ports for the lab to bind.
    boost::asio::ip::tcp::acceptor master(io), keepAlive(io), router(io);
    if (block.Listen(master, 1, 5938, 1)) return {};
    const std::uint8_t a = block.A(), b = block.B();
    // A listen can succeed on a block that has moved. The master acceptor is then still at the old
    // A.B, so this round does not show all ports free on one address.
    if (block.Listen(keepAlive, 1, 5937, 1) || block.A() != a || block.B() != b) continue;
    if (block.Listen(router, 3, 5938, 1) || block.A() != a || block.B() != b) continue;
    return block.Address(1).to_string();
  }
  return {};
}

ChildProgram::ChildProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& errorFile)
    : m_errorFile(errorFile) {
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on standard
  // output does not carry the flag. On failure m_pid stays -1 and Started() is false.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `words`, so that vector must not change before the
  // spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The child starts with the signals' defaults and none blocked, whatever
  // this process inherited: a test run as a shell's background job ignores
  // SIGINT, and the programs keep an ignored SIGINT ignored.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&defaults, signal);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without these flags posix_spawn ignores the two signal sets given above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const int spawned = posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // The parent's write end is closed by now, so the pipe reads as ended once the child side has
  // closed its own.
  m_out = pipeFds[0];
  // A failed spawn leaves the id unspecified; -1 is what Started, Signal and the destructor test
  // for.
  if (spawned != 0) m_pid = -1;
}

ChildProgram::~ChildProgram() {
  // Once m_status is set the child has been reaped and the system may give its id to another
  // process, so it must not be signalled.
  if (m_pid > 0 && !m_status) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  if (m_out >= 0) ::close(m_out);
}

void ChildProgram::Signal(int signal) {
  if (m_pid > 0 && !m_status) ::kill(m_pid, signal);
}

std::optional<std::string> ChildProgram::ReadLine(Clock::time_point until) {
  while (true) {
    // Buffered lines go out first, even after the limit. Of "a\nb" the caller gets "a", and "b"
    // stays until its newline comes.
    const std::size_t end = m_buffer.find('\n');
    if (end != std::string::npos) {
      std::string line = m_buffer.substr(0, end);
      m_buffer.erase(0, end + 1);
      m_lines.push_back(line);
      return line;
    }
    if (m_out < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd ready{m_out, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the limit is checked.
    if (::poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(m_out, chunk, sizeof chunk);
    if (n <= 0) {
      ::close(m_out);
      // The next turn finds no whole line and no pipe, so this call and later ones return none.
      m_out = -1;
      continue;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Lines that do not match are consumed, but stay in m_lines for the transcript. The pattern may
// match any part of a line.
std::optional<std::string> ChildProgram::WaitForLine(const std::regex& pattern, Clock::time_point until) {
  while (std::optional<std::string> line = ReadLine(until)) {
    if (std::regex_search(*line, pattern)) return line;
  }
  return std::nullopt;
}

std::optional<int> ChildProgram::Wait(Clock::time_point until) {
  // The child's process descriptor becomes readable when it ends, so the wait
  // sleeps until the exit (or the limit) instead of looking again and again.
  const int exited = m_status ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
  while (!m_status) {
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // Rounding up makes a remaining 0.4 ms a wait of 1 ms; rounded down it would end the wait
    // early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) break;
    // Thrown only when there is something left to wait for: a child that has already ended is
    // reported without the descriptor.
    if (exited < 0) throw std::system_error(errno, std::generic_category(), "pidfd_open");
    // The cap keeps the count within poll's int. A limit 150 s away is slept in turns of 60, 60
    // and 30 s.
    pollfd end{exited, POLLIN, 0};
    ::poll(&end, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
  }
  if (exited >= 0) ::close(exited);
  return m_status;
}

std::string ChildProgram::Transcript() const {
  std::ostringstream out;
  for (const std::string& line : m_lines) out << "  out: " << line << "\n";
  std::ifstream error(m_errorFile);
  for (std::string line; std::getline(error, line);) out << "  err: " << line << "\n";
  return out.str();
}

std::vector<std::string> ChildProgram::ErrorLines() const {
  std::vector<std::string> lines;
  std::ifstream error(m_errorFile);
  for (std::string line; std::getline(error, line);) lines.push_back(line);
  return lines;
}

}  // namespace oxtest
