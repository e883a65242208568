#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio/openal_core.h"
#include "engine/audio/sound_file.h"
#include "engine/core/threads.h"

namespace engine {

namespace {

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

struct FillJob {
  std::shared_ptr<OpenALVoice> voice;
  std::uint64_t generation = 0;
  std::int64_t start_frame = 0;
  bool loop = false;
  int buffers = 0;
  bool failed = false;
  std::vector<Segment> segments;
  std::vector<std::vector<std::int16_t>> pcm;
};

}  // namespace

// Refills the queues of playing streams every STREAM_PERIOD (sooner when `update` sees a
// stream start or seek), restarts a source that ran dry and closes the files of streams that
// stopped. Decoding runs outside the lock.
void stream_loop(OpenALCore& core) {
  bind_thread("qor_audio", "audio");
  std::vector<std::shared_ptr<OpenALVoice>> open_files;
  std::vector<FillJob> jobs;
  std::vector<std::shared_ptr<OpenALVoice>> closing;
  for (;;) {
    jobs.clear();
    closing.clear();
    {
      std::unique_lock held(core.mutex);
      core.wake.wait_for(held, STREAM_PERIOD, [&] { return core.quit || core.fill_pending; });
      if (core.quit) break;
      core.fill_pending = false;
      core.bind_context();
      for (const auto& v : core.active) {
        if (!v->streaming || !v->playing || v->ended) continue;
        core.unqueue_processed(*v);
        if (v->free_buffers.empty()) continue;
        FillJob job;
        job.voice = v;
        job.generation = v->generation;
        job.start_frame = v->start_frame;
        job.loop = v->loop;
        job.buffers = static_cast<int>(v->free_buffers.size());
        jobs.push_back(std::move(job));
      }
      for (const auto& v : open_files)
        if (!v->playing || v->ended) closing.push_back(v);
    }

    for (const auto& v : closing) {
      v->file.reset();
      open_files.erase(std::find(open_files.begin(), open_files.end(), v));
    }
    for (FillJob& job : jobs) {
      OpenALVoice& v = *job.voice;
      if (!v.file) {
        v.file = SoundFile::open(v.path);
        if (!v.file) {
          job.failed = true;
          continue;
        }
        v.file_generation = 0;
        open_files.push_back(job.voice);
      }
      if (v.file_generation != job.generation) {
        v.file_generation = job.generation;
        v.file_at_end = !v.file->seek(job.start_frame);
        v.file_frame = job.start_frame;
      }
      for (int b = 0; b < job.buffers; ++b) {
        std::vector<std::int16_t> pcm;
        Segment seg = decode_segment(v, job.loop, pcm);
        if (seg.frames == 0) break;
        job.segments.push_back(std::move(seg));
        job.pcm.push_back(std::move(pcm));
      }
    }

    std::unique_lock held(core.mutex);
    core.bind_context();
    for (FillJob& job : jobs) {
      OpenALVoice& v = *job.voice;
      // A play, seek or stop since the jobs were taken: the next round decodes afresh.
      if (!v.playing || v.ended || v.generation != job.generation) continue;
      if (job.failed) {
        v.ended = true;
        continue;
      }
      core.unqueue_processed(v);  // a source that ran dry meanwhile must not replay them
      for (std::size_t i = 0; i < job.segments.size() && !v.free_buffers.empty(); ++i) {
        const ALuint b = v.free_buffers.back();
        v.free_buffers.pop_back();
        const auto& pcm = job.pcm[i];
        alBufferData(b, format_of(v.channels), pcm.data(),
                     static_cast<ALsizei>(pcm.size() * sizeof(std::int16_t)), v.rate);
        alSourceQueueBuffers(v.source, 1, &b);
        v.queued.push_back(std::move(job.segments[i]));
      }
      if (v.queued.empty()) {
        v.ended = true;  // played out
      } else if (source_state(v.source) != AL_PLAYING) {
        alSourcePlay(v.source);  // the first fill, or a queue that ran dry
      }
    }
  }
  alcSetThreadContext(nullptr);
}

}  // namespace engine
