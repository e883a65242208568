/*
 * Turns a URI from a glTF file into a path on disk, and refuses it unless the resolved path lies
 * within a boundary folder. Percent escapes have to be decoded before the path is resolved,
 * because resolution takes the text literally and would treat an escaped ".." as an ordinary name.
 */
#include "engine/model/external.h"

#include <system_error>

namespace engine::gltf {

namespace fs = std::filesystem;

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares whole components, so "/a/bc" is not inside "/a/b". A folder counts as inside itself.
bool inside(const fs::path& p, const fs::path& folder) {
  auto a = p.begin();
  for (auto b = folder.begin(); b != folder.end(); ++b, ++a) {
    if (b->empty()) continue;  // a trailing separator
    if (a == p.end() || *a != *b) return false;
  }
  return true;
}

}  // namespace

std::string percent_decode(std::string_view uri) {
  std::string out;
  out.reserve(uri.size());
  for (size_t i = 0; i < uri.size(); ++i) {
    // Two characters must follow the percent sign: "%20" becomes a space (2 * 16 + 0 = 32), while
    // "%2" at the end is copied as it is.
    if (uri[i] == '%' && i + 2 < uri.size()) {
      const int hi = hex_digit(uri[i + 1]), lo = hex_digit(uri[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(uri[i]);
  }
  return out;
}

std::optional<fs::path> resolve_external(const fs::path& folder, const fs::path& boundary, std::string uri,
                                         std::string* refusal) {
  // "./name" and "name" mean the same.
  if (uri.starts_with("./")) uri.erase(0, 2);
  const fs::path rel(uri);
  const auto refuse = [&](std::string why) -> std::optional<fs::path> {
    // The first reason stands; text already in the string is not overwritten.
    if (refusal && refusal->empty()) *refusal = std::move(why);
    return std::nullopt;
  };
  if (uri.empty()) return refuse("empty URI");
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory() ||
      uri.find('\\') != std::string::npos)
    return refuse("absolute URI \"" + uri + "\"");
  bool climbs = false;
  for (const auto& part : rel) climbs = climbs || part == "..";
  std::error_code ec;
  // Accepts a missing tail, so a path to a file that does not exist still resolves.
  const fs::path full = fs::weakly_canonical(folder / rel, ec);
  if (ec) return refuse("cannot resolve \"" + uri + "\"");
  // ".." is judged on the resolved file: a shipped prop may reach a sibling folder of the
  // assets root, never past it.
  if (!inside(full, boundary))
    return refuse(climbs ? "URI \"" + uri + "\" leaves the model's folder"
                         : "URI \"" + uri + "\" leads outside " + boundary.string());
  return full;
}

}  // namespace engine::gltf
