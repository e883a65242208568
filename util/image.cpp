/*
 * Holds pixels as flat interleaved samples and moves them to and from PNG bytes, with resizing and
 * cropping on top. Reading goes through a header check that refuses oversized files first; stb
 * then decodes into a buffer that is copied into an Image. Writing works the other way without
 * stb: rows are laid out big-endian, filtered, packed by zlib and framed as chunks. The load and
 * save functions only add file access around these in-memory versions. Resizing with box or
 * Lanczos runs two one-dimensional passes over premultiplied doubles, both driven by weight tables
 * from the same helper.
 */
#include "util/image.h"

#include <stb_image.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "util/crc32.h"
#include "util/fs.h"

namespace util {

namespace {

// 16384 x 16384: far above any picture the game makes, and a bound that keeps the sample
// count from overflowing.
constexpr std::size_t MAX_PIXELS = std::size_t{1} << 28;

}  // namespace

// The sign checks come before the casts to size_t, where a negative value would turn into a huge
// one. Just one of the two sample vectors is filled, picked by the bit depth; the other stays
// empty, and the accessors rely on that.
Image::Image(int width, int height, int channels, int bits)
    : _width(width), _height(height), _channels(channels), _bits(bits) {
  if (width < 0 || height < 0) throw std::invalid_argument("image size must not be negative");
  if (channels < 1 || channels > 4) throw std::invalid_argument("an image has 1 to 4 channels");
  if (bits != 8 && bits != 16) throw std::invalid_argument("an image has 8 or 16 bits per channel");
  // A size of exactly 2^28 pixels passes, so with four channels an image holds at most 2^30
  // samples.
  if (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > MAX_PIXELS)
    throw std::invalid_argument("image too large");
  const std::size_t n =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(channels);
  if (bits == 8)
    _data8.assign(n, 0);
  else
    _data16.assign(n, 0);
}

std::span<std::uint8_t> Image::samples8() {
  if (_bits != 8) throw std::logic_error("not an 8-bit image");
  return _data8;
}
std::span<const std::uint8_t> Image::samples8() const {
  if (_bits != 8) throw std::logic_error("not an 8-bit image");
  return _data8;
}
std::span<std::uint16_t> Image::samples16() {
  if (_bits != 16) throw std::logic_error("not a 16-bit image");
  return _data16;
}
std::span<const std::uint16_t> Image::samples16() const {
  if (_bits != 16) throw std::logic_error("not a 16-bit image");
  return _data16;
}

// Samples come back at their own scale, 0 to 255 or 0 to 65535, so a caller mixing depths has to
// convert.
std::uint32_t Image::at(int x, int y, int c) const {
  return _bits == 8 ? _data8[index(x, y, c)] : _data16[index(x, y, c)];
}

// The cast keeps just the low bits: 256 written to an 8-bit image is stored as 0. Callers clamp
// beforehand, as the resampler does.
void Image::set(int x, int y, int c, std::uint32_t value) {
  if (_bits == 8)
    _data8[index(x, y, c)] = static_cast<std::uint8_t>(value);
  else
    _data16[index(x, y, c)] = static_cast<std::uint16_t>(value);
}

// ---- PNG ----

namespace {

struct StbFree {
  void operator()(void* p) const { stbi_image_free(p); }
};

// Most significant byte first: 13 is appended as 00 00 00 0D.
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length field counts the body alone, while the checksum covers type and body but not the
// length. `type` must point to at least four characters.
void put_chunk(std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> body) {
  put_be32(out, static_cast<std::uint32_t>(body.size()));
  // Kept as an index, not a pointer, because the inserts below may reallocate the vector.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, crc32(std::span<const std::uint8_t>(out.data() + start, out.size() - start)));
}

// Picks the neighbour (a left, b above, c above left) closest to a + b - c. Ties go to a, then b;
// a PNG decoder repeats the same choice, so the order of the tests must not change. With a = 10, b
// = 20, c = 15 the estimate is 15, the distances are 5, 5 and 0, and c is returned.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// A gray or RGB image with a tRNS chunk decodes with an alpha channel more than its
// header says; find the chunk so that the channel count is the one decoded.
bool has_transparency_key(std::span<const std::uint8_t> file) {
  // Skips the 8-byte signature. The loop condition then guarantees that a length and a type can be
  // read at `at`.
  std::size_t at = 8;
  while (at + 8 <= file.size()) {
    const std::size_t len = (std::size_t{file[at]} << 24) | (std::size_t{file[at + 1]} << 16) |
                            (std::size_t{file[at + 2]} << 8) | file[at + 3];
    const std::string_view type(reinterpret_cast<const char*>(file.data() + at + 4), 4);
    if (type == "tRNS") return true;
    // tRNS has to come before the image data, so the search can stop here without walking the
    // whole file.
    if (type == "IDAT" || type == "IEND") return false;
    // Bounding the length first keeps the step below from wrapping around.
    if (len > file.size()) return false;
    // 12 is the length, type and checksum fields of 4 bytes each; a 13-byte IHDR at 8 leads on to
    // 33.
    at += 12 + len;
  }
  return false;
}

// The channel count stb reports, after the header is read and an absurd declared size is
// refused, so nothing is allocated for it.
int checked_header(std::span<const std::uint8_t> file) {
  // stb takes the length as an int, so this must hold before the casts here and in the decoding
  // functions, which don't test it again.
  if (file.size() > 0x7fffffff) throw ImageError("PNG file too large");
  int w = 0, h = 0, n = 0;
  if (!stbi_info_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n))
    throw ImageError(std::string("cannot read PNG: ") + stbi_failure_reason());
  if (static_cast<std::size_t>(w) * static_cast<std::size_t>(h) > MAX_PIXELS)
    throw ImageError("PNG image too large");
  return n;
}

// Run checked_header first: the length is narrowed here unchecked. `want` forces the channel count
// of the decoded buffer, so it holds exactly as many samples as the Image made below; `n` merely
// receives the file's own count. The unique_ptr frees stb's buffer even if building the Image
// throws.
Image decode8(std::span<const std::uint8_t> file, int want) {
  int w = 0, h = 0, n = 0;
  std::unique_ptr<stbi_uc, StbFree> px(
      stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, want));
  if (!px) throw ImageError(std::string("cannot read PNG: ") + stbi_failure_reason());
  Image img(w, h, want, 8);
  std::copy_n(px.get(), img.samples8().size(), img.samples8().begin());
  return img;
}

}  // namespace

Image png_read(std::span<const std::uint8_t> file) {
  int n = checked_header(file);
  const int len = static_cast<int>(file.size());
  // Gray becomes 2 channels and RGB becomes 4. Counts of 2 and 4 already include alpha, so the
  // file isn't searched for them.
  if ((n == 1 || n == 3) && has_transparency_key(file)) ++n;
  // Saved separately because the 16-bit load overwrites `n` with the count it finds in the file.
  const int want = n;
  if (stbi_is_16_bit_from_memory(file.data(), len)) {
    int w = 0, h = 0;
    std::unique_ptr<stbi_us, StbFree> px(stbi_load_16_from_memory(file.data(), len, &w, &h, &n, want));
    if (!px) throw ImageError(std::string("cannot read PNG: ") + stbi_failure_reason());
    Image img(w, h, want, 16);
    std::copy_n(px.get(), img.samples16().size(), img.samples16().begin());
    return img;
  }
  return decode8(file, want);
}

Image png_read_rgba8(std::span<const std::uint8_t> file) {
  // Called for its size checks alone; the channel count is ignored since four are requested
  // anyway.
  checked_header(file);
  return decode8(file, 4);
}

// Looks at the first 24 bytes alone: 8 of signature, 4 of length, 4 of type, 4 of width and 4 of
// height. The checksum isn't verified and the pixel limit isn't applied, so a size returned here
// doesn't promise that png_read accepts the file.
std::optional<ImageSize> png_size(std::span<const std::uint8_t> file) {
  static constexpr std::uint8_t SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Signature, then the IHDR chunk: length 13, type, width and height big-endian.
  if (file.size() < 24 || !std::equal(std::begin(SIGNATURE), std::end(SIGNATURE), file.begin())) return {};
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{file[at]} << 24) | (std::uint32_t{file[at + 1]} << 16) |
           (std::uint32_t{file[at + 2]} << 8) | file[at + 3];
  };
  if (be32(8) != 13 || std::string_view(reinterpret_cast<const char*>(file.data() + 12), 4) != "IHDR")
    return {};
  const std::uint32_t w = be32(16), h = be32(20);
  // PNG forbids a zero side, and the upper bound makes the casts to int below lossless.
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return {};
  return ImageSize{static_cast<int>(w), static_cast<int>(h)};
}

std::vector<std::uint8_t> png_write(const Image& image, int level) {
  if (image.empty()) throw ImageError("cannot write an empty image as PNG");
  if (level < 0 || level > 9) throw ImageError("PNG compression level must be 0 to 9");
  // Entry 0 is a filler, as an Image has at least one channel.
  static constexpr std::uint8_t COLOUR_TYPE[] = {0, 0, 4, 2, 6};  // by channel count
  const int bytes_per_sample = image.bits() / 8;
  // Bytes per whole pixel, the distance back to the matching byte of the left neighbour: 1 for
  // 8-bit gray, 8 for 16-bit RGBA.
  const std::size_t bpp = static_cast<std::size_t>(image.channels() * bytes_per_sample);
  const std::size_t row_bytes = bpp * static_cast<std::size_t>(image.width());

  // Raw rows, big-endian samples as PNG wants them.
  std::vector<std::uint8_t> raw(row_bytes * static_cast<std::size_t>(image.height()));
  if (image.bits() == 8) {
    std::copy(image.samples8().begin(), image.samples8().end(), raw.begin());
  } else {
    const auto s = image.samples16();
    for (std::size_t i = 0; i < s.size(); ++i) {
      // High byte first whatever the machine's byte order: 0x1234 is stored as 12 34.
      raw[2 * i] = static_cast<std::uint8_t>(s[i] >> 8);
      raw[2 * i + 1] = static_cast<std::uint8_t>(s[i] & 0xFF);
    }
  }

  // Each row takes the filter that leaves the smallest sum of magnitudes, the usual
  // heuristic for good compression.
  std::vector<std::uint8_t> filtered;
  // One extra byte per row holds the filter type.
  filtered.reserve((row_bytes + 1) * static_cast<std::size_t>(image.height()));
  std::vector<std::uint8_t> candidate(row_bytes), best(row_bytes);
  // Stands in for the row above the first one, which PNG defines as all zeros.
  const std::vector<std::uint8_t> zero_row(row_bytes, 0);
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* row = raw.data() + static_cast<std::size_t>(y) * row_bytes;
    const std::uint8_t* up = y ? row - row_bytes : zero_row.data();
    // Any real score is lower, so type 0 is always accepted first and `best` is filled for every
    // row.
    std::uint64_t best_score = UINT64_MAX;
    std::uint8_t best_type = 0;
    // The loop value is itself the type byte written to the file: 0 none, 1 left, 2 up, 3 average,
    // 4 Paeth.
    for (std::uint8_t type = 0; type < 5; ++type) {
      std::uint64_t score = 0;
      for (std::size_t i = 0; i < row_bytes; ++i) {
        // Neighbours are taken from the unfiltered rows, because a decoder predicts from bytes it
        // has already restored.
        const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
        int pred = 0;
        switch (type) {
          case 1:
            pred = a;
            break;
          case 2:
            pred = b;
            break;
          case 3:
            pred = (a + b) / 2;
            break;
          case 4:
            pred = paeth(a, b, c);
            break;
          default:
            break;
        }
        // The difference wraps modulo 256, and decoding undoes it by adding the prediction back: 5
        // - 250 is stored as 11, and 11 + 250 gives 5 again.
        candidate[i] = static_cast<std::uint8_t>(row[i] - pred);
        // The byte is read as signed, so 255 counts as a difference of 1, not 255.
        score +=
            static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(candidate[i]))));
      }
      // Strictly less, so on a tie the lower type number stays.
      if (score < best_score) {
        best_score = score;
        best_type = type;
        // Swapping avoids a copy; the old contents left in `candidate` are fully overwritten by
        // the next type.
        best.swap(candidate);
      }
    }
    filtered.push_back(best_type);
    filtered.insert(filtered.end(), best.begin(), best.end());
  }

  // In and out value: it gives compress2 the room available, and comes back as the bytes actually
  // used, hence the resize afterwards.
  uLongf packed_len = compressBound(static_cast<uLong>(filtered.size()));
  std::vector<std::uint8_t> packed(packed_len);
  if (compress2(packed.data(), &packed_len, filtered.data(), static_cast<uLong>(filtered.size()), level) !=
      Z_OK)
    throw ImageError("PNG compression failed");
  packed.resize(packed_len);

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The header body comes to 13 bytes: two 4-byte sizes and five single bytes.
  std::vector<std::uint8_t> ihdr;
  put_be32(ihdr, static_cast<std::uint32_t>(image.width()));
  put_be32(ihdr, static_cast<std::uint32_t>(image.height()));
  ihdr.push_back(static_cast<std::uint8_t>(image.bits()));
  ihdr.push_back(COLOUR_TYPE[image.channels()]);
  ihdr.push_back(0);  // deflate
  ihdr.push_back(0);  // adaptive filtering
  ihdr.push_back(0);  // not interlaced
  put_chunk(out, "IHDR", ihdr);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", {});
  return out;
}

// Adds the path to decoding errors alone; exceptions of other types pass through unchanged.
Image png_load(const std::filesystem::path& path) {
  try {
    return png_read(read_file(path));
  } catch (const ImageError& e) {
    throw ImageError(std::string(e.what()) + " ('" + path.string() + "')");
  }
}

// The image is encoded in full before atomic_write is called, so an encoding error leaves the file
// at `path` untouched.
void png_save(const std::filesystem::path& path, const Image& image, int level) {
  atomic_write(path, png_write(image, level));
}

// ---- resampling ----

namespace {

constexpr double PI = 3.14159265358979323846;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= PI;
  return std::sin(x) / x;
}

// Open at one end and closed at the other, so a sample on the border between two output pixels
// counts once. Shrinking 3 samples to 2, the middle one lies at exactly 0.5 for output 0 and goes
// there alone.
double box_kernel(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }
double lanczos3_kernel(double x) { return (x >= -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0; }

// Weights of the source samples that make each output sample along one axis. Downscaling
// widens the kernel by the scale so that every source sample contributes.
struct Taps {
  // Output sample o is the sum of weights[o][k] times source sample first[o] + k.
  std::vector<int> first;
  std::vector<std::vector<double>> weights;
};

// Shrinking 4 samples to 2 with the box gives scale 2 and, for output 0, centre 1 and support 1.
// The range is then 0 to 2, both samples fall inside the kernel, and each gets weight 0.5. Both
// sizes must be above zero.
Taps make_taps(int in_size, int out_size, Resample filter) {
  const double support0 = filter == Resample::box ? 0.5 : 3.0;
  const double scale = static_cast<double>(in_size) / out_size;
  // When enlarging, the kernel keeps its natural width instead of shrinking between source
  // samples.
  const double filterscale = std::max(scale, 1.0);
  const double support = support0 * filterscale;
  Taps t;
  t.first.resize(static_cast<std::size_t>(out_size));
  t.weights.resize(static_cast<std::size_t>(out_size));
  for (int o = 0; o < out_size; ++o) {
    // Pixel centres sit at half positions, so the centre is mapped, not the left edge; otherwise
    // the picture would shift.
    const double center = (o + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(center - support + 0.5));
    const int hi = std::min(in_size, static_cast<int>(center + support + 0.5));
    auto& w = t.weights[static_cast<std::size_t>(o)];
    double total = 0.0;
    for (int i = lo; i < hi; ++i) {
      const double x = (i - center + 0.5) / filterscale;
      const double k = filter == Resample::box ? box_kernel(x) : lanczos3_kernel(x);
      w.push_back(k);
      total += k;
    }
    // Makes the weights add up to 1, so flat areas keep their value even at the borders, where
    // part of the kernel is cut off.
    if (total != 0.0)
      for (double& k : w) k /= total;
    t.first[static_cast<std::size_t>(o)] = lo;
  }
  return t;
}

// Copies samples as they are, with no alpha weighting. Going from 4 to 2 columns picks columns 1
// and 3; the min guards the last index against rounding.
Image resize_nearest(const Image& src, int width, int height) {
  Image out(width, height, src.channels(), src.bits());
  const double sx = static_cast<double>(src.width()) / width, sy = static_cast<double>(src.height()) / height;
  for (int y = 0; y < height; ++y) {
    const int iy = std::min(src.height() - 1, static_cast<int>((y + 0.5) * sy));
    for (int x = 0; x < width; ++x) {
      const int ix = std::min(src.width() - 1, static_cast<int>((x + 0.5) * sx));
      for (int c = 0; c < src.channels(); ++c) out.set(x, y, c, src.at(ix, iy, c));
    }
  }
  return out;
}

}  // namespace

Image resize(const Image& src, int width, int height, Resample filter) {
  if (width < 0 || height < 0) throw std::invalid_argument("image size must not be negative");
  // Returns early to keep zero sizes out of the divisions below. An empty source gives a
  // zero-filled image of the requested size.
  if (width == 0 || height == 0 || src.empty()) return Image(width, height, src.channels(), src.bits());
  if (filter == Resample::nearest) return resize_nearest(src, width, height);

  const int ch = src.channels();
  const bool alpha = ch == 2 || ch == 4;
  const double max_value = src.bits() == 8 ? 255.0 : 65535.0;
  const auto at = [ch](int w, int x, int y, int c) {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) *
               static_cast<std::size_t>(ch) +
           static_cast<std::size_t>(c);
  };

  // Work in doubles with colour premultiplied by alpha (0..1).
  std::vector<double> in(static_cast<std::size_t>(src.width()) * static_cast<std::size_t>(src.height()) *
                         static_cast<std::size_t>(ch));
  for (int y = 0; y < src.height(); ++y) {
    for (int x = 0; x < src.width(); ++x) {
      const double a = alpha ? src.at(x, y, ch - 1) / max_value : 1.0;
      for (int c = 0; c < ch; ++c) {
        const double v = src.at(x, y, c);
        in[at(src.width(), x, y, c)] = (alpha && c < ch - 1) ? v * a : v;
      }
    }
  }

  const Taps tx = make_taps(src.width(), width, filter);
  // The result of the horizontal pass has the new width but still the old height. It stays in
  // doubles, so rounding happens once, at the very end.
  std::vector<double> mid(static_cast<std::size_t>(width) * static_cast<std::size_t>(src.height()) *
                          static_cast<std::size_t>(ch));
  for (int y = 0; y < src.height(); ++y) {
    for (int x = 0; x < width; ++x) {
      const auto& w = tx.weights[static_cast<std::size_t>(x)];
      const int lo = tx.first[static_cast<std::size_t>(x)];
      for (int c = 0; c < ch; ++c) {
        double acc = 0.0;
        for (std::size_t k = 0; k < w.size(); ++k)
          acc += w[k] * in[at(src.width(), lo + static_cast<int>(k), y, c)];
        mid[at(width, x, y, c)] = acc;
      }
    }
  }

  // The vertical pass reads `mid`, so its weights come from the two heights.
  const Taps ty = make_taps(src.height(), height, filter);
  Image out(width, height, ch, src.bits());
  std::vector<double> px(static_cast<std::size_t>(ch));
  for (int y = 0; y < height; ++y) {
    const auto& w = ty.weights[static_cast<std::size_t>(y)];
    const int lo = ty.first[static_cast<std::size_t>(y)];
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < ch; ++c) {
        double acc = 0.0;
        for (std::size_t k = 0; k < w.size(); ++k)
          acc += w[k] * mid[at(width, x, lo + static_cast<int>(k), c)];
        px[static_cast<std::size_t>(c)] = acc;
      }
      // Divide by the unclamped alpha: where Lanczos overshoots, colour overshot with it.
      const double a = alpha ? px[static_cast<std::size_t>(ch - 1)] / max_value : 1.0;
      for (int c = 0; c < ch; ++c) {
        double v = px[static_cast<std::size_t>(c)];
        // Undoes the premultiplying. Averaging an opaque 255 with a fully transparent pixel gives
        // colour 127.5 and alpha 0.5, which divides back to 255. At zero or negative alpha no
        // colour can be recovered, so 0 is written.
        if (alpha && c < ch - 1) v = a > 0.0 ? v / a : 0.0;
        // Clamping has to come before the cast, since Lanczos weights can push a value below 0 or
        // above the maximum. Adding 0.5 before floor rounds to nearest.
        out.set(x, y, c, static_cast<std::uint32_t>(std::floor(std::clamp(v, 0.0, max_value) + 0.5)));
      }
    }
  }
  return out;
}

Image crop(const Image& src, int x, int y, int width, int height) {
  // Compares against the size minus the extent, because x + width could overflow an int. The sign
  // tests come first so that the subtraction can't overflow either. In an image 10 wide, x = 8
  // with width 3 fails as 8 > 7.
  if (x < 0 || y < 0 || width < 0 || height < 0 || x > src.width() - width || y > src.height() - height)
    throw std::invalid_argument("crop rectangle lies outside the image");
  Image out(width, height, src.channels(), src.bits());
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col)
      for (int c = 0; c < src.channels(); ++c) out.set(col, row, c, src.at(x + col, y + row, c));
  return out;
}

}  // namespace util
