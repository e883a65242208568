// The loopback capture's Linux source: PulseAudio's monitor of the default sink, at the sink's
// rate and channels, as 32-bit floats, on a main loop that the capture thread drives itself.
#ifdef __linux__

#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>

#include "game/film/loopback.h"

namespace qorvale {

namespace {

constexpr double CONNECT_LIMIT_S = 3.0;

[[noreturn]] void fail(const std::string& what, pa_context* ctx) {
  const int code = ctx ? pa_context_errno(ctx) : PA_ERR_UNKNOWN;
  throw CaptureFailure("PulseError", what + ": " + pa_strerror(code));
}

class PulseMix : public MixSource {
 public:
  PulseMix() {
    _loop = pa_mainloop_new();
    if (!_loop) throw CaptureFailure("PulseError", "no main loop");
    _ctx = pa_context_new(pa_mainloop_get_api(_loop), "Qorvale");
    if (!_ctx) throw CaptureFailure("PulseError", "no context");
    // Never start a sound server of our own: without one the take is saved without sound.
    if (pa_context_connect(_ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) fail("connect", _ctx);
    run_until([this] {
      const pa_context_state_t st = pa_context_get_state(_ctx);
      if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) fail("connect", _ctx);
      return st == PA_CONTEXT_READY;
    });
    pa_operation* op = pa_context_get_sink_info_by_name(
        _ctx, "@DEFAULT_SINK@",
        [](pa_context*, const pa_sink_info* info, int eol, void* self) {
          auto* me = static_cast<PulseMix*>(self);
          if (eol) {
            me->_info_done = true;
            return;
          }
          me->_spec = info->sample_spec;
          me->_map = info->channel_map;
        },
        this);
    if (!op) fail("sink info", _ctx);
    pa_operation_unref(op);
    run_until([this] { return _info_done; });
    if (_spec.rate == 0 || _spec.channels == 0) throw CaptureFailure("PulseError", "no default sink");
    _format.rate = static_cast<int>(_spec.rate);
    _format.channels = _spec.channels;
    _format.block_align = 4 * _spec.channels;
    _format.kind = SampleKind::f32;
  }

  ~PulseMix() override {
    if (_stream) {
      pa_stream_disconnect(_stream);
      pa_stream_unref(_stream);
    }
    if (_ctx) {
      pa_context_disconnect(_ctx);
      pa_context_unref(_ctx);
    }
    if (_loop) pa_mainloop_free(_loop);
  }

  MixFormat format() const override { return _format; }

  void start() override {
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = _spec.rate;
    spec.channels = _spec.channels;
    _stream = pa_stream_new(_ctx, "Qorvale loopback", &spec, &_map);
    if (!_stream) fail("stream", _ctx);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // Fragments of one poll, so each pass finds fresh packets.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(LOOPBACK_POLL_MS * 1000, &spec));
    if (pa_stream_connect_record(_stream, "@DEFAULT_MONITOR@", &attr, PA_STREAM_ADJUST_LATENCY) < 0)
      fail("record", _ctx);
    run_until([this] {
      const pa_stream_state_t st = pa_stream_get_state(_stream);
      if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) fail("record", _ctx);
      return st == PA_STREAM_READY;
    });
  }

  // The monitor carries the sink's software volume already (measured with a null sink).
  std::optional<double> volume() override { return std::nullopt; }

  void drain(const std::function<void(const MixPacket&)>& take) override {
    while (pa_mainloop_iterate(_loop, 0, nullptr) > 0) {
    }
    if (pa_context_get_state(_ctx) != PA_CONTEXT_READY || pa_stream_get_state(_stream) != PA_STREAM_READY)
      fail("stream lost", _ctx);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(_stream, &data, &bytes) < 0) fail("read", _ctx);
      if (bytes == 0) break;
      MixPacket p;
      p.frames = bytes / static_cast<std::size_t>(_format.block_align);
      if (data)
        p.data = {static_cast<const std::uint8_t*>(data), bytes};
      else
        p.silent = true;  // a hole in the stream's timeline
      take(p);
      pa_stream_drop(_stream);
    }
  }

  bool follows_wall_clock() const override { return true; }

 private:
  template <class Done>
  void run_until(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(CONNECT_LIMIT_S);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit)
        throw CaptureFailure("PulseError", "server did not answer");
      // Waits at most 20 ms per pass, so a silent server cannot hold the capture past the limit.
      if (pa_mainloop_prepare(_loop, 20000) < 0 || pa_mainloop_poll(_loop) < 0 ||
          pa_mainloop_dispatch(_loop) < 0)
        fail("main loop", _ctx);
    }
  }

  pa_mainloop* _loop = nullptr;
  pa_context* _ctx = nullptr;
  pa_stream* _stream = nullptr;
  pa_sample_spec _spec{};
  pa_channel_map _map{};
  bool _info_done = false;
  MixFormat _format;
};

}  // namespace

std::unique_ptr<MixSource> open_default_mix() { return std::make_unique<PulseMix>(); }

}  // namespace qorvale

#endif
