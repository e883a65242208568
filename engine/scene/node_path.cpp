/*
 * Implements the handle through which the scene graph is edited and queried: tree structure, path
 * search, transforms, visibility, tags and render state. The handle keeps no scene data itself;
 * its calls read or change the node it shares with other handles, and on an empty path they do
 * nothing or return a neutral value. Transform setters go through set_transform on the node, which
 * marks the ancestors' bounds stale. Render setters build an attrib and end in set_attrib, while
 * the queries named "net" walk the parent links to combine or search the ancestors' values.
 */
#include "engine/scene/node_path.h"

#include <algorithm>

namespace engine {

namespace {

// get_name returns a reference, so an empty path needs a string that outlives the call.
const std::string EMPTY_NAME;

// Matches greedily and goes back only to the latest '*', so it needs no recursion. For "a*c"
// against "abcc", the star first covers nothing, then "b", then "bc", at which point the final "c"
// meets the end of the name.
bool glob_match(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      // Lets the last star swallow one more character and retries the pattern just after it.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Only trailing stars may be left over once the name is used up, since they can match nothing.
  return p == pattern.size();
}

bool component_matches(std::string_view comp, const Node& node) {
  // A leading '+' tests the payload's kind in place of the name, exactly and without wildcards:
  // "+light" accepts a node whose payload reports "light".
  if (!comp.empty() && comp[0] == '+') return node.payload() && node.payload()->kind() == comp.substr(1);
  return glob_match(comp, node.name());
}

// Empty components are dropped, so "a//b/" gives "a" and "b", and an empty path gives no parts and
// matches nothing. The parts are views into the given path and must not outlive its text.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Depth-first, children in order; stashed nodes are never entered.
void match_from(const Node& from, const std::vector<std::string_view>& parts, size_t i,
                std::vector<NodePath>& out, bool first_only) {
  // Needed because the "**" branch makes a second recursive call without looking at what the first
  // one found.
  if (first_only && !out.empty()) return;
  if (i == parts.size()) return;
  const std::string_view comp = parts[i];
  // Matching begins with the children, so the node the search starts from is never itself a
  // result.
  for (const auto& child : from.children()) {
    if (child->stashed) continue;
    if (comp == "**") {
      // "**" matches zero levels here, or this child and more levels below it.
      if (i + 1 == parts.size()) {
        out.emplace_back(child);
        if (first_only) return;
      } else if (component_matches(parts[i + 1], *child)) {
        if (i + 2 == parts.size()) {
          out.emplace_back(child);
          if (first_only) return;
        } else {
          match_from(*child, parts, i + 2, out, first_only);
        }
      }
      // The index stays at "**", so the search carries on at any depth below this child, even when
      // the child itself has just matched. A parent therefore comes before its descendants in the
      // results.
      match_from(*child, parts, i, out, first_only);
    } else if (component_matches(comp, *child)) {
      if (i + 1 == parts.size()) {
        out.emplace_back(child);
        if (first_only) return;
      } else {
        match_from(*child, parts, i + 1, out, first_only);
      }
    }
    if (first_only && !out.empty()) return;
  }
}

}  // namespace

NodePath::NodePath(std::string name) : _node(std::make_shared<Node>(std::move(name))) {}
NodePath::NodePath(std::shared_ptr<Node> node) : _node(std::move(node)) {}

const std::shared_ptr<Node>& NodePath::node_ptr() const {
  // The reference has to stay valid after the call, hence a static null pointer for the empty
  // case.
  static const std::shared_ptr<Node> none;
  return is_empty() ? none : _node;
}

Node& NodePath::n() const { return *_node; }

const std::string& NodePath::get_name() const { return is_empty() ? EMPTY_NAME : n().name(); }
void NodePath::set_name(std::string name) {
  if (!is_empty()) n().set_name(std::move(name));
}

NodePath NodePath::attach_new_node(std::string name) const {
  return attach_new_node(nullptr, std::move(name));
}

// On an empty path the new node is simply left without a parent, and the returned handle is what
// keeps it alive.
NodePath NodePath::attach_new_node(std::unique_ptr<NodePayload> payload, std::string name) const {
  NodePath child{std::move(name)};
  if (payload) child._node->set_payload(std::move(payload));
  if (!is_empty()) child.reparent_to(*this);
  return child;
}

void NodePath::reparent_to(const NodePath& parent) const {
  if (is_empty() || parent.is_empty()) return;
  // Refuse cycles: a node cannot move under its own descendant.
  for (Node* p = parent.node(); p; p = p->parent())
    if (p == node()) return;
  // Holds a reference while the node is in no child list, as detach_from_parent may drop the old
  // parent's one.
  auto keep = _node;
  n().detach_from_parent();
  n()._parent = parent.node();
  // The node goes last among its new siblings, so reparenting to the current parent moves it to
  // the end.
  parent.node()->_children.push_back(keep);
  parent.node()->mark_bounds_stale();
}

void NodePath::wrt_reparent_to(const NodePath& parent) const {
  if (is_empty() || parent.is_empty()) return;
  // The world matrix must be read before the move, while the old ancestors are still linked. With
  // a world x of 5 and a new parent at x 3, unrotated and unscaled, the new local x is 2.
  const glm::mat4 world = get_net_transform();
  reparent_to(parent);
  n().set_transform(Transform::from_matrix(parent.get_inverse_net_transform() * world));
}

// The subtree stays intact below the node and can be attached again for as long as a handle holds
// it.
void NodePath::detach_node() const {
  if (is_empty()) return;
  auto keep = _node;
  n().detach_from_parent();
}

void NodePath::remove_node() const {
  if (is_empty()) return;
  auto keep = _node;
  n().detach_from_parent();
  // Unlike detach_node, this also flags the whole subtree as removed and unlinks its nodes from
  // each other. It comes after the detach because mark_removed leaves the link to the node's own
  // parent alone.
  n().mark_removed();
}

// Copies the subtree, stashed children included, and gives each payload its own clone. The local
// transform is copied as it is, so the copy's place in the world depends on the new parent. If
// that parent is empty, the copy stays a separate tree.
NodePath NodePath::copy_to(const NodePath& parent) const {
  if (is_empty()) return {};
  struct Copier {
    static std::shared_ptr<Node> run(const Node& src) {
      auto copy = std::make_shared<Node>(src.name());
      copy->set_transform(src.transform());
      copy->set_state(src.state());
      copy->hide_mask = src.hide_mask;
      copy->show_through_mask = src.show_through_mask;
      copy->hidden = src.hidden;
      copy->stashed = src.stashed;
      copy->final = src.final;
      copy->infinite_bounds = src.infinite_bounds;
      copy->tags = src.tags;
      if (src.payload()) copy->set_payload(src.payload()->clone());
      // Each child's subtree is finished before it is attached, and attaching appends, so the copy
      // keeps the order of the children.
      for (const auto& child : src.children()) NodePath(run(*child)).reparent_to(NodePath(copy));
      return copy;
    }
  };
  NodePath copy(Copier::run(n()));
  copy.reparent_to(parent);
  return copy;
}

NodePath NodePath::get_parent() const {
  if (is_empty() || !n().parent()) return {};
  // The parent link is a raw pointer; shared_from_this turns it into a handle that shares
  // ownership, which requires the node to be held by a shared_ptr.
  return NodePath(n().parent()->shared_from_this());
}

std::vector<NodePath> NodePath::get_children() const {
  std::vector<NodePath> out;
  if (is_empty()) return out;
  for (const auto& c : n().children()) out.emplace_back(c);
  return out;
}

int NodePath::get_num_children() const { return is_empty() ? 0 : static_cast<int>(n().children().size()); }

NodePath NodePath::get_child(int i) const {
  // An index out of range gives an empty path, and so does any index on an empty path, whose child
  // count is 0.
  if (i < 0 || i >= get_num_children()) return {};
  return NodePath(n().children()[i]);
}

bool NodePath::is_ancestor_of(const NodePath& other) const {
  if (is_empty() || other.is_empty()) return false;
  // Starts at the parent, so a node does not count as its own ancestor.
  for (Node* p = other.node()->parent(); p; p = p->parent())
    if (p == node()) return true;
  return false;
}

NodePath NodePath::get_top() const {
  if (is_empty()) return {};
  // A node without a parent is its own top.
  Node* p = node();
  while (p->parent()) p = p->parent();
  return NodePath(p->shared_from_this());
}

NodePath NodePath::find(std::string_view path) const {
  std::vector<NodePath> out;
  if (!is_empty()) match_from(n(), split_path(path), 0, out, true);
  // With first_only set there is at most one result: the first match in depth-first order.
  return out.empty() ? NodePath() : out.front();
}

std::vector<NodePath> NodePath::find_all_matches(std::string_view path) const {
  std::vector<NodePath> out;
  if (!is_empty()) match_from(n(), split_path(path), 0, out, false);
  // "**/x" can reach one node along two routes only through repeated "**"; keep the first.
  std::vector<NodePath> unique;
  // Compares each result with those already kept, which preserves the search order but takes
  // quadratic time in the number of matches.
  for (auto& np : out)
    if (std::find(unique.begin(), unique.end(), np) == unique.end()) unique.push_back(np);
  return unique;
}

// --- transform ---

void NodePath::edit_transform(const Transform& t) const { n().set_transform(t); }

const Transform& NodePath::get_transform() const {
  static const Transform identity;
  return is_empty() ? identity : n().transform();
}

void NodePath::set_transform(const Transform& t) const {
  if (!is_empty()) edit_transform(t);
}

void NodePath::set_pos(const glm::vec3& pos) const {
  if (is_empty()) return;
  Transform t = n().transform();
  t.pos = pos;
  edit_transform(t);
}

// Takes pos in the space of other and converts it to the parent's space, where positions are
// stored. With unrotated, unscaled nodes, the parent at world x 10 and other at world x 12, an x
// of 1 is stored as 3.
void NodePath::set_pos(const NodePath& other, const glm::vec3& pos) const {
  if (is_empty()) return;
  const glm::mat4 to_parent = get_parent().get_inverse_net_transform() * other.get_net_transform();
  set_pos(glm::vec3(to_parent * glm::vec4(pos, 1.0f)));
}

// The single-axis setters read the stored position and write all of it back, so the other two
// coordinates survive.
void NodePath::set_x(float x) const { set_pos({x, get_pos().y, get_pos().z}); }
void NodePath::set_y(float y) const { set_pos({get_pos().x, y, get_pos().z}); }
void NodePath::set_z(float z) const { set_pos({get_pos().x, get_pos().y, z}); }
glm::vec3 NodePath::get_pos() const { return get_transform().pos; }

// The fourth column of the relative matrix is where this node's origin lands in the space of
// other.
glm::vec3 NodePath::get_pos(const NodePath& other) const { return glm::vec3(get_mat(other)[3]); }

void NodePath::set_hpr(const glm::vec3& hpr) const { set_quat(quat_from_hpr(hpr)); }

void NodePath::set_hpr(const NodePath& other, const glm::vec3& hpr) const {
  set_quat(other, quat_from_hpr(hpr));
}

// Only a quaternion is stored, so the three angles are worked out from it, one is replaced, and
// the rotation is rebuilt. The other two are whatever hpr_from_quat returns, which need not be the
// numbers once passed to set_hpr.
void NodePath::set_h(float h) const {
  glm::vec3 hpr = get_hpr();
  set_hpr({h, hpr.y, hpr.z});
}
void NodePath::set_p(float p) const {
  glm::vec3 hpr = get_hpr();
  set_hpr({hpr.x, p, hpr.z});
}
void NodePath::set_r(float r) const {
  glm::vec3 hpr = get_hpr();
  set_hpr({hpr.x, hpr.y, r});
}

glm::vec3 NodePath::get_hpr() const { return hpr_from_quat(get_transform().quat); }
glm::vec3 NodePath::get_hpr(const NodePath& other) const { return hpr_from_quat(get_quat(other)); }

void NodePath::set_quat(const glm::quat& q) const {
  if (is_empty()) return;
  Transform t = n().transform();
  // Normalised on the way in, so the stored rotation does not pick up a scale from repeated
  // products.
  t.quat = glm::normalize(q);
  edit_transform(t);
}

void NodePath::set_quat(const NodePath& other, const glm::quat& q) const {
  if (is_empty()) return;
  const glm::quat parent_world = Transform::from_matrix(get_parent().get_net_transform()).quat;
  const glm::quat other_world = Transform::from_matrix(other.get_net_transform()).quat;
  // The wanted world rotation is other_world * q, and the parent's inverse brings it into the
  // parent's space. About one shared axis, with the parent at 30 degrees, other at 90 and q the
  // identity, the node gets 60.
  set_quat(glm::inverse(parent_world) * other_world * q);
}

glm::quat NodePath::get_quat() const { return get_transform().quat; }
glm::quat NodePath::get_quat(const NodePath& other) const {
  return Transform::from_matrix(get_mat(other)).quat;
}

void NodePath::set_scale(const glm::vec3& s) const {
  if (is_empty()) return;
  Transform t = n().transform();
  t.scale = s;
  edit_transform(t);
}

glm::vec3 NodePath::get_scale() const { return get_transform().scale; }

// Writes both parts in one edit and leaves the scale as it was.
void NodePath::set_pos_hpr(const glm::vec3& pos, const glm::vec3& hpr) const {
  if (is_empty()) return;
  Transform t = n().transform();
  t.pos = pos;
  t.quat = quat_from_hpr(hpr);
  edit_transform(t);
}

void NodePath::look_at(const glm::vec3& point, const glm::vec3& up) const {
  if (is_empty()) return;
  // The point must be in the parent's space, because get_pos is; the difference is then the
  // direction to face.
  set_quat(look_at_quat(point - get_pos(), up));
}

void NodePath::look_at(const NodePath& other, const glm::vec3& point, const glm::vec3& up) const {
  if (is_empty()) return;
  // Converts only the point into the parent's space; up is passed on as given, so it is read in
  // that space already.
  const glm::mat4 to_parent = get_parent().get_inverse_net_transform() * other.get_net_transform();
  look_at(glm::vec3(to_parent * glm::vec4(point, 1.0f)), up);
}

glm::mat4 NodePath::get_mat() const { return get_transform().matrix(); }

// Maps this node's space into that of other by going through world space: out with this net
// transform, back in with the inverse of the other one.
glm::mat4 NodePath::get_mat(const NodePath& other) const {
  return other.get_inverse_net_transform() * get_net_transform();
}

glm::mat4 NodePath::get_net_transform() const {
  glm::mat4 m(1.0f);
  // Each ancestor is multiplied on the left, so the node's own matrix acts on a point first. A
  // child at x 3 under a root at x 10 with scale 2 has its origin at 10 + 2 * 3 = 16.
  for (const Node* p = node(); p; p = p->parent()) m = p->transform().matrix() * m;
  return m;
}

glm::mat4 NodePath::get_inverse_net_transform() const { return glm::inverse(get_net_transform()); }

glm::vec3 NodePath::get_relative_point(const NodePath& other, const glm::vec3& point) const {
  // The point is given in the space of other and returned in this node's, so the matrix is taken
  // from other to this.
  return glm::vec3(other.get_mat(*this) * glm::vec4(point, 1.0f));
}

glm::vec3 NodePath::get_relative_vector(const NodePath& other, const glm::vec3& vector) const {
  // With w at 0 the translation drops out, leaving rotation and scale to act on the vector.
  return glm::vec3(other.get_mat(*this) * glm::vec4(vector, 0.0f));
}

// --- visibility ---

void NodePath::hide() const {
  if (!is_empty()) n().hidden = true;
}
void NodePath::hide(uint32_t camera_mask) const {
  if (is_empty()) return;
  n().hide_mask |= camera_mask;
  // A bit is kept in one mask at most: hiding clears it from the show-through mask, and
  // show_through clears it from the hide mask.
  n().show_through_mask &= ~camera_mask;
}
void NodePath::show() const {
  if (is_empty()) return;
  // Undoes both kinds of hide on this node alone; an ancestor's hide still applies, and the
  // show-through bits are kept.
  n().hidden = false;
  n().hide_mask = 0;
}
void NodePath::show(uint32_t camera_mask) const {
  if (is_empty()) return;
  n().hide_mask &= ~camera_mask;
  // The plain flag hides from every camera and cannot be lifted for some of them, so only the full
  // mask clears it.
  if (camera_mask == ALL_CAMERAS) n().hidden = false;
}
void NodePath::show_through(uint32_t camera_mask) const {
  if (is_empty()) return;
  n().show_through_mask |= camera_mask;
  n().hide_mask &= ~camera_mask;
}

bool NodePath::is_hidden(uint32_t camera_mask) const {
  if (is_empty()) return true;
  // The masks have to be applied from the root down, while the links lead up, so the ancestors are
  // collected first and then read in reverse.
  std::vector<const Node*> chain;
  for (const Node* p = node(); p; p = p->parent()) chain.push_back(p);
  uint32_t hidden_bits = 0;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // A plain hide anywhere on the way down is final; a show-through mask further below does not
    // lift it.
    if ((*it)->hidden) return true;
    hidden_bits = (hidden_bits | (*it)->hide_mask) & ~(*it)->show_through_mask;
  }
  // True only when all the bits asked for are hidden. If a parent hides bits 0b11 and the node
  // shows through 0b01, then 0b10 remains hidden: mask 0b10 gives true, while 0b01 and 0b11 give
  // false.
  return (camera_mask & ~hidden_bits) == 0;
}

void NodePath::stash() const {
  if (is_empty()) return;
  n().stashed = true;
  // The parent's bounds leave out stashed children, so they change here, while the node's own
  // bounds do not.
  if (n().parent()) n().parent()->mark_bounds_stale();
}
void NodePath::unstash() const {
  if (is_empty()) return;
  n().stashed = false;
  if (n().parent()) n().parent()->mark_bounds_stale();
}
bool NodePath::is_stashed() const { return !is_empty() && n().stashed; }

void NodePath::set_final(bool final) const {
  if (!is_empty()) n().final = final;
}
void NodePath::set_bounds_infinite(bool infinite) const {
  if (is_empty()) return;
  n().infinite_bounds = infinite;
  // The flag alters this node's own bounds, so the mark starts here and not at the parent.
  n().mark_bounds_stale();
}

// --- tags ---

void NodePath::set_tag(const std::string& key, std::string value) const {
  if (!is_empty()) n().tags[key] = std::move(value);
}
std::string NodePath::get_tag(std::string_view key) const {
  if (is_empty()) return {};
  const auto it = n().tags.find(key);
  // A missing tag and a tag with an empty value look the same here; has_tag tells them apart.
  return it == n().tags.end() ? std::string() : it->second;
}
bool NodePath::has_tag(std::string_view key) const {
  return !is_empty() && n().tags.find(key) != n().tags.end();
}
void NodePath::clear_tag(std::string_view key) const {
  if (is_empty()) return;
  const auto it = n().tags.find(key);
  if (it != n().tags.end()) n().tags.erase(it);
}
std::string NodePath::get_net_tag(std::string_view key) const {
  for (const Node* p = node(); p; p = p->parent()) {
    // The nearest node that has the key wins, starting with this one, and an empty value there
    // still ends the search.
    const auto it = p->tags.find(key);
    if (it != p->tags.end()) return it->second;
  }
  return {};
}

// --- render state ---

const RenderState::Ptr& NodePath::get_state() const {
  return is_empty() ? RenderState::empty() : n().state();
}
void NodePath::set_state(RenderState::Ptr state) const {
  if (!is_empty()) n().set_state(std::move(state));
}

RenderState::Ptr NodePath::get_net_state() const {
  std::vector<const Node*> chain;
  for (const Node* p = node(); p; p = p->parent()) chain.push_back(p);
  RenderState::Ptr net = RenderState::empty();
  // Composes from the root down, so each node's state is applied on top of what its ancestors have
  // built up.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) net = net->compose((*it)->state());
  return net;
}

std::optional<AttribEntry> NodePath::get_attrib(AttribKind kind) const {
  if (is_empty()) return std::nullopt;
  const AttribEntry* e = n().state()->get(kind);
  // Reads this node's own state, not the inherited one, and returns a copy of the entry.
  return e ? std::optional<AttribEntry>(*e) : std::nullopt;
}
bool NodePath::has_attrib(AttribKind kind) const { return !is_empty() && n().state()->has(kind); }
void NodePath::set_attrib(const AttribPtr& attrib, int override) const {
  // A null attrib is ignored and does not clear anything; removal goes through clear_attrib.
  if (!is_empty() && attrib) n().set_state(n().state()->with(attrib, override));
}
void NodePath::clear_attrib(AttribKind kind) const {
  if (!is_empty()) n().set_state(n().state()->without(kind));
}

namespace {

struct OwnShader {
  std::shared_ptr<const ShaderAttrib> attrib;
  int override;
};

// The shader, its inputs and its flags share one attrib, so a setter must start from the present
// one or lose the other parts. A node without one gets an empty attrib and override 0.
OwnShader own_shader(const NodePath& np) {
  if (const auto e = np.get_attrib(AttribKind::shader))
    return {std::static_pointer_cast<const ShaderAttrib>(e->attrib), e->override};
  return {ShaderAttrib::make_empty(), 0};
}

}  // namespace

void NodePath::set_shader(std::shared_ptr<Shader> shader, int override) const {
  // Inputs already set on the node are kept, but the given override replaces the one for the whole
  // attrib.
  set_attrib(own_shader(*this).attrib->with_shader(std::move(shader)), override);
}
void NodePath::set_shader_off(int override) const {
  set_attrib(own_shader(*this).attrib->with_shader_off(), override);
}
void NodePath::clear_shader() const {
  if (!has_attrib(AttribKind::shader)) return;
  const OwnShader own = own_shader(*this);
  auto rest = own.attrib->without_shader();
  // Inputs or flags may remain after the shader goes, so the attrib is dropped only when nothing
  // is left in it; otherwise it keeps its override.
  if (rest->is_empty()) {
    clear_attrib(AttribKind::shader);
  } else {
    set_attrib(rest, own.override);
  }
}
void NodePath::set_shader_input(const std::string& name, ShaderInput value, int override) const {
  const OwnShader own = own_shader(*this);
  // The override belongs to the whole attrib, so adding an input may raise it but not lower it:
  // with 5 in place and 0 passed, it stays 5.
  set_attrib(own.attrib->with_input(name, std::move(value)), std::max(override, own.override));
}
void NodePath::clear_shader_input(const std::string& name) const {
  if (!has_attrib(AttribKind::shader)) return;
  const OwnShader own = own_shader(*this);
  auto rest = own.attrib->without_input(name);
  if (rest->is_empty()) {
    clear_attrib(AttribKind::shader);
  } else {
    set_attrib(rest, own.override);
  }
}
std::optional<ShaderInput> NodePath::get_shader_input(const std::string& name) const {
  for (const Node* p = node(); p; p = p->parent()) {
    // The nearest node that defines the input wins. Overrides are not compared, and a shader
    // attrib without this input lets the search go on upwards.
    if (const auto* a = p->state()->get_attrib<ShaderAttrib>())
      if (const ShaderInput* v = a->find_input(name)) return *v;
  }
  return std::nullopt;
}
void NodePath::set_shader_flag(uint32_t flag, bool value, int override) const {
  set_attrib(own_shader(*this).attrib->with_flag(flag, value), override);
}

void NodePath::set_transparency(TransparencyMode mode, int override) const {
  set_attrib(TransparencyAttrib::make(mode), override);
}
void NodePath::set_alpha_test(AlphaTestMode mode, float reference, int override) const {
  set_attrib(AlphaTestAttrib::make({mode, reference}), override);
}
void NodePath::set_blend(BlendFactor src, BlendFactor dst, int override) const {
  set_attrib(BlendAttrib::make({true, src, dst}), override);
}
void NodePath::set_blend_off(int override) const {
  // Stores an explicit "off" on the node, which is different from having no blend attrib at all.
  set_attrib(BlendAttrib::make({false, BlendFactor::one, BlendFactor::zero}), override);
}
void NodePath::set_two_sided(bool two_sided, int override) const {
  set_attrib(CullFaceAttrib::make(two_sided ? CullFaceMode::none : CullFaceMode::back), override);
}
void NodePath::set_depth_test(bool on, int override) const {
  set_attrib(DepthTestAttrib::make(on), override);
}
void NodePath::set_depth_write(bool on, int override) const {
  set_attrib(DepthWriteAttrib::make(on), override);
}
void NodePath::set_depth_offset(int offset, int override) const {
  set_attrib(DepthOffsetAttrib::make(offset), override);
}
void NodePath::set_color(const glm::vec4& color, int override) const {
  set_attrib(ColorAttrib::make({ColorType::flat, color}), override);
}
void NodePath::set_color_off(int override) const {
  set_attrib(ColorAttrib::make({ColorType::vertex, glm::vec4(1.0f)}), override);
}
void NodePath::set_color_scale(const glm::vec4& scale, int override) const {
  set_attrib(ColorScaleAttrib::make(scale), override);
}
void NodePath::set_alpha_scale(float alpha, int override) const {
  glm::vec4 s = get_color_scale();
  // Replaces the alpha and does not multiply it: (0.5, 0.5, 0.5, 1) with alpha 0.2 becomes (0.5,
  // 0.5, 0.5, 0.2), and a repeated call changes nothing.
  s.a = alpha;
  set_color_scale(s, override);
}
glm::vec4 NodePath::get_color_scale() const {
  const auto* a = get_attrib_as<ColorScaleAttrib>();
  return a ? a->value : glm::vec4(1.0f);
}
void NodePath::set_material(const Material& material, int override) const {
  set_attrib(MaterialAttrib::make(material), override);
}
void NodePath::set_texture(std::shared_ptr<Texture> texture, int override) const {
  set_texture(TextureStage::default_stage(), std::move(texture), override);
}
void NodePath::set_texture(std::shared_ptr<TextureStage> stage, std::shared_ptr<Texture> texture,
                           int override) const {
  const auto* own = get_attrib_as<TextureAttrib>();
  // Starts from the node's present entries, so textures on other stages stay in place.
  auto base = own ? TextureAttrib::make(own->entries()) : TextureAttrib::make({});
  set_attrib(base->with(std::move(stage), std::move(texture)), override);
}
std::shared_ptr<Texture> NodePath::get_texture(const std::shared_ptr<TextureStage>& stage) const {
  const auto* own = get_attrib_as<TextureAttrib>();
  return own ? own->find(*stage) : nullptr;
}
void NodePath::set_tex_offset(std::shared_ptr<TextureStage> stage, glm::vec2 offset) const {
  const auto* own = get_attrib_as<TexTransformAttrib>();
  auto base = own ? TexTransformAttrib::make(own->entries()) : TexTransformAttrib::make({});
  // The call takes no override, so the one already on the attrib is carried over; a node without
  // the attrib gets the default of AttribEntry.
  set_attrib(base->with_offset(std::move(stage), offset),
             get_attrib(AttribKind::tex_transform).value_or(AttribEntry{}).override);
}
void NodePath::set_tex_scale(std::shared_ptr<TextureStage> stage, glm::vec2 scale) const {
  const auto* own = get_attrib_as<TexTransformAttrib>();
  auto base = own ? TexTransformAttrib::make(own->entries()) : TexTransformAttrib::make({});
  set_attrib(base->with_scale(std::move(stage), scale),
             get_attrib(AttribKind::tex_transform).value_or(AttribEntry{}).override);
}

namespace {

std::shared_ptr<const LightAttrib> own_lights(const NodePath& np) {
  const auto* own = np.get_attrib_as<LightAttrib>();
  // An "all off" attrib counts as an empty one here, so naming a single light afterwards replaces
  // it and does not add to it.
  if (!own || own->is_all_off()) return LightAttrib::make_empty();
  // Fetched again through get_attrib because the raw pointer above owns nothing, while callers
  // need shared ownership.
  return std::static_pointer_cast<const LightAttrib>(np.get_attrib(AttribKind::light)->attrib);
}

}  // namespace

void NodePath::set_light(const NodePath& light, int override) const {
  if (light.is_empty()) return;
  set_attrib(own_lights(*this)->with_on(light.node_ptr()), override);
}
void NodePath::set_light_off(const NodePath& light, int override) const {
  if (light.is_empty()) return;
  // Records the light as switched off on this node, whereas clear_light removes the node's entry
  // for it.
  set_attrib(own_lights(*this)->with_off(light.node_ptr()), override);
}
void NodePath::set_light_off(int override) const { set_attrib(LightAttrib::make_all_off(), override); }
void NodePath::clear_light(const NodePath& light) const {
  const auto* own = get_attrib_as<LightAttrib>();
  if (!own || light.is_empty()) return;
  // The check above has shown that the attrib exists, so the optional can be dereferenced; its
  // override is kept for the reduced attrib.
  const auto e = *get_attrib(AttribKind::light);
  set_attrib(own->without(light.node()), e.override);
}
void NodePath::set_bin(std::string bin_name, int sort, int override) const {
  set_attrib(BinAttrib::make({std::move(bin_name), sort}), override);
}
void NodePath::set_billboard_point_eye(int override) const {
  set_attrib(BillboardAttrib::make(true), override);
}
void NodePath::set_antialias(int mode, int override) const {
  set_attrib(AntialiasAttrib::make(mode), override);
}
void NodePath::set_point_size(float pixels, int override) const {
  set_attrib(PointSizeAttrib::make(pixels), override);
}

}  // namespace engine
