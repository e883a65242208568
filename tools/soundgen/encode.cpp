/*
 * Turns rendered float samples into file bytes in memory, and file bytes back into 16-bit samples.
 * wav_bytes writes a fixed 44-byte header and then every sample through to_pcm, while ogg_bytes
 * feeds the clip to the Vorbis encoder in blocks and appends each finished Ogg page to the result.
 * decode reads a file image through libsndfile, with the Memory callbacks taking the place of a
 * disk file. Its output is plain PCM, so two encodings can be compared by their samples instead of
 * their bytes.
 */
#include <ogg/ogg.h>
#include <sndfile.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "tools/soundgen/soundgen.h"

namespace soundgen {

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}

std::int16_t to_pcm(float s) {
  // The clamp comes before the scaling, so a sample past full scale sticks at the limit and cannot
  // wrap round in the narrowing cast: 1.5 gives 32767 and -1.5 gives -32767.
  return static_cast<std::int16_t>(std::lrint(std::clamp(static_cast<double>(s), -1.0, 1.0) * 32767.0));
}

void append_page(std::vector<std::uint8_t>& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

// libsndfile reading from memory.
struct Memory {
  const std::vector<std::uint8_t>* bytes;
  sf_count_t at = 0;
};
sf_count_t mem_length(void* user) {
  return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes->size());
}
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<Memory*>(user);
  const auto size = static_cast<sf_count_t>(m->bytes->size());
  // Any whence other than SEEK_SET and SEEK_CUR counts from the end. The clamp below keeps the
  // position inside the file: with 100 bytes, offset -10 from the end gives 90 and an absolute 250
  // gives 100.
  sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->at + offset : size + offset;
  m->at = std::clamp<sf_count_t>(to, 0, size);
  return m->at;
}
sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
  auto* m = static_cast<Memory*>(user);
  const auto size = static_cast<sf_count_t>(m->bytes->size());
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - m->at));
  if (n > 0) std::memcpy(ptr, m->bytes->data() + m->at, static_cast<std::size_t>(n));
  m->at += n;
  return n;
}
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* user) { return static_cast<Memory*>(user)->at; }

}  // namespace

std::vector<std::uint8_t> wav_bytes(const Buf& mono) {
  std::vector<std::uint8_t> out;
  const auto data = static_cast<std::uint32_t>(mono.size() * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own first 8 bytes: 1000 samples make 2000 data bytes, a size
  // field of 2036 and a file of 2044.
  put_u32(out, 36 + data);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, RATE);
  put_u32(out, RATE * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put_u32(out, data);
  for (const float s : mono) put_u16(out, static_cast<std::uint16_t>(to_pcm(s)));
  return out;
}

std::vector<std::uint8_t> ogg_bytes(const Clip& clip, float quality, std::uint32_t serial) {
  const int channels = static_cast<int>(clip.channels.size());
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, RATE, quality) != 0) {
    vorbis_info_clear(&vi);
    throw std::runtime_error("vorbis encoder refused the settings");
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  // The mask drops the top bit, so the serial stays non-negative as an int.
  ogg_stream_init(&os, static_cast<int>(serial & 0x7fffffff));

  std::vector<std::uint8_t> out;
  ogg_packet header, comments, codebooks;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  // The three header packets must come first and in this order. The flush after them closes the
  // page even if it is not full, so that audio starts on a fresh page, as Vorbis in Ogg requires.
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  ogg_page page;
  while (ogg_stream_flush(&os, &page) != 0) append_page(out, page);

  // The first channel sets the length, so a clip needs at least one channel and the others must be
  // no shorter.
  const std::size_t frames = clip.channels.front().size();
  constexpr std::size_t BLOCK = 1024;
  bool done = false;
  for (std::size_t start = 0; !done;) {
    // 2500 frames go in as 1024, 1024, 452 and then 0; that last empty round is what ends the
    // stream.
    const std::size_t n = std::min(BLOCK, frames - start);
    if (n == 0) {
      // Writing zero samples tells the encoder that the input is over. The drain loop below must
      // still run after it, to collect the remaining blocks and the packet marked as end of
      // stream.
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (int c = 0; c < channels; ++c)
        std::copy_n(clip.channels[static_cast<std::size_t>(c)].begin() + static_cast<std::ptrdiff_t>(start),
                    n, buffer[c]);
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      start += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet) == 1) {
        ogg_stream_packetin(&os, &packet);
        while (ogg_stream_pageout(&os, &page) != 0) {
          append_page(out, page);
          if (ogg_page_eos(&page)) done = true;
        }
      }
    }
    if (n == 0) done = true;
  }
  while (ogg_stream_flush(&os, &page) != 0) append_page(out, page);

  // vi goes last, since the encoder state set up from it still refers to it.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

std::optional<std::vector<std::int16_t>> decode(const std::vector<std::uint8_t>& file) {
  Memory m{&file};
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &m);
  if (f == nullptr) return std::nullopt;
  std::vector<std::int16_t> out(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t got = sf_readf_short(f, out.data(), info.frames);
  sf_close(f);
  // Fewer frames may arrive than the header promised; the cut keeps unread zeros out of a
  // comparison. Channels are interleaved, so 1000 stereo frames are 2000 values.
  out.resize(static_cast<std::size_t>(got * info.channels));
  return out;
}

}  // namespace soundgen
