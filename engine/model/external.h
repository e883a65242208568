#pragma once

// Where a glTF file's external buffers and images may come from: the model loader and the
// render package's glTF readers resolve URIs through the same containment rule.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace engine::gltf {

// "%XX" escapes of a URI decoded; a malformed escape stays as written.
std::string percent_decode(std::string_view uri);

// The file a (percent-decoded) URI names in `folder`, after links are followed, when it lies
// inside `boundary`; nothing, with the reason in `refusal`, for an empty or absolute URI, one
// with backslashes, or one that leads outside `boundary` (".." parts included).
std::optional<std::filesystem::path> resolve_external(const std::filesystem::path& folder,
                                                      const std::filesystem::path& boundary, std::string uri,
                                                      std::string* refusal);

}  // namespace engine::gltf
