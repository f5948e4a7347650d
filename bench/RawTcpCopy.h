#pragma once
// The yardstick of the file benchmarks: a raw loopback TCP copy of a file,
// read in 1 MiB blocks, sent, received into 1 MiB blocks and written (like
// the transfers it is set beside, which write what they receive); with an
// empty target what is received is not written anywhere (the line alone).
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace oxbench {

// True when every byte arrived.
inline bool RawTcpCopy(const std::filesystem::path& source, const std::filesystem::path& target, std::uint64_t size) {
  constexpr std::size_t kBlock = 1u << 20;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return false;
  }
  std::uint64_t received = 0;
  std::thread receiver([&] {
    const int connection = ::accept(listener, nullptr, nullptr);
    const int out = target.empty() ? -1 : ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> block(kBlock);
    for (;;) {
      const ssize_t n = ::recv(connection, block.data(), block.size(), 0);
      if (n <= 0) break;
      if (!target.empty() && ::write(out, block.data(), static_cast<std::size_t>(n)) != n) break;
      received += static_cast<std::uint64_t>(n);
    }
    if (out >= 0) ::close(out);
    ::close(connection);
  });
  const int sender = ::socket(AF_INET, SOCK_STREAM, 0);
  bool sent = ::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> block(kBlock);
  while (sent) {
    const ssize_t n = ::read(in, block.data(), block.size());
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t m = ::send(sender, block.data() + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
      if (m <= 0) {
        sent = false;
        break;
      }
      done += m;
    }
  }
  ::close(in);
  ::close(sender);
  receiver.join();
  ::close(listener);
  return received == size;
}

}  // namespace oxbench
