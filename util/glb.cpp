/*
 * Collects binary data and its JSON description, then joins them into one binary glTF file. Each
 * added block goes to the end of _bin and gets a bufferView in doc, with an accessor on top when
 * it comes through add; the returned indexes let the caller refer to them elsewhere in doc. finish
 * comes last, as it fixes the buffer's length and serialises doc.
 */
#include "util/glb.h"

#include <cstdint>
#include <string>

namespace util {

int GlbWriter::add_view(const void* data, std::size_t bytes) {
  while (_bin.size() % 4) _bin.push_back(0);
  // The offset is taken after the padding, so each view starts on a multiple of 4: after 10 bytes
  // the next begins at 12.
  doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", _bin.size()}, {"byteLength", bytes}});
  const auto* p = static_cast<const unsigned char*>(data);
  _bin.insert(_bin.end(), p, p + bytes);
  return static_cast<int>(doc["bufferViews"].size()) - 1;
}

int GlbWriter::view(const std::vector<unsigned char>& bytes) { return add_view(bytes.data(), bytes.size()); }

int GlbWriter::add(const void* data, std::size_t bytes, int component, const char* type, std::size_t count,
                   const Json& extra) {
  Json a = {
      {"bufferView", add_view(data, bytes)}, {"componentType", component}, {"count", count}, {"type", type}};
  // Keys in extra are set last and so replace those above when the names match; anything but an
  // object is ignored.
  if (extra.is_object())
    for (const auto& [k, v] : extra.items()) a[k] = v;
  doc["accessors"].push_back(a);
  return static_cast<int>(doc["accessors"].size()) - 1;
}

std::vector<unsigned char> GlbWriter::finish() {
  while (_bin.size() % 4) _bin.push_back(0);
  doc["buffers"] = Json::array({{{"byteLength", _bin.size()}}});
  std::string json = doc.dump();
  while (json.size() % 4) json.push_back(' ');
  std::vector<unsigned char> out;
  const auto u32 = [&](std::uint32_t v) {
    // Lowest byte first, as glTF requires, whatever the machine's own byte order.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  out.insert(out.end(), {'g', 'l', 'T', 'F'});
  u32(2);
  // The file header takes 12 bytes and each chunk header 8, so 100 bytes of padded JSON and 40 of
  // data make 168.
  u32(static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + _bin.size()));
  u32(static_cast<std::uint32_t>(json.size()));
  u32(0x4E4F534Au);
  out.insert(out.end(), json.begin(), json.end());
  u32(static_cast<std::uint32_t>(_bin.size()));
  u32(0x004E4942u);
  out.insert(out.end(), _bin.begin(), _bin.end());
  return out;
}

}  // namespace util
