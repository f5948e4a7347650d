// The programs as a person runs them: the local lab (oxlab) and the device
// (oxbrindle) as processes of their own, on a loopback address of this
// test's own block, with homes in the test's folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/peers/wire/LoopbackBlock.h"

extern char** environ;

namespace oxtest::programs_test {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds of steps that should take seconds; a fault fails the test instead of hanging it.
constexpr std::chrono::seconds kStepLimit{90};

// The build folder that holds the programs: the nearest one above this test program.
std::filesystem::path ProgramFolder() {
  std::error_code error;
  std::filesystem::path at = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  for (; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    if (std::filesystem::exists(at / "oxbrindle", error) && std::filesystem::exists(at / "oxlab", error)) return at;
  }
  return {};
}

// A program running as a child process: its standard output is read line by
// line, its standard error goes to a file.
class Child {
 public:
  Child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
        const std::filesystem::path& errorFile) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    m_out = pipeFds[0];
    if (spawned != 0) m_pid = -1;
    m_errorFile = errorFile;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (m_pid > 0 && !m_status) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
  }

  bool Started() const { return m_pid > 0; }
  void Signal(int signal) {
    if (m_pid > 0 && !m_status) ::kill(m_pid, signal);
  }

  // The next line of the standard output; none at its end or after the limit.
  std::optional<std::string> ReadLine(Clock::time_point until) {
    while (true) {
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
      if (::poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(m_out, chunk, sizeof chunk);
      if (n <= 0) {
        ::close(m_out);
        m_out = -1;
        continue;
      }
      m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Reads until a line matches; the line, or none after the limit.
  std::optional<std::string> WaitForLine(const std::regex& pattern, Clock::time_point until) {
    while (std::optional<std::string> line = ReadLine(until)) {
      if (std::regex_search(*line, pattern)) return line;
    }
    return std::nullopt;
  }
  // The exit status (the signal number + 128 for a signal); none after the limit.
  std::optional<int> Wait(Clock::time_point until) {
    while (!m_status) {
      int status = 0;
      const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Clock::now() >= until) return std::nullopt;
      ::usleep(20000);
    }
    return m_status;
  }
  // Every line read so far and the standard error, for a failure's message.
  std::string Transcript() const {
    std::ostringstream out;
    for (const std::string& line : m_lines) out << "  out: " << line << "\n";
    std::ifstream error(m_errorFile);
    for (std::string line; std::getline(error, line);) out << "  err: " << line << "\n";
    return out.str();
  }
  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> lines;
    std::ifstream error(m_errorFile);
    for (std::string line; std::getline(error, line);) lines.push_back(line);
    return lines;
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
  std::vector<std::string> m_lines;
  std::optional<int> m_status;
  std::filesystem::path m_errorFile;
};

// An address of this test's block on which the lab's ports are free.
std::string FreeLabAddress() {
  peers::LoopbackBlock block;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor master(io), keepAlive(io);
  // The block moves on when a port is taken; then both are tried again there.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (block.Listen(master, 1, 5938, 1)) return {};
    const std::uint8_t a = block.A(), b = block.B();
    const boost::system::error_code ec = block.Listen(keepAlive, 1, 5937, 1);
    if (!ec && block.A() == a && block.B() == b) return block.Address(1).to_string();
    if (ec) return {};
  }
  return {};
}

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = ProgramFolder();
    ASSERT_FALSE(folder.empty()) << "oxbrindle and oxlab are not built beside this test program";
    home = std::filesystem::path(std::getenv("OX_HOME"));
  }
  Child Device(const std::string& name, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--home", (home / name).string(), "--verbose"});
    return Child(folder / "oxbrindle", arguments, home / (name + ".err"));
  }
  static Clock::time_point Limit() { return Clock::now() + kStepLimit; }

  std::filesystem::path folder;
  std::filesystem::path home;
  const std::regex idLine{"^ID ([0-9]{3}( [0-9]{1,3})*)$"};
  const std::regex onlineLine{"^online$"};
};

// The device goes online at the lab and keeps its ID on the same home.
TEST_F(Programs, DeviceComesOnlineAtTheLabWithTheSameIdEachRun) {
  const std::string address = FreeLabAddress();
  ASSERT_FALSE(address.empty()) << "no loopback address with free ports 5937 and 5938";
  Child lab(folder / "oxlab", {"--address", address, "--data", (home / "lab").string()}, home / "lab.err");
  ASSERT_TRUE(lab.Started());
  ASSERT_TRUE(lab.WaitForLine(std::regex("listening on " + address), Limit())) << lab.Transcript();

  std::vector<std::string> ids;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Child device = Device("device", {"--lab", address, "--once", "--timeout", "60"});
    ASSERT_TRUE(device.Started());
    const std::optional<std::string> id = device.WaitForLine(idLine, Limit());
    ASSERT_TRUE(id) << device.Transcript();
    ids.push_back(*id);
    EXPECT_TRUE(device.WaitForLine(onlineLine, Limit())) << device.Transcript();
    EXPECT_EQ(device.Wait(Limit()), 0) << device.Transcript();
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], ids[1]);

  lab.Signal(SIGTERM);
  EXPECT_EQ(lab.Wait(Limit()), 0) << lab.Transcript();
}

// The status of a GET of the target from 127.0.0.1:port; 0 when none came.
unsigned HttpStatus(unsigned short port, const std::string& target) {
  namespace http = boost::beast::http;
  boost::asio::io_context client;
  boost::asio::ip::tcp::socket socket(client);
  boost::beast::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return 0;
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  http::write(socket, request, ec);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  if (!ec) http::read(socket, buffer, response, ec);
  return ec ? 0 : response.result_int();
}

// Without a lab the device says that it is connecting and when it tries
// again; SIGTERM stops it with status 0 (the program itself ends with 1 when
// its stop takes longer than 5 s), a second signal during the stop with 130.
TEST_F(Programs, DeviceWithoutLabRetriesAndStopsOnASignal) {
  const std::string address = FreeLabAddress();
  ASSERT_FALSE(address.empty()) << "no loopback address with free ports 5937 and 5938";
  const std::regex retryLine{"cannot be reached; trying again in [0-9]+ s, at [0-9]{2}:[0-9]{2}:[0-9]{2}$"};
  const std::regex stateLine{"^(offline|connecting)$"};
  {
    Child device = Device("device", {"--lab", address});
    ASSERT_TRUE(device.Started());
    // The screens page, only with its token.
    const std::optional<std::string> screens =
        device.WaitForLine(std::regex("^Screens: http://127\\.0\\.0\\.1:[0-9]+/\\?t=[0-9a-f]{32}$"), Limit());
    ASSERT_TRUE(screens) << device.Transcript();
    const unsigned short port = static_cast<unsigned short>(std::stoi(screens->substr(screens->rfind(':') + 1)));
    const std::string target = screens->substr(screens->find('/', std::string("Screens: http://").size()));
    EXPECT_EQ(HttpStatus(port, target), 200u);
    EXPECT_EQ(HttpStatus(port, "/"), 403u);
    EXPECT_TRUE(device.WaitForLine(stateLine, Limit())) << device.Transcript();
    EXPECT_TRUE(device.WaitForLine(retryLine, Limit())) << device.Transcript();
    device.Signal(SIGTERM);
    EXPECT_EQ(device.Wait(Limit()), 0) << device.Transcript();
  }
  {
    Child device = Device("interrupted", {"--lab", address, "--no-screens"});
    ASSERT_TRUE(device.Started());
    EXPECT_TRUE(device.WaitForLine(retryLine, Limit())) << device.Transcript();
    // Two different signals: both stay pending, so the second one always
    // finds the stop under way.
    device.Signal(SIGINT);
    device.Signal(SIGTERM);
    EXPECT_EQ(device.Wait(Limit()), 130) << device.Transcript();
    EXPECT_EQ(device.Transcript().find("Screens:"), std::string::npos) << device.Transcript();
  }
}

TEST_F(Programs, BadOptionGetsOneLineAndStatus2) {
  Child device = Device("device", {"--bogus"});
  ASSERT_TRUE(device.Started());
  EXPECT_FALSE(device.ReadLine(Limit()));
  EXPECT_EQ(device.Wait(Limit()), 2);
  const std::vector<std::string> errors = device.ErrorLines();
  ASSERT_EQ(errors.size(), 1u) << device.Transcript();
  EXPECT_NE(errors[0].find("--bogus"), std::string::npos);
}

}  // namespace

}  // namespace oxtest::programs_test
