/*
 * Turns arrays into NPY bytes and back, and converts their elements between numeric types. Writing
 * builds type and shape as a Python dict literal, pads it and appends the raw buffer. Reading runs
 * HeaderParser over that literal, checks the size it implies against the bytes present, then
 * copies the data out and normalises it. Elements are reached by byte offset, with the element
 * size taken from TYPES or, for text, from the width. Shapes pass through checked_count before a
 * buffer is sized, and the later unchecked arithmetic relies on that.
 */
#include "util/npy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "util/fs.h"
#include "util/utf8.h"

namespace util {

static_assert(sizeof(bool) == 1, "b1 arrays are viewed as bool");

namespace {

constexpr std::size_t MAX_DIMS = 32;  // numpy's own limit keeps every header small
constexpr char MAGIC[] = "\x93NUMPY";

struct TypeInfo {
  DType dtype;
  const char* descr;  // without the byte-order character
  std::size_t itemsize;
};

// Text has no row because its element size depends on the width. npy_read searches this table by
// descr and info by dtype, so a numeric type needs its row both to be read and to be written.
constexpr TypeInfo TYPES[] = {
    {DType::u1, "u1", 1}, {DType::i1, "i1", 1}, {DType::b1, "b1", 1}, {DType::u2, "u2", 2},
    {DType::i2, "i2", 2}, {DType::u4, "u4", 4}, {DType::i4, "i4", 4}, {DType::i8, "i8", 8},
    {DType::f2, "f2", 2}, {DType::f4, "f4", 4}, {DType::f8, "f8", 8},
};

const TypeInfo& info(DType d) {
  for (const auto& t : TYPES)
    if (t.dtype == d) return t;
  throw NpyError("text arrays have no fixed element size");
}

// Returns the byte size of an array, or its element count when itemsize is 1. Dividing the maximum
// by d tests each product before it can wrap; d != 0 guards that division, and an empty shape
// gives itemsize itself.
std::size_t checked_count(const std::vector<std::size_t>& shape, std::size_t itemsize) {
  std::size_t n = itemsize;
  for (std::size_t d : shape) {
    if (d != 0 && n > std::numeric_limits<std::size_t>::max() / d) throw NpyError("array shape is too large");
    n *= d;
  }
  return n;
}

// Splits the half into 1 sign, 5 exponent and 10 fraction bits. Exponent 0 means zero or a
// subnormal, without the implicit 0x400 bit; 31 means infinity or NaN. For example 0xC000 has sign
// 1, exponent 16 and fraction 0, so 1024 * 2^-9 = 2 becomes -2.
double half_to_double(std::uint16_t h) {
  const int sign = h >> 15, exp = (h >> 10) & 0x1F, frac = h & 0x3FF;
  double v;
  if (exp == 0)
    v = std::ldexp(frac, -24);
  else if (exp == 31)
    v = frac ? std::nan("") : INFINITY;
  else
    v = std::ldexp(frac | 0x400, exp - 25);
  return sign ? -v : v;
}

// Copying through memcpy avoids alignment and aliasing trouble with a plain byte pointer. The
// bytes are taken in the machine's own order, so the little-endian buffer needs a little-endian
// machine.
template <class T>
T load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void store(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

bool is_float(DType d) { return d == DType::f2 || d == DType::f4 || d == DType::f8; }

// Widens an integer element to 64 bits, keeping its sign. Float types fall to the default and give
// 0, so callers must send those to load_float.
std::int64_t load_int(DType d, const std::uint8_t* p) {
  switch (d) {
    case DType::u1:
    case DType::b1:
      return *p;
    case DType::i1:
      return load<std::int8_t>(p);
    case DType::u2:
      return load<std::uint16_t>(p);
    case DType::i2:
      return load<std::int16_t>(p);
    case DType::u4:
      return load<std::uint32_t>(p);
    case DType::i4:
      return load<std::int32_t>(p);
    case DType::i8:
      return load<std::int64_t>(p);
    default:
      return 0;
  }
}

double load_float(DType d, const std::uint8_t* p) {
  switch (d) {
    case DType::f2:
      return half_to_double(load<std::uint16_t>(p));
    case DType::f4:
      return load<float>(p);
    case DType::f8:
      return load<double>(p);
    default:
      return static_cast<double>(load_int(d, p));
  }
}

void store_int(DType d, std::uint8_t* p, std::int64_t v) {
  // Conversions to narrower integers wrap modulo 2^n, as numpy's casts do.
  switch (d) {
    case DType::u1:
      *p = static_cast<std::uint8_t>(v);
      break;
    case DType::b1:
      *p = v != 0;
      break;
    case DType::i1:
      store(p, static_cast<std::int8_t>(v));
      break;
    case DType::u2:
      store(p, static_cast<std::uint16_t>(v));
      break;
    case DType::i2:
      store(p, static_cast<std::int16_t>(v));
      break;
    case DType::u4:
      store(p, static_cast<std::uint32_t>(v));
      break;
    case DType::i4:
      store(p, static_cast<std::int32_t>(v));
      break;
    case DType::i8:
      store(p, v);
      break;
    default:
      break;
  }
}

// The test is written negated so that NaN, for which both comparisons are false, also gives 0.
// Casting a double outside the 64-bit range would be undefined behaviour.
std::int64_t float_to_int(double v) {
  if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
  return static_cast<std::int64_t>(v);
}

// ---- header: a Python dict literal such as {'descr': '<u2', 'fortran_order': False, 'shape': (16, 16, 384),
// }

struct Header {
  std::string descr;
  bool fortran_order = false;
  std::vector<std::size_t> shape;
};

// A cursor over borrowed text: _i moves only past characters that are there, so it never exceeds
// the size and substr(_i, ...) cannot throw. The text must outlive the parser, but the Header it
// returns owns its strings.
class HeaderParser {
 public:
  explicit HeaderParser(std::string_view s) : _s(s) {}

  // Accepts the three keys in any order; a repeated key keeps its last value. Text after the
  // closing brace is not looked at.
  Header parse() {
    Header h;
    bool have_descr = false, have_order = false, have_shape = false;
    expect('{');
    while (true) {
      ws();
      // Testing for the brace at the top of the loop lets a trailing comma through, which
      // npy_write itself puts after the shape.
      if (peek() == '}') break;
      const std::string key = string_literal();
      expect(':');
      ws();
      if (key == "descr") {
        if (peek() != '\'' && peek() != '"') throw NpyError("structured arrays are not supported");
        h.descr = string_literal();
        have_descr = true;
      } else if (key == "fortran_order") {
        h.fortran_order = boolean();
        have_order = true;
      } else if (key == "shape") {
        h.shape = tuple();
        have_shape = true;
      } else {
        throw NpyError("unexpected key '" + key + "' in the array header");
      }
      ws();
      if (peek() == ',') {
        ++_i;
        continue;
      }
      if (peek() != '}') bad();
    }
    if (!have_descr || !have_order || !have_shape)
      throw NpyError("array header lacks descr, fortran_order or shape");
    return h;
  }

 private:
  std::string_view _s;
  std::size_t _i = 0;

  [[noreturn]] static void bad() { throw NpyError("malformed array header"); }
  // The end of the text reads as NUL, which matches none of the characters the parser looks for,
  // so a cut-off header ends in an error instead of a read past the end.
  char peek() const { return _i < _s.size() ? _s[_i] : '\0'; }
  void ws() {
    while (_i < _s.size() && (_s[_i] == ' ' || _s[_i] == '\t' || _s[_i] == '\n')) ++_i;
  }
  void expect(char c) {
    ws();
    if (peek() != c) bad();
    ++_i;
  }
  // Takes everything up to the next quote of the same kind; a backslash has no special meaning.
  std::string string_literal() {
    ws();
    const char q = peek();
    if (q != '\'' && q != '"') bad();
    const std::size_t end = _s.find(q, _i + 1);
    if (end == std::string_view::npos) bad();
    std::string out(_s.substr(_i + 1, end - _i - 1));
    _i = end + 1;
    return out;
  }
  bool boolean() {
    if (_s.substr(_i, 4) == "True") {
      _i += 4;
      return true;
    }
    if (_s.substr(_i, 5) == "False") {
      _i += 5;
      return false;
    }
    bad();
  }
  // Reads "()", "(5,)" and "(2, 3)", and also "(5)", since the comma before the closing
  // parenthesis is optional.
  std::vector<std::size_t> tuple() {
    expect('(');
    std::vector<std::size_t> dims;
    while (true) {
      ws();
      if (peek() == ')') {
        ++_i;
        break;
      }
      std::size_t v = 0;
      bool any = false;
      while (peek() >= '0' && peek() <= '9') {
        const auto digit = static_cast<std::size_t>(peek() - '0');
        // Tests before multiplying: v * 10 + digit fits exactly when v is at most (max - digit) /
        // 10.
        if (v > (std::numeric_limits<std::size_t>::max() - digit) / 10)
          throw NpyError("array shape is too large");
        v = v * 10 + digit;
        any = true;
        ++_i;
      }
      if (peek() == 'L') ++_i;  // Python 2 writers marked long integers
      if (!any) bad();
      dims.push_back(v);
      if (dims.size() > MAX_DIMS) throw NpyError("array has too many dimensions");
      ws();
      if (peek() == ',')
        ++_i;
      else if (peek() != ')')
        bad();
    }
    return dims;
  }
};

std::string shape_text(const std::vector<std::size_t>& shape) {
  // Python's tuple repr: (), (5,), (2, 3).
  std::string s = "(";
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (k) s += ", ";
    s += std::to_string(shape[k]);
  }
  // Without the comma Python would read "(5)" as a plain number, not a tuple.
  if (shape.size() == 1) s += ",";
  return s + ")";
}

}  // namespace

// Text is refused because a DType alone does not tell its width. An empty shape makes
// checked_count return one itemsize, hence one element.
Array::Array(DType dtype, std::vector<std::size_t> shape) : _dtype(dtype), _shape(std::move(shape)) {
  if (dtype == DType::U) throw NpyError("text arrays are made with Array::texts");
  if (_shape.size() > MAX_DIMS) throw NpyError("array has too many dimensions");
  _itemsize = info(dtype).itemsize;
  _data.assign(checked_count(_shape, _itemsize), 0);
}

// Decodes all strings first, since the longest one sets the width of every element. For "a" and
// "abc" the width is 3 and the itemsize 12: "a" fills bytes 0 to 3, zeros pad it to 12, and "abc"
// starts at 12.
Array Array::texts(const std::vector<std::string>& utf8, std::vector<std::size_t> shape) {
  Array a;
  a._dtype = DType::U;
  a._shape = std::move(shape);
  if (a._shape.size() > MAX_DIMS) throw NpyError("array has too many dimensions");
  if (checked_count(a._shape, 1) != utf8.size()) throw NpyError("text count does not match the shape");
  std::vector<std::u32string> points;
  // Starting at 1 keeps the itemsize above zero when all strings are empty; npy_read refuses a
  // text type of width 0.
  std::size_t width = 1;
  for (const auto& s : utf8) {
    try {
      points.push_back(utf8_decode(s));
    } catch (const std::invalid_argument&) {
      throw NpyError("text is not valid UTF-8");
    }
    width = std::max(width, points.back().size());
  }
  a._itemsize = width * 4;
  a._data.assign(utf8.size() * a._itemsize, 0);
  for (std::size_t i = 0; i < points.size(); ++i)
    for (std::size_t k = 0; k < points[i].size(); ++k)
      store(a._data.data() + i * a._itemsize + k * 4, static_cast<std::uint32_t>(points[i][k]));
  return a;
}

// The product needs no overflow check here, because the constructor, texts and npy_read have
// already run the shape through checked_count.
std::size_t Array::size() const {
  std::size_t n = 1;
  for (std::size_t d : _shape) n *= d;
  return n;
}

// The views reinterpret the raw bytes, so the type must match exactly; a wrong one would also give
// a span of the wrong byte length.
void Array::check_view(DType want) const {
  if (want != _dtype) throw NpyError("array element type does not match the requested view");
}

// Each character takes 4 bytes, so the width is _itemsize / 4. Only NULs at the end are dropped;
// one between other characters stays.
std::string Array::text(std::size_t i) const {
  if (_dtype != DType::U) throw NpyError("not a text array");
  if (i >= size()) throw NpyError("text index out of range");
  std::string out;
  const std::uint8_t* p = _data.data() + i * _itemsize;
  std::size_t n = _itemsize / 4;
  // numpy drops trailing NUL characters when it hands out an element.
  while (n > 0 && load<std::uint32_t>(p + (n - 1) * 4) == 0) --n;
  for (std::size_t k = 0; k < n; ++k) utf8_append(out, load<std::uint32_t>(p + k * 4));
  return out;
}

// Converts element by element into a new array of the same shape. A float bound for an integer
// type is truncated to 64 bits first and then wrapped: 300.9 to u1 becomes 300, then 44.
Array Array::astype(DType to) const {
  if (_dtype == DType::U || to == DType::U) throw NpyError("text arrays cannot be converted");
  if (to == DType::f2) throw NpyError("conversion to <f2 is not supported");
  Array out(to, _shape);
  const std::size_t n = size();
  const std::size_t src = _itemsize, dst = out._itemsize;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = _data.data() + i * src;
    std::uint8_t* q = out._data.data() + i * dst;
    // The order of cases matters. Bool compares the float itself, so 0.5 becomes true instead of
    // being truncated to 0, and NaN is true as well. Integer to integer stays out of double, which
    // would turn 9007199254740993 into 9007199254740992.
    if (to == DType::f4)
      store(q, static_cast<float>(load_float(_dtype, p)));
    else if (to == DType::f8)
      store(q, load_float(_dtype, p));
    else if (to == DType::b1)
      *q = load_float(_dtype, p) != 0.0;
    else if (is_float(_dtype))
      store_int(to, q, float_to_int(load_float(_dtype, p)));
    else
      store_int(to, q, load_int(_dtype, p));
  }
  return out;
}

// Elements of i8 beyond 2^53 in magnitude may be rounded, as a double cannot hold them all.
std::vector<double> Array::to_doubles() const {
  if (_dtype == DType::U) throw NpyError("text arrays have no numeric values");
  std::vector<double> out(size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = load_float(_dtype, _data.data() + i * _itemsize);
  return out;
}

// Lays out 6 magic bytes, 2 version bytes, a 2-byte header length, the header and the data. Two
// length bytes are enough: at most 32 dimensions of up to 20 digits keep the header far below
// 65536.
std::vector<std::uint8_t> npy_write(const Array& a) {
  const std::string descr = a.dtype() == DType::U ? "<U" + std::to_string(a.itemsize() / 4)
                            : a.itemsize() == 1   ? std::string("|") + info(a.dtype()).descr
                                                  : std::string("<") + info(a.dtype()).descr;
  std::string header =
      "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape_text(a.shape()) + ", }";
  // Pad with blanks and a newline so that the data starts on a 64-byte boundary.
  const std::size_t prefix = 10;
  // A u1 array of shape (3,) has a 57-character header: 10 + 57 + 1 = 68, 68 % 64 = 4, so 60
  // blanks bring the data to offset 128. An exact multiple gives 64, which the next line turns
  // into no padding.
  const std::size_t pad = 64 - (prefix + header.size() + 1) % 64;
  header.append(pad == 64 ? 0 : pad, ' ');
  header += '\n';
  // The explicit 6 leaves out the literal's terminating NUL.
  std::string head(MAGIC, 6);
  head += '\x01';
  head += '\x00';
  // The length goes low byte first and counts the padding and the newline, so it must be taken
  // after both are added.
  head += static_cast<char>(header.size() & 0xFF);
  head += static_cast<char>(header.size() >> 8);
  head += header;
  std::vector<std::uint8_t> out;
  out.reserve(head.size() + a.bytes().size());
  out.assign(head.begin(), head.end());
  out.insert(out.end(), a.bytes().begin(), a.bytes().end());
  return out;
}

// The major version decides whether the header length takes 2 or 4 bytes. Bytes left over after
// the array's data are ignored.
Array npy_read(std::span<const std::uint8_t> file) {
  if (file.size() < 10 || std::memcmp(file.data(), MAGIC, 6) != 0) throw NpyError("not an NPY array");
  const int major = file[6];
  std::size_t header_len, prefix;
  if (major == 1) {
    header_len = file[8] | (std::size_t{file[9]} << 8);
    prefix = 10;
  } else if (major == 2 || major == 3) {
    if (file.size() < 12) throw NpyError("truncated NPY header");
    header_len =
        file[8] | (std::size_t{file[9]} << 8) | (std::size_t{file[10]} << 16) | (std::size_t{file[11]} << 24);
    prefix = 12;
  } else {
    throw NpyError("unsupported NPY format version " + std::to_string(major) + "." + std::to_string(file[7]));
  }
  // Both branches have made sure that the file holds at least prefix bytes, so the subtraction
  // cannot wrap.
  if (header_len > file.size() - prefix) throw NpyError("truncated NPY header");
  const std::string_view text(reinterpret_cast<const char*>(file.data() + prefix), header_len);
  const Header h = HeaderParser(text).parse();

  if (h.fortran_order) throw NpyError("Fortran-order arrays are not supported");
  // Two characters guarantee a byte-order mark and a non-empty kind, which kind[0] below depends
  // on.
  if (h.descr.size() < 2) throw NpyError("unknown element type '" + h.descr + "'");
  const char order = h.descr[0];
  const std::string kind = h.descr.substr(1);
  if (kind == "O") throw NpyError("object arrays are not supported");

  Array a;
  a._shape = h.shape;
  if (kind[0] == 'U') {
    if (order != '<' && order != '>' && order != '=' && order != '|')
      throw NpyError("unknown element type '" + h.descr + "'");
    std::size_t width = 0;
    for (std::size_t k = 1; k < kind.size(); ++k) {
      // The limit is tested before each digit is added, so width ends at no more than 167772169
      // and multiplying it by 4 cannot overflow.
      if (kind[k] < '0' || kind[k] > '9' || width > 1u << 24)
        throw NpyError("unknown element type '" + h.descr + "'");
      width = width * 10 + static_cast<std::size_t>(kind[k] - '0');
    }
    if (kind.size() < 2 || width == 0) throw NpyError("unknown element type '" + h.descr + "'");
    a._dtype = DType::U;
    a._itemsize = width * 4;
  } else {
    const TypeInfo* t = nullptr;
    for (const auto& cand : TYPES)
      if (kind == cand.descr) t = &cand;
    if (!t) throw NpyError("unsupported element type '" + h.descr + "'");
    // Byte order means nothing for one-byte elements; '=' is this machine's, little-endian.
    if (order != '<' && order != '>' && order != '|' && order != '=')
      throw NpyError("unknown element type '" + h.descr + "'");
    a._dtype = t->dtype;
    a._itemsize = t->itemsize;
  }
  // An overflowing product must be refused here, since a wrapped one could pass the size test
  // below. That test cannot wrap either, as start was already shown to lie within the file.
  const std::size_t nbytes = checked_count(a._shape, a._itemsize);
  const std::size_t start = prefix + header_len;
  if (nbytes > file.size() - start) throw NpyError("truncated NPY data");
  a._data.assign(file.begin() + static_cast<std::ptrdiff_t>(start),
                 file.begin() + static_cast<std::ptrdiff_t>(start + nbytes));
  // Big-endian data is turned into the one byte order arrays hold; text swaps per character.
  const std::size_t unit = a._dtype == DType::U ? 4 : a._itemsize;
  // With '>u2' the bytes 01 02 become 02 01, which reads as 258. A '>U2' element is reversed as
  // two groups of 4, because reversing all 8 bytes would also swap its characters.
  if (order == '>' && unit > 1) {
    for (std::size_t k = 0; k + unit <= a._data.size(); k += unit)
      std::reverse(a._data.begin() + static_cast<std::ptrdiff_t>(k),
                   a._data.begin() + static_cast<std::ptrdiff_t>(k + unit));
  }
  if (a._dtype == DType::b1) {
    // Only 0 and 1 are valid bool bytes; numpy treats any other byte as true.
    for (auto& b : a._data) b = b != 0;
  } else if (a._dtype == DType::U) {
    // Runs after the byte swap, since a big-endian "A" would still read as 0x41000000 and be
    // refused. Surrogates and values above 0x10FFFF stop here, before text() could hand them to
    // utf8_append.
    for (std::size_t k = 0; k < a._data.size(); k += 4) {
      const auto cp = load<std::uint32_t>(a._data.data() + k);
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        throw NpyError("text array holds an invalid character");
    }
  }
  return a;
}

// The array is encoded in full before atomic_write is called, so a failure in npy_write leaves the
// path untouched.
void npy_save(const std::filesystem::path& path, const Array& array) { atomic_write(path, npy_write(array)); }

// npy_read copies the elements out, so the returned array does not depend on the file's buffer.
Array npy_load(const std::filesystem::path& path) { return npy_read(read_file(path)); }

}  // namespace util
