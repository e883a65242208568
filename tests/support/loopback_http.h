#pragma once
// A bare HTTP/1.0-style client over a loopback socket: the request goes out byte for byte as
// written (so tests can send what no library would), and the answer is read until the server
// closes the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qorvale::testing {

struct HttpAnswer {
  int code = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// A connected socket to 127.0.0.1:port, closed when dropped.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(int port) : _fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (_fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(_fd);
      throw std::runtime_error("connect failed");
    }
  }
  ~LoopbackSocket() { close(); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  void send_all(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::size_t>(n);
    }
  }
  std::string read_all() {
    std::string out;
    char buf[65536];
    while (true) {
      const ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  void close() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
  }
  // A read that waits longer than this returns what came so far, so that a server that never
  // answers fails the test instead of hanging it.
  void set_read_timeout(std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  // Tells the server that nothing more will be sent.
  void finish_sending() { ::shutdown(_fd, SHUT_WR); }
  // Keeps what the system takes in for this socket before it is read near `bytes`, so that a
  // client that does not read holds the rest of an answer back in the server.
  void set_receive_buffer(int bytes) { ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }
  // Reads until `marker` has come (or the connection ends, or the read timeout passes).
  std::string read_until(const std::string& marker) {
    std::string out;
    char c;
    while (out.find(marker) == std::string::npos && ::recv(_fd, &c, 1, 0) == 1) out += c;
    return out;
  }
  // Sends without waiting; false when the server has closed the connection.
  bool try_send(const std::string& bytes) {
    return ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0 || errno == EAGAIN;
  }
  // What has arrived, without waiting; `ended` when the server has closed its side.
  std::string read_ready(bool& ended) {
    std::string out;
    char buf[65536];
    ended = false;
    while (true) {
      const ssize_t n = ::recv(_fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      return out;
    }
  }

 private:
  int _fd;
};

inline HttpAnswer parse_answer(const std::string& raw) {
  HttpAnswer a;
  const auto head_end = raw.find("\r\n\r\n");
  if (raw.compare(0, 5, "HTTP/") != 0 || head_end == std::string::npos)
    throw std::runtime_error("not an HTTP answer: " + raw.substr(0, 80));
  a.code = std::stoi(raw.substr(raw.find(' ') + 1, 3));
  std::size_t at = raw.find("\r\n") + 2;
  while (at < head_end) {
    const auto eol = raw.find("\r\n", at);
    const std::string line = raw.substr(at, eol - at);
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    at = eol + 2;
  }
  a.body = raw.substr(head_end + 4);
  return a;
}

// One request with a body; `headers` are extra lines ("Name: value"). Host is sent unless a
// header line names it, or `host` is empty.
inline HttpAnswer http_request(int port, const std::string& method, const std::string& target,
                               const std::string& body = {}, std::vector<std::string> headers = {},
                               const std::string& host = "default") {
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  bool has_host = false, has_type = false;
  for (const auto& h : headers) {
    has_host |= h.rfind("Host:", 0) == 0;
    has_type |= h.rfind("Content-Type:", 0) == 0;
  }
  if (!has_host && !host.empty())
    req += "Host: " + (host == "default" ? "127.0.0.1:" + std::to_string(port) : host) + "\r\n";
  if (method == "POST" && !has_type) req += "Content-Type: application/json\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  if (method == "POST" || !body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  LoopbackSocket s(port);
  s.set_read_timeout(std::chrono::seconds(60));
  s.send_all(req);
  return parse_answer(s.read_all());
}

// Sends `bytes` as they are and reads the answer until the server closes the connection or
// `timeout` passes without a byte.
inline HttpAnswer raw_request(int port, const std::string& bytes,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  LoopbackSocket s(port);
  s.set_read_timeout(timeout);
  s.send_all(bytes);
  return parse_answer(s.read_all());
}

}  // namespace qorvale::testing
