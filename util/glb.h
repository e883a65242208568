#pragma once
// Writing binary glTF (.glb) for the generators: a JSON document built in insertion order and
// one binary buffer that accessors append to. Floats print the same on every run, so the same
// model gives the same bytes.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <vector>

namespace util {

class GlbWriter {
 public:
  using Json = nlohmann::ordered_json;

  Json doc = Json::object();

  // Appends `values` as a buffer view with an accessor over it (`extra` adds members such as
  // "min" and "max"); returns the accessor's index.
  template <class T>
  int accessor(const std::vector<T>& values, int component, const char* type, std::size_t count,
               const Json& extra = {}) {
    return add(values.data(), values.size() * sizeof(T), component, type, count, extra);
  }
  // Appends raw bytes (an embedded image) as a buffer view of their own; returns its index.
  int view(const std::vector<unsigned char>& bytes);
  // The file: the buffer's entry, then the framed JSON and binary chunks.
  std::vector<unsigned char> finish();

 private:
  int add(const void* data, std::size_t bytes, int component, const char* type, std::size_t count,
          const Json& extra);
  int add_view(const void* data, std::size_t bytes);
  std::vector<unsigned char> _bin;
};

}  // namespace util
