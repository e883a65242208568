#pragma once
// Reads back the shader inputs a node carries, for tests of what a system hands its shaders.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "engine/scene/node_path.h"
#include "engine/scene/render_attribs.h"

namespace testsupport {

// The value of the shader input `name` that `node` holds or inherits, as a T; a value-initialised
// T, and a failed test, when the input is absent or of another kind.
template <class T>
T shader_input(const engine::NodePath& node, const std::string& name) {
  const std::optional<engine::ShaderInput> value = node.get_shader_input(name);
  if (!value) {
    ADD_FAILURE() << "no shader input " << name;
    return T{};
  }
  const T* typed = std::get_if<T>(&*value);
  if (typed == nullptr) {
    ADD_FAILURE() << "shader input " << name << " holds another kind of value";
    return T{};
  }
  return *typed;
}

}  // namespace testsupport
