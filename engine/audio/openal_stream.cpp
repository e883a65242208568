#include <fmt/format.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio/openal_core.h"
#include "engine/audio/sound_file.h"
#include "engine/core/threads.h"
#include "util/console.h"

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// Streams that ran dry are named on the console up to this many times per manager.
constexpr int REPORTED_UNDERRUNS = 10;
// The nice value asked for where a real-time slot is refused.
constexpr int RAISED_NICE = -10;

// One quarter second of a stream from where its file stands, wrapping to frame 0 when it
// loops. Empty at the end of a stream that does not loop.
Segment decode_segment(OpenALVoice& v, bool loop, std::vector<std::int16_t>& pcm) {
  Segment seg;
  const std::int64_t want = std::max(1, v.rate / STREAM_BUFFERS_PER_SECOND);
  bool new_piece = true;
  int empty_reads = 0;
  while (seg.frames < want) {
    if (v.file_at_end) {
      if (!loop || !v.file->seek(0)) break;
      v.file_frame = 0;
      v.file_at_end = false;
      new_piece = true;
    }
    const std::size_t got = v.file->read(static_cast<std::size_t>(want - seg.frames), pcm);
    if (got == 0) {
      v.file_at_end = true;
      if (++empty_reads > 1) break;  // nothing to read even from the start
      continue;
    }
    empty_reads = 0;
    if (new_piece) seg.pieces.push_back({seg.frames, v.file_frame});
    new_piece = false;
    seg.frames += static_cast<std::int64_t>(got);
    v.file_frame += static_cast<std::int64_t>(got);
  }
  return seg;
}

// Seconds a playing source has left of what is queued, in all and of its first piece.
struct Ahead {
  double total = 0.0;
  double head = 0.0;
};

Ahead queued_ahead(const OpenALVoice& v) {
  if (v.queued.empty() || source_state(v.source) != AL_PLAYING) return {};
  ALint offset = 0;
  alGetSourcei(v.source, AL_SAMPLE_OFFSET, &offset);
  std::int64_t total = 0;
  for (const Segment& s : v.queued) total += s.frames;
  const double speed = v.rate * v.play_rate;
  return {static_cast<double>(std::max<std::int64_t>(0, total - offset)) / speed,
          static_cast<double>(std::max<std::int64_t>(0, v.queued.front().frames - offset)) / speed};
}

StreamPriority raise_priority() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_RR);
  if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) return StreamPriority::realtime;
  // On Linux a nice value belongs to the thread whose id is given.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), RAISED_NICE) == 0) return StreamPriority::raised;
  return StreamPriority::normal;
}

struct FillJob {
  std::shared_ptr<OpenALVoice> voice;
  std::uint64_t generation = 0;
  std::int64_t start_frame = 0;
  bool loop = false;
  int wanted = 0;      // pieces still to queue this round
  double ahead = 0.0;  // seconds queued when the round began
  bool failed = false;
  bool at_end = false;
  std::vector<Segment> segments;  // decoded, not yet queued
  std::vector<std::vector<std::int16_t>> pcm;
};

class Streamer {
 public:
  explicit Streamer(OpenALCore& core) : _core(core) {}

  // Tops up every playing stream, the emptiest first, a piece each in turn, so a stream that
  // ran dry sounds again after one piece is decoded. Returns how long the thread may sleep
  // unless a buffer event wakes it sooner.
  Clock::duration round() {
    const Clock::time_point began = Clock::now();
    const Clock::duration sleep = take_jobs();
    close_files();
    for (bool more = !_jobs.empty(); more;) {
      for (FillJob& job : _jobs)
        if (job.wanted > 0 && !job.failed && !job.at_end) decode_one(job);
      {
        auto held = _core.lock();
        const double now = _core.device_time();
        more = false;
        for (FillJob& job : _jobs) {
          commit(job, now);
          more = more || (job.wanted > 0 && !job.failed && !job.at_end);
        }
      }
      for (const std::string& line : _reports) util::say(line);
      _reports.clear();
    }
    return std::max(Clock::duration::zero(), sleep - (Clock::now() - began));
  }

 private:
  Clock::duration take_jobs() {
    _jobs.clear();
    _closing.clear();
    auto held = _core.lock();
    _core.fill_pending = false;
    double next = std::chrono::duration<double>(STREAM_LONGEST_SLEEP).count();
    for (const auto& v : _core.active) {
      if (!v->streaming || !v->playing || v->ended) continue;
      _core.unqueue_processed(*v);
      const Ahead ahead = queued_ahead(*v);
      if (ahead.total > 0.0) next = std::min(next, ahead.head);
      if (v->free_buffers.empty()) continue;
      FillJob job;
      job.voice = v;
      job.generation = v->generation;
      job.start_frame = v->start_frame;
      job.loop = v->loop;
      job.wanted = static_cast<int>(v->free_buffers.size());
      job.ahead = ahead.total;
      _jobs.push_back(std::move(job));
    }
    std::stable_sort(_jobs.begin(), _jobs.end(),
                     [](const FillJob& a, const FillJob& b) { return a.ahead < b.ahead; });
    for (const auto& v : _open_files)
      if (!v->playing || v->ended) _closing.push_back(v);
    // A little past the moment the piece should have played, so it has been counted.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(next)) +
           std::chrono::milliseconds(2);
  }

  void close_files() {
    for (const auto& v : _closing) {
      v->file.reset();
      _open_files.erase(std::find(_open_files.begin(), _open_files.end(), v));
    }
  }

  void decode_one(FillJob& job) {
    OpenALVoice& v = *job.voice;
    if (!v.file) {
      v.file = SoundFile::open(v.path);
      if (!v.file) {
        job.failed = true;
        return;
      }
      v.file_generation = 0;
      _open_files.push_back(job.voice);
    }
    if (v.file_generation != job.generation) {
      v.file_generation = job.generation;
      v.file_at_end = !v.file->seek(job.start_frame);
      v.file_frame = job.start_frame;
    }
    std::vector<std::int16_t> pcm;
    Segment seg = decode_segment(v, job.loop, pcm);
    if (seg.frames == 0) {
      job.at_end = true;
      return;
    }
    job.segments.push_back(std::move(seg));
    job.pcm.push_back(std::move(pcm));
  }

  // Under the core's lock.
  void commit(FillJob& job, double now) {
    OpenALVoice& v = *job.voice;
    const bool pending = !job.segments.empty() || job.at_end || job.failed;
    std::vector<Segment> segments = std::move(job.segments);
    std::vector<std::vector<std::int16_t>> pcm = std::move(job.pcm);
    job.segments.clear();
    job.pcm.clear();
    if (!pending) return;
    // A play, seek or stop since the job was taken: the next round decodes afresh.
    if (!v.playing || v.ended || v.generation != job.generation) {
      job.wanted = 0;
      return;
    }
    if (job.failed) {
      v.ended = true;
      return;
    }
    _core.unqueue_processed(v);  // a source that ran dry meanwhile must not replay them
    for (std::size_t i = 0; i < segments.size() && !v.free_buffers.empty(); ++i) {
      const ALuint b = v.free_buffers.back();
      v.free_buffers.pop_back();
      alBufferData(b, format_of(v.channels), pcm[i].data(),
                   static_cast<ALsizei>(pcm[i].size() * sizeof(std::int16_t)), v.rate);
      alSourceQueueBuffers(v.source, 1, &b);
      v.queued.push_back(std::move(segments[i]));
      --job.wanted;
    }
    if (v.queued.empty()) {
      if (job.at_end) v.ended = true;  // played out
      return;
    }
    if (source_state(v.source) != AL_PLAYING) {
      // The first fill after a play or seek, or a queue that ran dry: it plays on from the
      // frame after the last one queued, so neither the place nor a loop point is lost.
      if (v.primed) report_underrun(v, now);
      alSourcePlay(v.source);
      v.primed = true;
    }
    v.dry_at = now + queued_ahead(v).total;
  }

  void report_underrun(const OpenALVoice& v, double now) {
    ++_core.underruns;
    if (_core.underruns > REPORTED_UNDERRUNS) return;
    const double silent = std::max(0.0, now - v.dry_at);
    _reports.push_back(
        fmt::format("[audio] {} ran dry for {:.2f} s; it plays on from where it stopped", v.name, silent));
    if (_core.underruns == REPORTED_UNDERRUNS)
      _reports.push_back("[audio] further streams that run dry are not reported");
  }

  OpenALCore& _core;
  std::vector<FillJob> _jobs;
  std::vector<std::shared_ptr<OpenALVoice>> _open_files, _closing;
  std::vector<std::string> _reports;
};

// Seconds of device time the thread is still held off for, 0 when it is not. Under a
// microsecond counts as over, so a hold of whole rendered frames ends on its frame.
double held_off_for(OpenALCore& core, double hold_until) {
  if (hold_until <= 0.0) return 0.0;  // never held
  auto held = core.lock();
  const double left = hold_until - core.device_time();
  return left > 1e-6 ? left : 0.0;
}

}  // namespace

void OpenALCore::wake() {
  {
    std::lock_guard held(wake_mutex);
    woken = true;
  }
  wake_signal.notify_one();
}

// Decoding runs outside the core's lock, so the main thread never waits on it.
void stream_loop(OpenALCore& core, std::promise<StreamPriority>& priority) {
  bind_thread("qor_audio", "audio");
  priority.set_value(raise_priority());
  Streamer streamer(core);
  Clock::duration sleep = STREAM_LONGEST_SLEEP;
  for (;;) {
    double hold = 0.0;
    std::uint64_t pass = 0;
    {
      // On a loopback device only the passes that `render` asks for run, so every refill
      // falls at a set point of the rendered timeline.
      std::unique_lock held(core.wake_mutex);
      const auto due = [&] {
        return core.quit || (core.loopback ? core.passes_asked > core.passes_made : core.woken);
      };
      if (core.loopback)
        core.wake_signal.wait(held, due);
      else
        core.wake_signal.wait_for(held, sleep, due);
      if (core.quit) break;
      core.woken = false;
      hold = core.hold_until;
      pass = core.passes_asked;
    }
    const double held_for = held_off_for(core, hold);
    if (held_for > 0.0) {
      // Looked at again when woken, and on a loopback device at the next pass asked for.
      sleep = std::min<Clock::duration>(STREAM_LONGEST_SLEEP, std::chrono::duration_cast<Clock::duration>(
                                                                  std::chrono::duration<double>(held_for)));
    } else {
      sleep = streamer.round();
    }
    {
      std::lock_guard held(core.wake_mutex);
      core.passes_made = pass;
    }
    core.pass_signal.notify_all();
  }
  alcSetThreadContext(nullptr);
}

}  // namespace engine
