#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scene/node.h"

namespace engine {

class Texture;
class Shader;

// A handle to a node. Equal handles name the same node; a handle to a removed node reads
// as empty, so registries can prune it instead of crashing. Game classes may derive from it.
class NodePath {
 public:
  NodePath() = default;
  // A new, unattached node.
  explicit NodePath(std::string name);
  explicit NodePath(std::shared_ptr<Node> node);
  virtual ~NodePath() = default;
  NodePath(const NodePath&) = default;
  NodePath& operator=(const NodePath&) = default;

  bool is_empty() const { return !_node || _node->is_removed(); }
  explicit operator bool() const { return !is_empty(); }
  bool operator==(const NodePath& other) const { return node() == other.node(); }
  Node* node() const { return is_empty() ? nullptr : _node.get(); }
  const std::shared_ptr<Node>& node_ptr() const;

  // --- hierarchy ---
  const std::string& get_name() const;
  void set_name(std::string name);
  NodePath attach_new_node(std::string name) const;
  NodePath attach_new_node(std::unique_ptr<NodePayload> payload, std::string name) const;
  // Moves the node under `parent` (as its last child), keeping its local transform.
  void reparent_to(const NodePath& parent) const;
  // Like reparent_to, but keeps the node where it is in the world.
  void wrt_reparent_to(const NodePath& parent) const;
  void detach_node() const;
  // Detaches the node; it and its whole subtree read as empty from then on.
  void remove_node() const;
  // A deep copy under `parent`; geometry vertex data and textures are shared.
  NodePath copy_to(const NodePath& parent) const;
  NodePath get_parent() const;
  std::vector<NodePath> get_children() const;
  int get_num_children() const;
  NodePath get_child(int i) const;
  bool is_ancestor_of(const NodePath& other) const;
  NodePath get_top() const;

  // "name", "a/b", "**/name", "*" and "**" patterns (with * wildcards in names); also
  // "+kind" as the last component to match a payload kind, e.g. "**/+geom".
  NodePath find(std::string_view path) const;
  std::vector<NodePath> find_all_matches(std::string_view path) const;

  // --- transform ---
  void set_pos(const glm::vec3& pos) const;
  void set_pos(float x, float y, float z) const { set_pos({x, y, z}); }
  void set_pos(const NodePath& other, const glm::vec3& pos) const;
  void set_x(float x) const;
  void set_y(float y) const;
  void set_z(float z) const;
  glm::vec3 get_pos() const;
  glm::vec3 get_pos(const NodePath& other) const;
  void set_hpr(const glm::vec3& hpr) const;
  void set_hpr(float h, float p, float r) const { set_hpr({h, p, r}); }
  void set_hpr(const NodePath& other, const glm::vec3& hpr) const;
  void set_h(float h) const;
  void set_p(float p) const;
  void set_r(float r) const;
  glm::vec3 get_hpr() const;
  glm::vec3 get_hpr(const NodePath& other) const;
  void set_quat(const glm::quat& q) const;
  void set_quat(const NodePath& other, const glm::quat& q) const;
  glm::quat get_quat() const;
  glm::quat get_quat(const NodePath& other) const;
  void set_scale(float s) const { set_scale(glm::vec3(s)); }
  void set_scale(const glm::vec3& s) const;
  void set_scale(float x, float y, float z) const { set_scale({x, y, z}); }
  glm::vec3 get_scale() const;
  void set_pos_hpr(const glm::vec3& pos, const glm::vec3& hpr) const;
  // Turns the node's +Y toward a point given in its parent's space.
  void look_at(const glm::vec3& point, const glm::vec3& up = {0.0f, 0.0f, 1.0f}) const;
  void look_at(const NodePath& other, const glm::vec3& point = glm::vec3(0.0f),
               const glm::vec3& up = {0.0f, 0.0f, 1.0f}) const;
  const Transform& get_transform() const;
  void set_transform(const Transform& t) const;
  void clear_transform() const { set_transform(Transform{}); }
  glm::mat4 get_mat() const;
  // This node's space to `other`'s space (to world space when other is empty).
  glm::mat4 get_mat(const NodePath& other) const;
  glm::mat4 get_net_transform() const;
  glm::mat4 get_inverse_net_transform() const;
  glm::vec3 get_relative_point(const NodePath& other, const glm::vec3& point) const;
  glm::vec3 get_relative_vector(const NodePath& other, const glm::vec3& vector) const;

  // --- visibility ---
  void hide() const;
  void hide(uint32_t camera_mask) const;
  void show() const;
  void show(uint32_t camera_mask) const;
  void show_through(uint32_t camera_mask = ALL_CAMERAS) const;
  // Hidden from a camera with this mask, counting the ancestors' masks too: a camera sees
  // the node while it has at least one bit the node is not hidden from.
  bool is_hidden(uint32_t camera_mask = ALL_CAMERAS) const;
  void stash() const;
  void unstash() const;
  bool is_stashed() const;
  void set_final(bool final) const;
  void set_bounds_infinite(bool infinite = true) const;

  // --- tags ---
  void set_tag(const std::string& key, std::string value) const;
  std::string get_tag(std::string_view key) const;
  bool has_tag(std::string_view key) const;
  void clear_tag(std::string_view key) const;
  // The tag on this node or the nearest ancestor that has it.
  std::string get_net_tag(std::string_view key) const;

  // --- render state ---
  const RenderState::Ptr& get_state() const;
  void set_state(RenderState::Ptr state) const;
  void clear_state() const { set_state(RenderState::empty()); }
  // The state this node draws with below the root (its ancestors composed down to it).
  RenderState::Ptr get_net_state() const;
  // The node's own attribute of a kind and its override, to restore later with set_attrib.
  std::optional<AttribEntry> get_attrib(AttribKind kind) const;
  template <class A>
  const A* get_attrib_as() const {
    return is_empty() ? nullptr : node()->state()->get_attrib<A>();
  }
  bool has_attrib(AttribKind kind) const;
  void set_attrib(const AttribPtr& attrib, int override = 0) const;
  void clear_attrib(AttribKind kind) const;

  void set_shader(std::shared_ptr<Shader> shader, int override = 0) const;
  void set_shader_off(int override = 0) const;
  void clear_shader() const;
  void set_shader_input(const std::string& name, ShaderInput value, int override = 0) const;
  void clear_shader_input(const std::string& name) const;
  // The nearest value of an input, from this node up through its ancestors.
  std::optional<ShaderInput> get_shader_input(const std::string& name) const;
  void set_shader_flag(uint32_t flag, bool value, int override = 0) const;
  void set_transparency(TransparencyMode mode, int override = 0) const;
  void clear_transparency() const { clear_attrib(AttribKind::transparency); }
  void set_alpha_test(AlphaTestMode mode, float reference, int override = 0) const;
  void set_blend(BlendFactor src, BlendFactor dst, int override = 0) const;
  void set_blend_off(int override = 0) const;
  void set_two_sided(bool two_sided, int override = 0) const;
  void set_depth_test(bool on, int override = 0) const;
  void set_depth_write(bool on, int override = 0) const;
  void set_depth_offset(int offset, int override = 0) const;
  void set_color(const glm::vec4& color, int override = 0) const;
  void set_color_off(int override = 0) const;
  void set_color_scale(const glm::vec4& scale, int override = 0) const;
  void set_alpha_scale(float alpha, int override = 0) const;
  glm::vec4 get_color_scale() const;
  void set_material(const Material& material, int override = 0) const;
  void set_texture(std::shared_ptr<Texture> texture, int override = 0) const;
  void set_texture(std::shared_ptr<TextureStage> stage, std::shared_ptr<Texture> texture,
                   int override = 0) const;
  std::shared_ptr<Texture> get_texture(
      const std::shared_ptr<TextureStage>& stage = TextureStage::default_stage()) const;
  void set_tex_offset(std::shared_ptr<TextureStage> stage, glm::vec2 offset) const;
  void set_tex_scale(std::shared_ptr<TextureStage> stage, glm::vec2 scale) const;
  void set_light(const NodePath& light, int override = 0) const;
  void set_light_off(const NodePath& light, int override = 0) const;
  // Turns every light off below this node.
  void set_light_off(int override = 0) const;
  void clear_light(const NodePath& light) const;
  void clear_light() const { clear_attrib(AttribKind::light); }
  void set_bin(std::string bin_name, int sort, int override = 0) const;
  void clear_bin() const { clear_attrib(AttribKind::bin); }
  void set_billboard_point_eye(int override = 0) const;
  // 0 turns multisampling off for the subtree; any other mode keeps it on.
  void set_antialias(int mode, int override = 0) const;
  // Points of the subtree drawn `pixels` wide (1 without it).
  void set_point_size(float pixels, int override = 0) const;

 protected:
  std::shared_ptr<Node> _node;

 private:
  Node& n() const;
  void edit_transform(const Transform& t) const;
};

}  // namespace engine
