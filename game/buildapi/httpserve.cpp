#include "game/buildapi/httpserve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "util/console.h"
#include "util/utf8.h"

namespace qorvale::http {

namespace {

using Clock = std::chrono::steady_clock;

// The characters of a method or a header name.
bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  const auto a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view WANT_LINE = "want 'METHOD /path HTTP/1.1'";

Refusal refusal(int code, std::string message, bool bad_body = false) {
  return Refusal{code, bad_body, std::move(message)};
}

// The body's length as the head declares it; a refusal when it cannot be taken.
std::optional<Refusal> body_length(const Request& req, const Limits& limits, std::uint64_t& length) {
  length = 0;
  if (req.method != "POST") return std::nullopt;  // a GET's body is never read
  if (!req.header_values("Transfer-Encoding").empty())
    return refusal(400, "bad body: Transfer-Encoding is not read; send the body with Content-Length", true);
  const auto given = req.header_values("Content-Length");
  if (given.size() > 1) return refusal(400, "bad body: Content-Length is given more than once", true);
  if (given.empty() || given[0].empty()) return std::nullopt;
  const std::string_view text = given[0];
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return refusal(400, fmt::format("bad body: Content-Length '{}' is not a whole number", util::echo(text)),
                   true);
  const std::string_view digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
  if (digits.size() > 18) return refusal(400, "bad body: body too large", true);
  for (char c : digits) length = length * 10 + static_cast<std::uint64_t>(c - '0');
  if (length > limits.body_bytes) return refusal(400, "bad body: body too large", true);
  return std::nullopt;
}

std::string wire(const Answer& a) {
  return fmt::format(
             "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: "
             "close\r\n\r\n",
             a.code, reason_phrase(a.code), a.body.size()) +
         a.body;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::vector<std::string_view> Request::header_values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : headers)
    if (same_name(n, name)) out.emplace_back(v);
  return out;
}

std::string Request::line() const { return method + " " + target + " " + version; }

std::string percent_decode(std::string_view text, bool plus_blank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += plus_blank && c == '+' ? ' ' : c;
  }
  return out;
}

std::string_view reason_phrase(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 415:
      return "Unsupported Media Type";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::optional<Refusal> parse_head(std::string_view head, const Limits& limits, Request& out) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < head.size();) {
    std::size_t eol = head.find('\n', at);
    if (eol == std::string_view::npos) eol = head.size();
    std::string_view line = head.substr(at, eol - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = eol + 1;
  }
  if (lines.empty() || lines[0].empty())
    return refusal(400, fmt::format("empty request line: {}", WANT_LINE));
  if (lines.size() - 1 > limits.headers)
    return refusal(431, fmt::format("more than {} header lines", limits.headers));

  const std::string_view first = lines[0];
  const auto sp1 = first.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || first.find(' ', sp2 + 1) != std::string_view::npos)
    return refusal(400, fmt::format("bad request line: {}", WANT_LINE));
  const std::string_view method = first.substr(0, sp1), target = first.substr(sp1 + 1, sp2 - sp1 - 1),
                         version = first.substr(sp2 + 1);
  // The absolute form ("http://host:port/path"), which every HTTP/1.1 server must take, names
  // the same resource as its path and query would.
  std::string_view origin = target, authority;
  constexpr std::string_view SCHEME = "http://";
  const bool absolute = target.size() >= SCHEME.size() && same_name(target.substr(0, SCHEME.size()), SCHEME);
  if (absolute) {
    const std::string_view rest = target.substr(SCHEME.size());
    const std::size_t end = std::min(rest.find_first_of("/?"), rest.size());
    authority = rest.substr(0, end);
    origin = rest.substr(end);
  }
  const bool target_ok =
      (absolute ? !authority.empty() : !origin.empty() && origin[0] == '/') &&
      std::all_of(target.begin(), target.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
      });
  if (!is_token(method) || method.size() > 32 || !target_ok ||
      (version != "HTTP/1.1" && version != "HTTP/1.0"))
    return refusal(400, fmt::format("bad request line: {}", WANT_LINE));
  out.method = std::string(method);
  out.target = std::string(target);
  out.version = std::string(version);
  out.authority.clear();
  for (const char c : authority) out.authority += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  if (method != "GET" && method != "POST")
    return refusal(501, fmt::format("method {} is not implemented", method));

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
      return refusal(400, "bad header line: want 'Name: value'");
    out.headers.emplace_back(std::string(line.substr(0, colon)),
                             std::string(trim_blanks(line.substr(colon + 1))));
  }

  // HTTP/1.1 makes Host mandatory; an HTTP/1.0 client may leave it out.
  if (version == "HTTP/1.1" && out.header_values("Host").empty())
    return refusal(400, "an HTTP/1.1 request must name its Host");

  const auto q = origin.find('?');
  out.path = percent_decode(origin.substr(0, q), false);
  if (out.path.empty()) out.path = "/";  // "http://host:port" alone names the root
  if (q != std::string_view::npos) {
    const std::string_view text = origin.substr(q + 1);
    for (std::size_t at = 0; at <= text.size();) {
      std::size_t amp = text.find('&', at);
      if (amp == std::string_view::npos) amp = text.size();
      const std::string_view pair = text.substr(at, amp - at);
      if (!pair.empty()) {
        const auto eq = pair.find('=');
        out.query.emplace_back(
            percent_decode(pair.substr(0, eq), true),
            eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true));
      }
      at = amp + 1;
    }
  }
  return std::nullopt;
}

struct Server::Impl {
  enum class State { head, body, queued, writing, linger };

  struct Conn {
    int fd = -1;
    State state = State::head;
    Clock::time_point deadline;
    std::string in;  // the head as it arrives, then the body
    std::size_t scanned = 0, line_start = 0, lines = 0;
    Request req;
    std::string line;  // the request line as sent, or what came of it, for the log
    // The request came whole with nothing after it: once answered, nothing is left unread
    // that closing could reset the connection over.
    bool read_whole = false;
    std::uint64_t length = 0;
    // What it holds of the buffer budget: its body's declared length while that is read,
    // then its answer until the client has taken all of it.
    std::uint64_t held = 0;
    std::string out;
    std::size_t sent = 0;
    std::uint32_t watched = 0;  // the events its loop waits for on it; 0 when none
    bool counted = false;       // counted among the open connections
  };

  struct Job {
    std::size_t loop;
    std::uint64_t id;
    Request req;
  };

  // One serving thread and the connections it accepted: it reads, answers and closes them,
  // and no other thread touches them. The threads share the listening socket, each woken for
  // a new connection only when it waits.
  struct Loop {
    static constexpr std::uint64_t LISTEN_KEY = 0, WAKE_KEY = ~std::uint64_t{0};

    Impl& s;
    std::size_t index;
    int ep = -1, wake_fd = -1;
    std::map<std::uint64_t, Conn> conns;
    std::uint64_t next_id = 1;
    bool listening = false;
    Clock::time_point accept_paused_until{};
    bool stopping = false;
    std::optional<Clock::time_point> grace_end;
    std::mutex done_lock;
    std::vector<std::pair<std::uint64_t, Answer>> done;
    std::thread thread;

    Loop(Impl& server, std::size_t i) : s(server), index(i) {
      ep = ::epoll_create1(EPOLL_CLOEXEC);
      wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      if (ep < 0 || wake_fd < 0) throw std::runtime_error(std::strerror(errno));
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = WAKE_KEY;
      if (::epoll_ctl(ep, EPOLL_CTL_ADD, wake_fd, &ev) != 0) throw std::runtime_error(std::strerror(errno));
    }
    ~Loop() {
      close_fd(ep);
      close_fd(wake_fd);
    }

    void wake() {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);  // a full count wakes anyway
    }

    // --- the events waited for ---
    void watch_listener(bool on) {
      if (on == listening || s.listen_fd < 0) return;
      epoll_event ev{};
      // One waiting loop is woken for a connection, not all of them.
      ev.events = EPOLLIN | EPOLLEXCLUSIVE;
      ev.data.u64 = LISTEN_KEY;
      ::epoll_ctl(ep, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, s.listen_fd, &ev);
      listening = on;
    }

    // Brings what is waited for on a connection in line with its state.
    void sync(std::uint64_t id, Conn& c) {
      if (c.fd < 0) {
        c.watched = 0;  // closing took it out
        return;
      }
      const std::uint32_t want = c.state == State::queued    ? 0u
                                 : c.state == State::writing ? static_cast<std::uint32_t>(EPOLLOUT)
                                                             : static_cast<std::uint32_t>(EPOLLIN);
      if (want == c.watched) return;
      epoll_event ev{};
      ev.events = want;
      ev.data.u64 = id;
      ::epoll_ctl(ep, c.watched == 0 ? EPOLL_CTL_ADD : want == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD, c.fd, &ev);
      c.watched = want;
    }

    // After something was done with connection `id`, which may have ended it.
    void settle(std::uint64_t id) {
      const auto it = conns.find(id);
      if (it != conns.end()) sync(id, it->second);
    }

    // A connection answered and no longer read counts no more among the open ones; the
    // count drops before the client can see its answer end, so that it may connect again
    // at once.
    void to_linger(Conn& c) {
      c.state = State::linger;
      if (c.counted) --s.open_count;
      c.counted = false;
    }

    // Closes a connection and gives back all it held; its entry goes at the next look.
    void drop(Conn& c) {
      if (c.fd < 0) return;
      s.release(c);
      if (c.counted) --s.open_count;
      c.counted = false;
      --s.all_count;
      close_fd(c.fd);
    }

    void close_conn(std::uint64_t id) {
      auto it = conns.find(id);
      if (it == conns.end()) return;
      drop(it->second);
      conns.erase(it);
    }

    // --- answers ---
    void start_answer(Conn& c, const Answer& a, Clock::time_point now, std::chrono::milliseconds within) {
      s.release(c);
      c.in.clear();
      c.in.shrink_to_fit();
      c.req.body.clear();
      c.req.body.shrink_to_fit();
      if (s.hooks.answered) {
        try {
          s.hooks.answered(util::echo(c.line), a.code);
        } catch (...) {
        }
      }
      c.out = wire(a);
      s.hold(c, c.out.size());
      c.sent = 0;
      c.state = State::writing;
      c.deadline = now + within;
      write_some(c, now);
    }

    void refuse(Conn& c, const Refusal& r, Clock::time_point now) {
      start_answer(c, s.refusal_answer(r), now, s.limits.linger);
    }

    void write_some(Conn& c, Clock::time_point now) {
      while (c.sent < c.out.size()) {
        const ssize_t n =
            ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          c.sent += static_cast<std::size_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        c.deadline = now;  // the client is gone: closed at the next look
        to_linger(c);
        return;
      }
      c.out.clear();
      c.out.shrink_to_fit();
      s.release(c);
      to_linger(c);
      // A request read whole leaves nothing unread to reset the connection over, so it is
      // closed at once, which ends the answer as a shutdown would; a refused one is drained a
      // while first, since its client may still be sending. Stopping answers only requests
      // read whole.
      if (stopping || c.read_whole) {
        drop(c);
        c.deadline = now;
        return;
      }
      ::shutdown(c.fd, SHUT_WR);
      c.deadline = now + s.limits.linger;
    }

    // --- requests ---
    // A complete request: answered here when the server can at once, else to a worker, or
    // refused when they have too much waiting.
    void complete(std::uint64_t id, Conn& c, Clock::time_point now) {
      c.read_whole = c.in.size() == c.length;
      c.req.body = std::move(c.in);
      c.in.clear();
      if (c.req.body.size() > c.length) c.req.body.resize(static_cast<std::size_t>(c.length));
      if (s.hooks.quick) {
        std::optional<Answer> at_once;
        try {
          at_once = s.hooks.quick(c.req);
        } catch (...) {
          at_once = s.refusal_answer(refusal(500, "the request could not be handled"));
        }
        if (at_once) return start_answer(c, *at_once, now, s.limits.answer_deadline);
      }
      {
        std::lock_guard lock(s.jobs_lock);
        if (s.jobs.size() < s.limits.queue) {
          s.jobs.push_back(Job{index, id, std::move(c.req)});
          c.req = Request{};
          c.state = State::queued;
        }
      }
      if (c.state == State::queued) {
        s.jobs_cv.notify_one();
        return;
      }
      refuse(c, refusal(503, "server busy"), now);
    }

    void head_done(std::uint64_t id, Conn& c, std::size_t head_end, std::size_t body_start,
                   Clock::time_point now) {
      const std::string_view head(c.in.data(), head_end);
      c.line = head.substr(0, std::min(head.find_first_of("\r\n"), head.size()));
      if (auto bad = parse_head(head, s.limits, c.req)) return refuse(c, *bad, now);
      std::optional<Answer> early;
      try {
        if (s.hooks.screen) early = s.hooks.screen(c.req);
      } catch (...) {
        early = s.refusal_answer(refusal(500, "the request could not be screened"));
      }
      if (early) return start_answer(c, *early, now, s.limits.linger);
      if (auto bad = body_length(c.req, s.limits, c.length)) return refuse(c, *bad, now);
      c.in.erase(0, body_start);
      // Past the budget, with bodies or with answers that their clients leave unread, every
      // new request is refused until some of it is given back.
      if (!s.try_hold(c, c.length)) return refuse(c, refusal(503, "server busy"), now);
      if (c.length > 0) {
        bool expects = false;
        for (std::string_view v : c.req.header_values("Expect")) expects |= same_name(v, "100-continue");
        if (expects && c.in.size() < c.length) {
          const std::string_view go = "HTTP/1.1 100 Continue\r\n\r\n";
          [[maybe_unused]] const ssize_t n = ::send(c.fd, go.data(), go.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
      }
      if (c.in.size() >= c.length) return complete(id, c, now);
      c.state = State::body;
    }

    // Looks through the bytes that came since the last look for the empty line ending the head.
    void scan_head(std::uint64_t id, Conn& c, Clock::time_point now) {
      for (; c.scanned < c.in.size(); ++c.scanned) {
        if (c.scanned >= s.limits.head_bytes)
          return refuse(
              c, refusal(431, fmt::format("the request head is over {} bytes", s.limits.head_bytes)), now);
        if (c.in[c.scanned] != '\n') continue;
        const std::size_t len = c.scanned - c.line_start;
        if (len == 0 || (len == 1 && c.in[c.line_start] == '\r')) {
          head_done(id, c, c.line_start, c.scanned + 1, now);
          return;
        }
        c.line_start = c.scanned + 1;
        if (++c.lines > s.limits.headers + 1)
          return refuse(c, refusal(431, fmt::format("more than {} header lines", s.limits.headers)), now);
      }
    }

    void read_some(std::uint64_t id, Conn& c, Clock::time_point now) {
      char buf[16384];
      // A fair share per turn, so one fast sender cannot starve the others.
      for (int turn = 0;
           turn < 16 && (c.state == State::head || c.state == State::body || c.state == State::linger);
           ++turn) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
          if (c.state == State::linger || n < 0 || c.in.empty()) return close_conn(id);
          // The client has finished sending before its request did: it may still read.
          return refuse(c,
                        c.state == State::head
                            ? refusal(400, "the request ended before its head did")
                            : refusal(400, "bad body: the body ended before its Content-Length", true),
                        now);
        }
        if (c.state == State::linger) continue;
        c.in.append(buf, static_cast<std::size_t>(n));
        if (c.state == State::head) {
          scan_head(id, c, now);
          // Answered or handed on: whatever the client sends from now on is for the next look.
          if (c.state != State::head && c.state != State::body) return;
        } else if (c.in.size() >= c.length) {
          return complete(id, c, now);
        }
      }
    }

    void accept_all(Clock::time_point now) {
      for (int i = 0; i < 64; ++i) {
        int fd = -1;
        bool over = false, full = false;
        {
          // Taken and counted in one step, so that the bound holds across the loops in the
          // order the connections came.
          std::lock_guard lock(s.accept_lock);
          fd = ::accept4(s.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (fd >= 0) {
            over = s.all_count.load() >= 4 * s.limits.connections;
            full = s.open_count.load() >= s.limits.connections;
            if (!over) {
              ++s.all_count;
              ++s.open_count;
            }
          }
        }
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          // Out of descriptors: the pending connection stays readable, so wait a moment.
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            accept_paused_until = now + std::chrono::milliseconds(100);
            watch_listener(false);
          }
          return;
        }
        if (over) {
          ::close(fd);
          continue;
        }
        const std::uint64_t id = next_id++;
        Conn& c = conns[id];
        c.fd = fd;
        c.counted = true;
        c.deadline = now + s.limits.request_deadline;
        if (full) {
          refuse(c, refusal(503, "server busy"), now);
        } else {
          // A client sends its request as soon as it is connected: it is often here already.
          read_some(id, c, now);
        }
        settle(id);
      }
    }

    void take_done(Clock::time_point now) {
      std::vector<std::pair<std::uint64_t, Answer>> finished;
      {
        std::lock_guard lock(done_lock);
        finished.swap(done);
      }
      for (auto& [id, answer] : finished) {
        const auto it = conns.find(id);
        if (it == conns.end()) continue;
        start_answer(it->second, answer, now, s.limits.answer_deadline);
        settle(id);
      }
    }

    void expire(Clock::time_point now) {
      std::vector<std::uint64_t> gone;
      for (auto& [id, c] : conns) {
        if (c.state == State::queued || now < c.deadline) continue;
        if (c.state == State::head || c.state == State::body) {
          refuse(c,
                 refusal(408, fmt::format("the whole request must arrive within {} ms of connecting",
                                          s.limits.request_deadline.count())),
                 now);
          if (c.state == State::linger && c.deadline <= now) gone.push_back(id);
          sync(id, c);
        } else {
          gone.push_back(id);
        }
      }
      for (std::uint64_t id : gone) close_conn(id);
    }

    void begin_stop(Clock::time_point now) {
      stopping = true;
      watch_listener(false);
      std::vector<std::uint64_t> gone;
      for (auto& [id, c] : conns)
        if (c.state == State::head || c.state == State::body || c.state == State::linger) gone.push_back(id);
      for (std::uint64_t id : gone) close_conn(id);
      // This loop's requests that no worker has taken yet.
      std::vector<Job> waiting;
      {
        std::lock_guard lock(s.jobs_lock);
        for (auto it = s.jobs.begin(); it != s.jobs.end();) {
          if (it->loop != index) {
            ++it;
            continue;
          }
          waiting.push_back(std::move(*it));
          it = s.jobs.erase(it);
        }
      }
      for (const Job& job : waiting) {
        const auto it = conns.find(job.id);
        if (it == conns.end()) continue;
        refuse(it->second, refusal(503, "server stopping"), now);
        sync(job.id, it->second);
      }
    }

    // One turn of the loop; false once a stop has finished.
    bool turn() {
      Clock::time_point now = Clock::now();
      if (s.stop_asked.load() && !stopping) begin_stop(now);
      take_done(now);
      expire(now);
      if (stopping) {
        const bool running = std::any_of(conns.begin(), conns.end(),
                                         [](const auto& e) { return e.second.state == State::queued; });
        if (!running && !grace_end) grace_end = now + s.limits.stop_grace;
        if (!running && (conns.empty() || now >= *grace_end)) return false;
      } else if (!listening && now >= accept_paused_until) {
        watch_listener(true);
      }

      Clock::time_point next = now + std::chrono::seconds(1);
      if (!listening && !stopping) next = std::min(next, accept_paused_until);
      if (grace_end) next = std::min(next, *grace_end);
      for (const auto& [id, c] : conns)
        if (c.state != State::queued) next = std::min(next, c.deadline);
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
      epoll_event events[64];
      const int ready =
          ::epoll_wait(ep, events, 64, static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000)));
      if (ready <= 0) return true;
      now = Clock::now();
      for (int i = 0; i < ready; ++i) {
        const std::uint64_t key = events[i].data.u64;
        if (key == WAKE_KEY) {
          std::uint64_t count = 0;
          [[maybe_unused]] const ssize_t n = ::read(wake_fd, &count, sizeof count);
          continue;
        }
        if (key == LISTEN_KEY) {
          if (!stopping) accept_all(now);
          continue;
        }
        const auto it = conns.find(key);
        if (it == conns.end()) continue;
        Conn& c = it->second;
        if (c.state == State::writing)
          write_some(c, now);
        else if (c.state != State::queued)
          read_some(key, c, now);
        settle(key);
      }
      return true;
    }

    void run() {
      while (true) {
        try {
          if (!turn()) break;
        } catch (const std::exception& e) {
          util::say(fmt::format("[http] serving loop: {}", e.what()));
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } catch (...) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      watch_listener(false);
      std::vector<std::uint64_t> all;
      for (const auto& [id, c] : conns) all.push_back(id);
      for (std::uint64_t id : all) close_conn(id);
    }
  };

  Limits limits;
  Hooks hooks;
  int listen_fd = -1;
  int port = 0;

  std::atomic<std::uint64_t> buffered{0};
  std::mutex accept_lock;
  std::atomic<std::size_t> open_count{0}, all_count{0};

  std::mutex jobs_lock;
  std::condition_variable jobs_cv;
  std::deque<Job> jobs;
  bool workers_end = false;
  std::vector<std::thread> workers;

  std::vector<std::unique_ptr<Loop>> loops;
  std::mutex start_lock;
  std::condition_variable start_cv;
  std::size_t started = 0;
  std::atomic<bool> stop_asked{false};
  std::mutex stop_lock;
  bool stopped = false;

  ~Impl() { close_fd(listen_fd); }

  // --- the buffer budget, shared by the loops ---
  void hold(Conn& c, std::uint64_t bytes) {
    buffered += bytes;
    c.held += bytes;
  }
  // Holds `bytes` for a new request unless the budget is spent or would be overspent.
  bool try_hold(Conn& c, std::uint64_t bytes) {
    std::uint64_t was = buffered.load();
    do {
      if (was >= limits.buffered_bytes || bytes > limits.buffered_bytes - was) return false;
    } while (!buffered.compare_exchange_weak(was, was + bytes));
    c.held += bytes;
    return true;
  }
  void release(Conn& c) {
    buffered -= c.held;
    c.held = 0;
  }

  Answer refusal_answer(const Refusal& r) {
    try {
      if (hooks.refuse) return hooks.refuse(r);
    } catch (...) {
    }
    return Answer{r.code, R"({"status": "error", "violations": ["the request was refused"]})"};
  }

  // --- workers ---
  void work() {
    while (true) {
      Job job;
      {
        std::unique_lock lock(jobs_lock);
        jobs_cv.wait(lock, [&] { return !jobs.empty() || workers_end; });
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      Answer a;
      try {
        a = hooks.handle(job.req);
      } catch (...) {
        a = refusal_answer(refusal(500, "the request could not be handled"));
      }
      Loop& loop = *loops[job.loop];
      {
        std::lock_guard lock(loop.done_lock);
        loop.done.emplace_back(job.id, std::move(a));
      }
      loop.wake();
    }
  }
};

Server::Server(int port, Limits limits, Hooks hooks) : _impl(std::make_unique<Impl>()) {
  Impl& s = *_impl;
  s.limits = limits;
  s.limits.loops = std::max<std::size_t>(1, s.limits.loops);
  s.hooks = std::move(hooks);
  if (port < 0 || port > 65535) throw std::runtime_error("port out of range");
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.listen_fd < 0) throw std::runtime_error(std::strerror(errno));
  // Only a lingering TIME_WAIT may be reused: SO_REUSEPORT would let a second game bind the
  // same port and take half of its connections.
  const int yes = 1;
  ::setsockopt(s.listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.listen_fd, SOMAXCONN) != 0)
    throw std::runtime_error(std::strerror(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error(std::strerror(errno));
  s.port = ntohs(addr.sin_port);
  if (s.hooks.bound) s.hooks.bound(s.port);
  for (std::size_t i = 0; i < s.limits.loops; ++i) s.loops.push_back(std::make_unique<Impl::Loop>(s, i));

  auto named = [&s](const std::string& name) {
    try {
      if (s.hooks.bind_thread) s.hooks.bind_thread(name);
    } catch (...) {
    }
    {
      std::lock_guard lock(s.start_lock);
      ++s.started;
    }
    s.start_cv.notify_all();
  };
  try {
    for (std::size_t i = 0; i < s.limits.workers; ++i)
      s.workers.emplace_back([&s, named] {
        named(s.hooks.worker_name);
        s.work();
      });
    for (auto& loop : s.loops)
      loop->thread = std::thread([&s, named, l = loop.get()] {
        named(s.hooks.loop_name);
        l->run();
      });
  } catch (...) {
    stop();
    throw;
  }
  std::unique_lock lock(s.start_lock);
  s.start_cv.wait(lock, [&] { return s.started == s.limits.workers + s.limits.loops; });
}

Server::~Server() { stop(); }

int Server::port() const { return _impl->port; }

void Server::stop() {
  Impl& s = *_impl;
  std::lock_guard lock(s.stop_lock);
  if (s.stopped) return;
  s.stopped = true;
  try {
    s.stop_asked.store(true);
    // No connection is taken from now on: the socket stops listening at once, and its number
    // stays ours until every loop is done with it.
    if (s.listen_fd >= 0) ::shutdown(s.listen_fd, SHUT_RDWR);
    for (auto& loop : s.loops) loop->wake();
    for (auto& loop : s.loops)
      if (loop->thread.joinable()) loop->thread.join();
    {
      std::lock_guard jobs(s.jobs_lock);
      s.workers_end = true;
    }
    s.jobs_cv.notify_all();
    for (auto& t : s.workers)
      if (t.joinable()) t.join();
    close_fd(s.listen_fd);
  } catch (...) {
    // Stopping is the last thing done with the server; nothing here may end the process.
  }
}

}  // namespace qorvale::http
