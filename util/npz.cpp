#include "util/npz.h"

#include <zip.h>

#include <algorithm>
#include <memory>

#include "util/fs.h"

namespace util {

namespace {

// The archive's members carry a fixed time stamp, so equal arrays give equal files.
constexpr std::uint16_t DOS_DATE_1980_01_01 = (0 << 9) | (1 << 5) | 1;

[[noreturn]] void fail(const std::string& what, zip_error_t* err) {
  const std::string detail = err ? zip_error_strerror(err) : "";
  throw NpyError(what + (detail.empty() ? "" : ": " + detail));
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct SourceFreer {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::vector<std::uint8_t> read_source(zip_source_t* src) {
  if (zip_source_open(src) < 0) fail("cannot read the written archive", zip_source_error(src));
  std::vector<std::uint8_t> out;
  std::uint8_t buf[65536];
  for (;;) {
    const zip_int64_t n = zip_source_read(src, buf, sizeof buf);
    if (n < 0) {
      zip_source_close(src);
      fail("cannot read the written archive", zip_source_error(src));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  zip_source_close(src);
  return out;
}

}  // namespace

void Npz::add(std::string name, Array array) {
  for (auto& e : _entries) {
    if (e.name == name) {
      e.array = std::move(array);
      return;
    }
  }
  _entries.push_back({std::move(name), std::move(array)});
}

const Array* Npz::find(std::string_view name) const {
  for (const auto& e : _entries)
    if (e.name == name) return &e.array;
  return nullptr;
}

const Array& Npz::at(std::string_view name) const {
  if (const Array* a = find(name)) return *a;
  throw NpyError("no array '" + std::string(name) + "' in the archive");
}

std::vector<std::uint8_t> npz_write(const Npz& npz) {
  if (npz.entries().empty()) {
    // libzip writes nothing for an empty archive; an empty ZIP is its end record alone.
    std::vector<std::uint8_t> out(22, 0);
    out[0] = 'P', out[1] = 'K', out[2] = 5, out[3] = 6;
    return out;
  }
  zip_error_t err;
  zip_error_init(&err);
  std::unique_ptr<zip_source_t, SourceFreer> src(zip_source_buffer_create(nullptr, 0, 0, &err));
  if (!src) fail("cannot create an archive", &err);
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(src.get(), ZIP_TRUNCATE, &err));
  if (!zip) fail("cannot create an archive", &err);
  zip_source_keep(src.get());  // the archive releases it on close; we still read it after

  // libzip reads member data only at close, so the encoded arrays must live until then.
  std::vector<std::vector<std::uint8_t>> members;
  members.reserve(npz.entries().size());
  for (const auto& e : npz.entries()) {
    members.push_back(npy_write(e.array));
    const auto& bytes = members.back();
    zip_source_t* data = zip_source_buffer(zip.get(), bytes.data(), bytes.size(), 0);
    if (!data) fail("cannot add '" + e.name + "'", zip_get_error(zip.get()));
    const zip_int64_t idx = zip_file_add(zip.get(), (e.name + ".npy").c_str(), data, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(data);
      fail("cannot add '" + e.name + "'", zip_get_error(zip.get()));
    }
    const auto i = static_cast<zip_uint64_t>(idx);
    if (zip_set_file_compression(zip.get(), i, ZIP_CM_DEFLATE, 6) < 0 ||
        zip_file_set_dostime(zip.get(), i, 0, DOS_DATE_1980_01_01, 0) < 0)
      fail("cannot add '" + e.name + "'", zip_get_error(zip.get()));
  }
  if (zip_close(zip.get()) < 0) fail("cannot write the archive", zip_get_error(zip.get()));
  zip.release();  // closed successfully: freed by libzip
  return read_source(src.get());
}

Npz npz_read(std::span<const std::uint8_t> file, std::size_t max_bytes) {
  // libzip opens empty input as an empty archive; a ZIP has at least its 22-byte end record.
  if (file.size() < 22) throw NpyError("not a ZIP archive");
  zip_error_t err;
  zip_error_init(&err);
  // The buffer is borrowed, not copied: the archive lives only inside this call.
  std::unique_ptr<zip_source_t, SourceFreer> src(zip_source_buffer_create(file.data(), file.size(), 0, &err));
  if (!src) fail("cannot read the archive", &err);
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(src.get(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!zip) {
    const std::string what =
        zip_error_code_zip(&err) == ZIP_ER_NOZIP ? "not a ZIP archive" : "damaged ZIP archive";
    zip_error_fini(&err);
    fail(what, nullptr);
  }
  zip_source_keep(src.get());  // kept for our unique_ptr after the archive is discarded

  Npz npz;
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  // Every member's declared size is judged before the first one is inflated.
  std::size_t total = 0;
  for (zip_int64_t k = 0; k < count; ++k) {
    zip_stat_t st;
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(k), 0, &st) < 0)
      fail("damaged ZIP archive", zip_get_error(zip.get()));
    const std::string name = st.name ? st.name : "";
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".npy") != 0) continue;
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > max_bytes - total)
      throw NpyError("member '" + name + "' declares more data than this archive may hold");
    total += static_cast<std::size_t>(st.size);
  }
  for (zip_int64_t k = 0; k < count; ++k) {
    const auto i = static_cast<zip_uint64_t>(k);
    zip_stat_t st;
    if (zip_stat_index(zip.get(), i, 0, &st) < 0) fail("damaged ZIP archive", zip_get_error(zip.get()));
    const std::string name = st.name ? st.name : "";
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".npy") != 0) continue;
    std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(zip.get(), i, 0));
    if (!f) fail("cannot open member '" + name + "'", zip_get_error(zip.get()));
    // Grow with the data actually inflated rather than trusting the declared size.
    const auto declared = static_cast<std::size_t>(st.size);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::min<std::size_t>(declared, std::size_t{16} << 20));
    std::uint8_t buf[65536];
    for (;;) {
      const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
      if (n < 0) fail("damaged member '" + name + "'", zip_file_get_error(f.get()));
      if (n == 0) break;  // end of member, where libzip has checked the CRC
      if (bytes.size() + static_cast<std::size_t>(n) > declared)
        fail("damaged member '" + name + "'", nullptr);
      bytes.insert(bytes.end(), buf, buf + n);
    }
    if (bytes.size() != declared) fail("damaged member '" + name + "'", nullptr);
    try {
      npz.add(name.substr(0, name.size() - 4), npy_read(bytes));
    } catch (const NpyError& e) {
      throw NpyError("member '" + name + "': " + e.what());
    }
  }
  return npz;
}

void npz_save(const std::filesystem::path& path, const Npz& npz) { atomic_write(path, npz_write(npz)); }

Npz npz_load(const std::filesystem::path& path, std::size_t max_bytes) {
  return npz_read(read_file(path), max_bytes);
}

}  // namespace util
