#include "util/throw_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <backward.hpp>
#include <cstdlib>
#include <string_view>
#include <typeinfo>

#include "util/utf8.h"

// AddressSanitizer keeps its own hook on the throw, which this one would hide from it.
#if defined(__SANITIZE_ADDRESS__)
#define QORVALE_THROW_SITES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QORVALE_THROW_SITES 0
#endif
#endif
#ifndef QORVALE_THROW_SITES
#define QORVALE_THROW_SITES 1
#endif

namespace util {

namespace {

struct Recorded {
  int scopes = 0;                // ThrowSites alive on this thread
  bool taking = false;           // a stack is being taken: a throw meanwhile is not recorded
  const void* thrown = nullptr;  // the object of the last throw recorded
  backward::StackTrace stack;
};

Recorded& recorded() {
  thread_local Recorded r;
  return r;
}

// The frames of a stack a failure's trace shows at most, counting the throw's own.
constexpr std::size_t MAX_FRAMES = 64;
// A frame's line in the trace: function names of templates run long.
constexpr std::size_t MAX_FRAME_CHARS = 300;

}  // namespace

ThrowSites::ThrowSites() { ++recorded().scopes; }

ThrowSites::~ThrowSites() {
  Recorded& r = recorded();
  if (--r.scopes == 0) {
    r.thrown = nullptr;
    r.stack = backward::StackTrace();
  }
}

std::vector<std::string> ThrowSites::trace_of(const std::exception& failure, std::size_t max_lines) {
  const Recorded& r = recorded();
  // The most derived object is the one that was thrown.
  if (r.thrown == nullptr || r.thrown != dynamic_cast<const void*>(&failure)) return {};
  backward::TraceResolver resolver;
  backward::StackTrace stack = r.stack;
  resolver.load_stacktrace(stack);
  std::vector<backward::ResolvedTrace> frames;
  for (std::size_t i = 0; i < stack.size(); ++i) frames.push_back(resolver.resolve(stack[i]));
  // The first frames are the recording's own, up to the throw itself.
  std::size_t first = 0;
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (frames[i].object_function == "__cxa_throw") first = i + 1;
  std::vector<std::string> lines;
  auto add = [&](const std::string& function, const std::string& file, unsigned line) {
    if (lines.size() >= max_lines) return;
    const std::string name = function.empty() ? std::string("??") : function;
    lines.push_back(
        echo(file.empty() ? fmt::format("at {}", name) : fmt::format("at {} ({}:{})", name, file, line),
             MAX_FRAME_CHARS));
  };
  for (std::size_t i = first; i < frames.size(); ++i) {
    // A frame with calls inlined into it holds them innermost first, each named by the
    // function called and placed at its call in the caller; the place in the innermost is
    // the frame's own.
    const backward::ResolvedTrace& f = frames[i];
    const std::string* file = &f.source.filename;
    unsigned line = f.source.line;
    for (const auto& call : f.inliners) {
      add(call.function, *file, line);
      file = &call.filename;
      line = call.line;
    }
    add(f.source.function.empty() ? f.object_function : f.source.function, *file, line);
  }
  return lines;
}

bool ThrowSites::available() { return QORVALE_THROW_SITES != 0; }

}  // namespace util

#if QORVALE_THROW_SITES

// Every throw of the process passes here on its way to the runtime's: on a thread keeping a
// ThrowSites, its stack is taken first.
namespace __cxxabiv1 {

extern "C" [[noreturn]] void __cxa_throw(void* thrown, std::type_info* type, void (*destroy)(void*)) {
  using Throw = void (*)(void*, std::type_info*, void (*)(void*));
  static const auto real = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  if (!real) std::abort();
  util::Recorded& r = util::recorded();
  if (r.scopes > 0 && !r.taking) {
    r.taking = true;
    try {
      r.stack.load_here(util::MAX_FRAMES);
      r.thrown = thrown;
    } catch (...) {
      r.thrown = nullptr;
    }
    r.taking = false;
  }
  real(thrown, type, destroy);
  __builtin_unreachable();
}

}  // namespace __cxxabiv1

#endif
