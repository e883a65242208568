#pragma once
// A small HTTP server on 127.0.0.1 for one request per connection, made to stay up under
// hostile local clients. A few serving threads read and write the connections without
// blocking, each those it accepted; they give each request a deadline for its whole head and
// body and bound what they keep of them, answer at once what needs no worker, and hand only
// complete requests to a fixed set of workers. A client that trickles, lies or stops reading
// costs its own connection only, and stopping never waits on one.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game/world/config_api.h"

namespace qorvale::http {

struct Request {
  std::string method, target, version;
  // The host and port of an absolute-form target ("http://127.0.0.1:8000/state"), lower-case;
  // empty for the usual origin-form one ("/state").
  std::string authority;
  std::string path;                                          // before '?', percent-decoded
  std::vector<std::pair<std::string, std::string>> query;    // decoded, '+' a blank, in order
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, values trimmed
  std::string body;  // empty until the whole body has arrived, and always for GET

  // The values of every header named `name`, any case, in arrival order.
  std::vector<std::string_view> header_values(std::string_view name) const;
  // The request line as sent, for logs.
  std::string line() const;
};

struct Answer {
  int code = 200;
  std::string body;  // JSON text
};

// A request the server refused itself, before a handler saw it.
struct Refusal {
  int code = 400;
  bool bad_body = false;  // the body could not be taken
  std::string message;
};

// What one server allows; the live Build API's by default.
struct Limits {
  std::size_t loops = API_SERVING_THREADS;
  std::size_t workers = API_WORKERS;
  std::size_t queue = API_ACCEPT_QUEUE;
  std::size_t connections = API_MAX_CONNECTIONS;
  std::size_t head_bytes = API_MAX_HEAD_BYTES;
  std::size_t headers = API_MAX_HEADERS;
  std::uint64_t body_bytes = MAX_BODY;
  // Bodies being read, by their declared length, and answers not yet taken by their clients.
  std::uint64_t buffered_bytes = API_MAX_BUFFERED;
  std::chrono::milliseconds request_deadline = API_REQUEST_DEADLINE;
  std::chrono::milliseconds answer_deadline = API_ANSWER_DEADLINE;
  // After an answer, what the client still sends is read and dropped for this long, so that
  // closing does not reset a connection before its answer is read; a refusal's answer gets
  // this long to be written.
  std::chrono::milliseconds linger{1'000};
  // When stopping, answers still being written get this long once no handler runs.
  std::chrono::milliseconds stop_grace{2'000};
};

struct Hooks {
  // Called first on each serving thread with `loop_name` and on each worker with
  // `worker_name`.
  std::function<void(const std::string& thread_name)> bind_thread;
  std::string loop_name = "http", worker_name = "http_worker";
  // Called once in the constructor with the port bound, before any request is read.
  std::function<void(int port)> bound;
  // On the serving thread, with the head only: an answer here is sent at once and the body
  // is never read.
  std::function<std::optional<Answer>(const Request&)> screen;
  // On the serving thread, with the whole request: an answer here is sent at once and no
  // worker sees the request. For what needs neither the disk nor a wait on another thread.
  std::function<std::optional<Answer>(const Request&)> quick;
  // On a worker, with the whole request.
  std::function<Answer(const Request&)> handle;
  // On the serving thread: the JSON answer to a refusal.
  std::function<Answer(const Refusal&)> refuse;
  // On the serving thread, for each answer about to be written; may be empty.
  std::function<void(const std::string& request_line, int code)> answered;
};

class Server {
 public:
  // Binds 127.0.0.1:`port` (0 lets the system choose) and starts serving; returns once the
  // serving thread and every worker run. Throws std::runtime_error naming the reason when
  // the port cannot be bound.
  Server(int port, Limits limits, Hooks hooks);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  // Closes the listening socket and every connection still being read, answers requests
  // that wait for a worker with a 503 refusal, lets running handlers finish, gives their
  // answers `stop_grace` and joins every thread. Harmless twice; never throws.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// Percent-decoding of a target's part; `plus_blank` reads '+' as a blank (query text).
std::string percent_decode(std::string_view text, bool plus_blank);

// The reason phrase of a status code.
std::string_view reason_phrase(int code);

// Reads a request head (everything before the empty line, without it) into `out`; a refusal
// when it is not one. The body is left out. An absolute-form target is read as its path and
// query, its host and port kept in `authority`; an HTTP/1.1 request must name its Host.
std::optional<Refusal> parse_head(std::string_view head, const Limits& limits, Request& out);

}  // namespace qorvale::http
