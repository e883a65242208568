#include "game/stream/mesher_geom.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/scene/geom.h"
#include "game/mesh/mesher_cube.h"

namespace qorvale {

namespace {

using engine::ColumnContents;
using engine::NumericType;

// Where each column starts in a mesher row.
constexpr std::size_t VERTEX_AT = 0, NORMAL_AT = 3, COLOR_AT = 6, ALPHA_AT = 9, TEXCOORD_AT = 10,
                      TANGENT_AT = 12, BLOCKLIGHT_AT = ROW_PLAIN;

struct Column {
  const char* name;
  std::size_t at;  // in the mesher row
  int components;  // taken from the row
  NumericType type;
  ColumnContents contents;
  // A fourth component of 1 follows: what GL supplies for a missing one, so the shader reads
  // the same vector. Narrowed positions and normals take it: a software rasteriser fetches
  // four halves or four bytes faster than three, and the row's padding has room for it.
  bool fourth_one = false;
};

// A form's columns, the widest numbers first so that each starts aligned to its own size.
std::vector<Column> columns_of(RowForm f) {
  std::vector<Column> columns = {
      {"vertex", VERTEX_AT, 3, f.half_vertex ? NumericType::float16 : NumericType::float32,
       ColumnContents::point, f.half_vertex},
      {"normal", NORMAL_AT, 3, f.byte_frames ? NumericType::int8 : NumericType::float32,
       ColumnContents::normal, f.byte_frames},
      {"color", COLOR_AT, f.opaque ? 3 : 4, NumericType::float32, ColumnContents::color},
      {"texcoord", TEXCOORD_AT, 2, f.half_texcoord ? NumericType::float16 : NumericType::float32,
       ColumnContents::texcoord},
      {"tangent", TANGENT_AT, 4, f.byte_frames ? NumericType::int8 : NumericType::float32,
       ColumnContents::other},
  };
  std::stable_sort(columns.begin(), columns.end(), [](const Column& a, const Column& b) {
    return engine::numeric_size(a.type) > engine::numeric_size(b.type);
  });
  return columns;
}

engine::VertexArrayFormat rows_array(RowForm f) {
  engine::VertexArrayFormat a;
  for (const Column& c : columns_of(f)) a.add_column(c.name, c.components + c.fourth_one, c.type, c.contents);
  a.align_rows(4);
  return a;
}

engine::VertexArrayFormat blocklight_array() {
  engine::VertexArrayFormat light;
  light.add_column("blocklight", 3, NumericType::float32, ColumnContents::other);
  return light;
}

constexpr int FORMS = 16;

int form_index(RowForm f) {
  return int(f.half_vertex) | int(f.byte_frames) << 1 | int(f.half_texcoord) << 2 | int(f.opaque) << 3;
}

RowForm form_at(int index) { return {bool(index & 1), bool(index & 2), bool(index & 4), bool(index & 8)}; }

// Each form "plain" and "with block light": the block light sits in its own array, which is
// what the pipeline's vertex-irradiance variant looks for.
std::shared_ptr<const engine::VertexFormat> vertex_format(RowForm form, bool blocklight) {
  static const auto formats = [] {
    std::array<std::shared_ptr<const engine::VertexFormat>, 2 * FORMS> f;
    for (int i = 0; i < FORMS; ++i) {
      const auto rows = rows_array(form_at(i));
      f[2 * i] = engine::VertexFormat::make({rows});
      f[2 * i + 1] = engine::VertexFormat::make({rows, blocklight_array()});
    }
    return f;
  }();
  return formats[2 * form_index(form) + (blocklight ? 1 : 0)];
}

// A form's columns with the byte offsets its array gives them, and the same as a byte map for
// the vector kernel: per byte of a laid-out row, the byte it is taken from among the row's
// floats (0-63), their halves (64-95), their bytes (96-111) and the constants (112-127).
struct Layout {
  struct Placed {
    std::size_t at, offset;
    int components;
    NumericType type;
    bool fourth_one;
  };
  std::vector<Placed> columns;
  std::size_t stride = 0;
  std::array<std::uint8_t, 64> gather{};
};

constexpr std::uint8_t FROM_HALVES = 64, FROM_BYTES = 96, FROM_CONSTANTS = 112;
// The constants: a zero byte (the padding), a half 1 (its low byte the zero) and a byte 1.
constexpr std::uint8_t ZERO = FROM_CONSTANTS, HALF_ONE = FROM_CONSTANTS, BYTE_ONE = FROM_CONSTANTS + 2;
constexpr std::uint16_t HALF_ONE_BITS = 0x3c00;

const Layout& layout_of(RowForm form) {
  static const auto layouts = [] {
    std::array<Layout, FORMS> out;
    for (int i = 0; i < FORMS; ++i) {
      const engine::VertexArrayFormat array = rows_array(form_at(i));
      const std::vector<Column> columns = columns_of(form_at(i));  // in the array's order
      Layout& l = out[i];
      l.stride = std::size_t(array.stride());
      l.gather.fill(ZERO);
      for (std::size_t k = 0; k < columns.size(); ++k) {
        const Column& c = columns[k];
        const auto offset = std::size_t(array.columns()[k].offset);
        l.columns.push_back({c.at, offset, c.components, c.type, c.fourth_one});
        const auto size = std::size_t(engine::numeric_size(c.type));
        const std::size_t from = c.type == NumericType::float16 ? FROM_HALVES
                                 : c.type == NumericType::int8  ? FROM_BYTES
                                                                : 0;
        const std::size_t bytes = c.components * size;
        for (std::size_t b = 0; b < bytes; ++b) l.gather[offset + b] = std::uint8_t(from + c.at * size + b);
        if (!c.fourth_one) continue;
        if (c.type == NumericType::float16) {
          l.gather[offset + bytes] = HALF_ONE;
          l.gather[offset + bytes + 1] = HALF_ONE + 1;
        } else {
          l.gather[offset + bytes] = BYTE_ONE;
        }
      }
    }
    return out;
  }();
  return layouts[form_index(form)];
}

bool unit_step(float v) { return v == 0.0f || v == 1.0f || v == -1.0f; }

// Per column of the first 16, a bit for each test some row's value failed: exactly a half,
// -1, 0 or 1, exactly 1. A form follows from the bits of its columns.
struct Misfits {
  std::uint32_t not_half = 0, not_unit = 0, not_one = 0;
};

constexpr std::uint32_t lanes(std::size_t at, std::size_t n) { return ((1u << n) - 1) << at; }
constexpr std::uint32_t VERTEX_LANES = lanes(VERTEX_AT, 3), TEXCOORD_LANES = lanes(TEXCOORD_AT, 2),
                        FRAME_LANES = lanes(NORMAL_AT, 3) | lanes(TANGENT_AT, 4),
                        ALPHA_LANE = lanes(ALPHA_AT, 1);

RowForm form_of(const Misfits& m) {
  return {!(m.not_half & VERTEX_LANES), !(m.not_unit & FRAME_LANES), !(m.not_half & TEXCOORD_LANES),
          !(m.not_one & ALPHA_LANE)};
}

constexpr RowForm NARROWEST{true, true, true, true};

Misfits row_misfits_portable(const float* row) {
  Misfits m;
  const auto half = [&](std::size_t c) { m.not_half |= engine::exactly_half(row[c]) ? 0u : 1u << c; };
  const auto unit = [&](std::size_t c) { m.not_unit |= unit_step(row[c]) ? 0u : 1u << c; };
  for (std::size_t c = VERTEX_AT; c < VERTEX_AT + 3; ++c) half(c);
  for (std::size_t c = TEXCOORD_AT; c < TEXCOORD_AT + 2; ++c) half(c);
  for (std::size_t c = NORMAL_AT; c < NORMAL_AT + 3; ++c) unit(c);
  for (std::size_t c = TANGENT_AT; c < TANGENT_AT + 4; ++c) unit(c);
  m.not_one = row[ALPHA_AT] == 1.0f ? 0u : ALPHA_LANE;
  return m;
}

Misfits scan_portable(const float* row, std::size_t n, std::size_t width) {
  Misfits m;
  for (std::size_t i = 0; i < n && form_of(m) != RowForm{}; ++i, row += width) {
    const Misfits r = row_misfits_portable(row);
    m.not_half |= r.not_half;
    m.not_unit |= r.not_unit;
    m.not_one |= r.not_one;
  }
  return m;
}

// A value known to be exactly a half: most are zeros or normal halves, whose bits are the
// float's own moved down; the rest take the general rounding, which leaves them as they are.
std::uint16_t exact_half_bits(float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  const std::uint32_t magnitude = bits & 0x7fffffffu, sign = (bits >> 16) & 0x8000u;
  if (magnitude - 0x38800000u < 0x0f000000u) return std::uint16_t(sign | (magnitude - 0x38000000u) >> 13);
  return magnitude == 0 ? std::uint16_t(sign) : engine::half_from_float(v);
}

constexpr std::size_t LIGHT_BYTES = 3 * sizeof(float);

// A row at a time, each column in its form, and the block light, if `light` takes it, beside.
// `NARROWEST_ONLY`: only the rows up to the first whose values the narrowest form cannot hold
// (the form is then that); the rows laid out.
template <bool NARROWEST_ONLY>
std::size_t lay_out_portable(const float* row, std::size_t n, std::size_t width, const Layout& layout,
                             std::byte* to, std::byte* light) {
  const std::size_t stride = layout.stride;
  for (std::size_t i = 0; i < n; ++i, row += width, to += stride) {
    if (NARROWEST_ONLY && form_of(row_misfits_portable(row)) != NARROWEST) return i;
    if (light) std::memcpy(light + i * LIGHT_BYTES, row + BLOCKLIGHT_AT, LIGHT_BYTES);
    for (const Layout::Placed& c : layout.columns) {
      const float* from = row + c.at;
      std::byte* at = to + c.offset;
      const auto k_end = std::size_t(c.components);
      switch (c.type) {
        case NumericType::float16:
          for (std::size_t k = 0; k < k_end; ++k) {
            const std::uint16_t h = exact_half_bits(from[k]);
            std::memcpy(at + 2 * k, &h, 2);
          }
          if (c.fourth_one) std::memcpy(at + 2 * k_end, &HALF_ONE_BITS, 2);
          break;
        case NumericType::int8:
          for (std::size_t k = 0; k < k_end; ++k) at[k] = std::byte(std::int8_t(from[k]));
          if (c.fourth_one) at[k_end] = std::byte{1};
          break;
        default:  // a component at a time: a copy of a size known here is a move, not a call
          for (std::size_t k = 0; k < k_end; ++k) std::memcpy(at + 4 * k, from + k, 4);
          break;
      }
    }
  }
  return n;
}

void narrow_indices_portable(const std::uint32_t* from, std::size_t n, std::uint16_t* to) {
  for (std::size_t i = 0; i < n; ++i) to[i] = std::uint16_t(from[i]);
}

// The same three on AVX-512 (with byte permutes), taken where the processor has them: a row's
// first 16 columns are one register, tested and converted at once, and its laid-out bytes are
// gathered from the row, its halves and its bytes in one permute. A form only ever converts
// values it holds exactly, so both builds write the same bytes.
#if defined(__GNUC__) && defined(__x86_64__)
#define QORVALE_ROWS_AVX512 1
#define ROWS_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
// The plain conversions start from an undefined register, which GCC 12 warns of; their zeroing
// forms with every lane kept are the same instructions.
constexpr __mmask16 EVERY_LANE = 0xffff;

[[gnu::always_inline]] ROWS_AVX512 inline Misfits row_misfits_avx512(__m512 v, __m256i halves) {
  const __m512i bits = _mm512_castps_si512(v), one = _mm512_set1_epi32(0x3f800000);
  // Exactly a half: the same bits once there and back (NaNs, which some come back as, are not).
  const __m512i back = _mm512_castps_si512(_mm512_maskz_cvtph_ps(EVERY_LANE, halves));
  const __m512i m = _mm512_and_si512(bits, _mm512_set1_epi32(0x7fffffff));
  return {std::uint32_t(_mm512_cmpneq_epi32_mask(back, bits) | _mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q)),
          std::uint32_t(__mmask16(~(_mm512_cmpeq_epi32_mask(m, one) | _mm512_testn_epi32_mask(m, m)))),
          std::uint32_t(_mm512_cmpneq_epi32_mask(bits, one))};
}

// `row_misfits_avx512` asked of the narrowest form alone, in fewer instructions: whether any
// position or texture coordinate is no half, any frame component not -1, 0 or 1, or the alpha
// not 1.
[[gnu::always_inline]] ROWS_AVX512 inline bool fits_narrowest_avx512(__m512 v, __m256i halves) {
  const __m512i bits = _mm512_castps_si512(v), one = _mm512_set1_epi32(0x3f800000);
  const __m512i back = _mm512_castps_si512(_mm512_maskz_cvtph_ps(EVERY_LANE, halves));
  constexpr __mmask16 HALVES = VERTEX_LANES | TEXCOORD_LANES;
  // A magnitude is 0 or 1 exactly when the smaller of it and its difference in bits from 1 is 0.
  const __m512i m = _mm512_and_si512(bits, _mm512_set1_epi32(0x7fffffff));
  const __m512i unit = _mm512_maskz_min_epu32(EVERY_LANE, m, _mm512_xor_si512(m, one));
  const __mmask16 misfit = _mm512_mask_cmpneq_epi32_mask(HALVES, back, bits) |
                           _mm512_mask_cmp_ps_mask(HALVES, v, v, _CMP_UNORD_Q) |
                           _mm512_mask_test_epi32_mask(FRAME_LANES, unit, unit) |
                           _mm512_mask_cmpneq_epi32_mask(ALPHA_LANE, bits, one);
  return misfit == 0;
}

[[gnu::always_inline]] ROWS_AVX512 inline __m256i halves_of(__m512 v) {
  return _mm512_maskz_cvtps_ph(EVERY_LANE, v, _MM_FROUND_TO_NEAREST_INT);
}

ROWS_AVX512 Misfits scan_avx512(const float* row, std::size_t n, std::size_t width) {
  Misfits m;
  for (std::size_t i = 0; i < n; ++i, row += width) {
    const __m512 v = _mm512_loadu_ps(row);
    const Misfits r = row_misfits_avx512(v, halves_of(v));
    m.not_half |= r.not_half;
    m.not_unit |= r.not_unit;
    m.not_one |= r.not_one;
  }
  return m;
}

template <bool NARROWEST_ONLY>
ROWS_AVX512 std::size_t lay_out_avx512(const float* row, std::size_t n, std::size_t width,
                                       const Layout& layout, std::byte* to, std::byte* light) {
  const __m512i gather = _mm512_loadu_si512(layout.gather.data());
  // The constants' lane, as FROM_CONSTANTS names them.
  const __m512i constants = _mm512_inserti32x4(
      _mm512_setzero_si512(), _mm_setr_epi8(0, 0x3c, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 3);
  const std::size_t stride = layout.stride;
  const __mmask64 keep = stride >= 64 ? ~__mmask64{0} : (__mmask64{1} << stride) - 1;
  for (std::size_t i = 0; i < n; ++i, row += width, to += stride) {
    const __m512 v = _mm512_loadu_ps(row);
    const __m256i halves = halves_of(v);
    if (NARROWEST_ONLY && !fits_narrowest_avx512(v, halves)) return i;
    const __m128i bytes = _mm512_maskz_cvtsepi32_epi8(EVERY_LANE, _mm512_maskz_cvttps_epi32(EVERY_LANE, v));
    const __m512i narrowed =
        _mm512_inserti32x4(_mm512_mask_inserti64x4(constants, 0xff, constants, halves, 0), bytes, 2);
    _mm512_mask_storeu_epi8(to, keep, _mm512_permutex2var_epi8(_mm512_castps_si512(v), gather, narrowed));
    if (light) std::memcpy(light + i * LIGHT_BYTES, row + BLOCKLIGHT_AT, LIGHT_BYTES);
  }
  return n;
}

ROWS_AVX512 void narrow_indices_avx512(const std::uint32_t* from, std::size_t n, std::uint16_t* to) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                        _mm512_maskz_cvtepi32_epi16(EVERY_LANE, _mm512_loadu_si512(from + i)));
  narrow_indices_portable(from + i, n - i, to + i);
}
#endif

std::atomic<bool> rows_portable_forced{false};

// The misfits of the rows from `first` on, `count` of them at most.
Misfits scan(const MeshPart& part, std::size_t first = 0, std::size_t count = SIZE_MAX) {
  const float* rows = part.rows.data() + first * std::size_t(part.width);
  const std::size_t n = std::min(part.num_rows() - first, count);
#ifdef QORVALE_ROWS_AVX512
  if (rows_kernel_is_avx512()) return scan_avx512(rows, n, std::size_t(part.width));
#endif
  return scan_portable(rows, n, std::size_t(part.width));
}

// The rows in `form` (for `NARROWEST_ONLY`, see lay_out_portable), and for 19-wide rows their
// block light in an array of its own; the rows laid out.
template <bool NARROWEST_ONLY>
std::size_t form_rows(const MeshPart& part, RowForm form, GeomArrays& out) {
  const Layout& layout = layout_of(form);
  const std::size_t n = part.num_rows(), width = std::size_t(part.width);
  out.arrays.clear();
  out.arrays.emplace_back(n * layout.stride);
  if (out.blocklight) out.arrays.emplace_back(n * LIGHT_BYTES);
  std::byte* to = out.arrays[0].data();
  std::byte* light = out.blocklight ? out.arrays[1].data() : nullptr;
#ifdef QORVALE_ROWS_AVX512
  if (rows_kernel_is_avx512())
    return lay_out_avx512<NARROWEST_ONLY>(part.rows.data(), n, width, layout, to, light);
#endif
  return lay_out_portable<NARROWEST_ONLY>(part.rows.data(), n, width, layout, to, light);
}

std::vector<std::uint16_t> narrow_indices(const std::vector<std::uint32_t>& indices) {
  std::vector<std::uint16_t> out(indices.size());
#ifdef QORVALE_ROWS_AVX512
  if (rows_kernel_is_avx512()) {
    narrow_indices_avx512(indices.data(), indices.size(), out.data());
    return out;
  }
#endif
  narrow_indices_portable(indices.data(), indices.size(), out.data());
  return out;
}

// The byte layout of the rows, indices left out. Most parts are block faces whose every value
// the narrowest form holds: laid out in it while they are tested, they take one pass over
// their rows. A part with a value it cannot hold is tested on from that row, and laid out
// again in the form the test gives.
GeomArrays split_rows(const MeshPart& part) {
  GeomArrays out;
  out.blocklight = part.width == ROW_BLOCKLIGHT;
  const std::size_t n = part.num_rows();
  // A part whose first row misfits is not laid out twice.
  const std::size_t fitting =
      form_of(scan(part, 0, 1)) == NARROWEST ? form_rows<true>(part, NARROWEST, out) : 0;
  if (fitting == n) {
    out.form = NARROWEST;
    return out;
  }
  out.form = form_of(scan(part, fitting));
  if (out.form == RowForm{} && !out.blocklight) {
    // Rows that nothing narrows are the array as they stand.
    const auto* rows = reinterpret_cast<const std::byte*>(part.rows.data());
    out.arrays.clear();
    out.arrays.emplace_back(rows, rows + n * ROW_PLAIN * sizeof(float));
    return out;
  }
  form_rows<false>(part, out.form, out);
  return out;
}

// Row numbers up to 65535 fit 16 bits, which the GPU copy takes anyway; wider ones are taken
// as they come (moved from a part given up).
template <class Indices>
GeomArrays with_indices(GeomArrays out, std::size_t rows, Indices&& indices) {
  if (rows <= 0x10000u)
    out.indices16 = narrow_indices(indices);
  else
    out.indices32 = std::forward<Indices>(indices);
  return out;
}

}  // namespace

void force_portable_rows(bool on) { rows_portable_forced.store(on); }

bool rows_kernel_is_avx512() {
#ifdef QORVALE_ROWS_AVX512
  static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
  return avx512 && !rows_portable_forced.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

RowForm row_form(const MeshPart& part) { return form_of(scan(part)); }

GeomArrays geom_arrays(const MeshPart& part) {
  return with_indices(split_rows(part), part.num_rows(), part.indices);
}

GeomArrays geom_arrays(MeshPart&& part) {
  return with_indices(split_rows(part), part.num_rows(), std::move(part.indices));
}

engine::NodePath build_geomnode(const std::string& name, GeomArrays arrays) {
  auto data = std::make_shared<engine::VertexData>(name, vertex_format(arrays.form, arrays.blocklight));
  // The buffers match the format by construction: geom_arrays lays them out from it.
  data->adopt_arrays(std::move(arrays.arrays));
  auto geom = std::make_shared<engine::Geom>(data);
  if (arrays.indices32.empty()) {
    geom->set_indices(std::move(arrays.indices16));
  } else {
    geom->set_indices(std::move(arrays.indices32));
  }
  auto payload = std::make_unique<engine::GeomNode>();
  payload->add_geom(std::move(geom));
  engine::NodePath node(name);
  node.node()->set_payload(std::move(payload));
  return node;
}

engine::NodePath build_geomnode(const std::string& name, const MeshPart& part) {
  return build_geomnode(name, geom_arrays(part));
}

}  // namespace qorvale
