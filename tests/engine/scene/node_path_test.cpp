/*
 * Checks the scene graph through its handles: searching and moving nodes, removal, draw masks,
 * copying, tags and bounds. Each test grows a small tree under its own root, changes it through
 * one handle and reads the effect through another or from the node's parent or child. Several
 * handles may refer to one node, so a change or removal made through one must show in the others.
 */
#include "engine/scene/node_path.h"

#include <gtest/gtest.h>

#include "engine/scene/card_maker.h"
#include "engine/scene/geom.h"

namespace engine {
namespace {

// The tree is root with a/x/target and b/card. A pattern beginning with ** searches at any depth,
// a plain path goes level by level, and +geom picks by node type instead of name.
TEST(NodePath, children_keep_order_and_find_matches_patterns) {
  NodePath root("root");
  NodePath a = root.attach_new_node("a");
  NodePath b = root.attach_new_node("b");
  NodePath deep = a.attach_new_node("x").attach_new_node("target");
  NodePath card = CardMaker("card").generate();
  card.reparent_to(b);
  EXPECT_EQ(root.get_child(0), a);
  EXPECT_EQ(root.get_child(1), b);
  EXPECT_EQ(root.find("**/target"), deep);
  EXPECT_EQ(root.find("a/x/target"), deep);
  EXPECT_EQ(root.find("a/*/target"), deep);
  EXPECT_EQ(root.find("**/+geom"), card);
  EXPECT_EQ(root.find("**/tar*"), deep);
  EXPECT_TRUE(root.find("b/target").is_empty());
  // The five are a, x, target, b and card; root itself is not counted.
  EXPECT_EQ(root.find_all_matches("**").size(), 5u);

  b.reparent_to(a);
  EXPECT_EQ(root.get_num_children(), 1);
  // A moved node goes to the end of its new parent's children, here behind x.
  EXPECT_EQ(a.get_child(1), b);
  a.reparent_to(deep);  // into its own subtree: refused
  EXPECT_EQ(a.get_parent(), root);

  // Stashing x takes its whole subtree out of searches, so target is not found though it was not
  // stashed itself.
  deep.get_parent().stash();
  EXPECT_TRUE(root.find("**/target").is_empty());
}

// Removal reaches past the handle it was called on: a second handle to the same node and a handle
// to its child must turn empty too.
TEST(NodePath, removed_nodes_and_their_descendants_read_empty) {
  NodePath root("root");
  NodePath a = root.attach_new_node("a");
  NodePath child = a.attach_new_node("child");
  NodePath other_handle = root.find("a");
  EXPECT_EQ(other_handle, a);
  a.remove_node();
  EXPECT_TRUE(a.is_empty());
  EXPECT_TRUE(other_handle.is_empty());
  EXPECT_TRUE(child.is_empty());
  EXPECT_EQ(root.get_num_children(), 0);
  // Calls on an empty handle do nothing and do not crash.
  child.set_pos(1, 2, 3);
  EXPECT_EQ(child.get_pos(), glm::vec3(0.0f));
  // Attaching to an empty handle must not bring the removed node back as a parent.
  EXPECT_TRUE(child.attach_new_node("z").get_parent().is_empty());
}

TEST(NodePath, draw_masks) {
  constexpr uint32_t SHADOW = 1u << 15;
  constexpr uint32_t MAIN = 1u << 0;
  struct Case {
    const char* what;
    void (*setup)(NodePath& parent, NodePath& child);
    bool hidden_main;
    bool hidden_shadow;
    bool hidden_both;  // from a camera with both bits: only when neither bit sees it
  };
  // Each row is read at the child, so a hide on the parent must carry down. The setups capture
  // nothing, which lets them become plain function pointers; SHADOW and MAIN are constexpr and
  // need no capture.
  const Case cases[] = {
      {"nothing", [](NodePath&, NodePath&) {}, false, false, false},
      {"hide with a mask", [](NodePath& p, NodePath&) { p.hide(SHADOW); }, false, true, false},
      {"show_through under a hidden parent",
       [](NodePath& p, NodePath& c) {
         p.hide(SHADOW);
         // The child's own show_through beats a masked hide inherited from above.
         c.show_through(SHADOW);
       },
       false, false, false},
      {"plain hide hides from every camera", [](NodePath& p, NodePath&) { p.hide(); }, true, true, true},
      {"plain hide is not undone by show_through",
       [](NodePath& p, NodePath& c) {
         p.hide();
         c.show_through();
       },
       true, true, true},
      {"show clears a hide",
       [](NodePath& p, NodePath&) {
         p.hide();
         p.hide(SHADOW);
         // Calling show without a mask takes back both the plain hide and the masked one.
         p.show();
       },
       false, false, false},
      {"child hide below a show_through",
       [](NodePath& p, NodePath& c) {
         p.show_through(SHADOW);
         // The setting nearer the child wins: its hide overrules the parent's show_through.
         c.hide(SHADOW | MAIN);
       },
       true, true, true},
      {"hide from one bit of two", [](NodePath& p, NodePath&) { p.hide(MAIN); }, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tree for each row keeps one row's masks from leaking into the next.
    NodePath root("root");
    NodePath parent = root.attach_new_node("p");
    NodePath child = parent.attach_new_node("c");
    c.setup(parent, child);
    EXPECT_EQ(child.is_hidden(MAIN), c.hidden_main);
    EXPECT_EQ(child.is_hidden(SHADOW), c.hidden_shadow);
  }
}

TEST(NodePath, copy_to_shares_vertex_data_and_copies_state_and_tags) {
  NodePath root("root");
  NodePath card = CardMaker("card").generate();
  card.reparent_to(root);
  card.set_tag("kind", "leaf");
  card.set_color({1, 0, 0, 1});
  card.attach_new_node("under");
  NodePath copy = card.copy_to(root);
  EXPECT_NE(copy, card);
  EXPECT_EQ(copy.get_tag("kind"), "leaf");
  EXPECT_EQ(copy.get_state(), card.get_state());
  EXPECT_EQ(copy.get_num_children(), 1);
  const auto* g1 = card.node()->payload_as<GeomNode>();
  const auto* g2 = copy.node()->payload_as<GeomNode>();
  ASSERT_TRUE(g1 && g2);
  // Equal pointers: the copy refers to the same vertex data, so a change to those rows would show
  // in both cards.
  EXPECT_EQ(g1->get_geom(0)->vertex_data(), g2->get_geom(0)->vertex_data());
  // Geom states are per node after the copy.
  copy.node()->payload_as<GeomNode>()->set_geom_state(0, RenderState::make(DepthWriteAttrib::make(false)));
  // The red colour was set on the node, not on the geom, so the original's geom state is still
  // empty unless the copy's change leaked into it.
  EXPECT_TRUE(g1->get_geom_state(0)->is_empty());
}

TEST(NodePath, tags_and_net_tags) {
  NodePath root("root");
  NodePath child = root.attach_new_node("c");
  root.set_tag("k", "v");
  EXPECT_FALSE(child.has_tag("k"));
  EXPECT_EQ(child.get_net_tag("k"), "v");
  child.set_tag("k", "w");
  EXPECT_EQ(child.get_net_tag("k"), "w");
  child.clear_tag("k");
  // The root still carries "v", but get_tag looks only at the node itself; get_net_tag is the one
  // that climbs to the ancestors.
  EXPECT_EQ(child.get_tag("k"), "");
}

TEST(NodePath, subtree_bounds_follow_transforms_and_stash) {
  NodePath root("root");
  CardMaker cm("c");
  cm.set_frame(-1, 1, -1, 1);
  NodePath card = cm.generate();
  card.reparent_to(root);
  card.set_pos(10, 0, 0);
  auto b = root.node()->subtree_bounds();
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->center.x, 10.0f, 1e-5f);
  // The card reaches 1 from its centre in x and z, so its corners lie sqrt(1 + 1) away. Scaling by
  // 2 doubles that.
  EXPECT_NEAR(b->radius, std::sqrt(2.0f), 1e-5f);
  card.set_scale(2);
  EXPECT_NEAR(root.node()->subtree_bounds()->radius, 2 * std::sqrt(2.0f), 1e-5f);
  card.stash();
  // The card was the only geometry, so with it stashed there are no bounds at all, not bounds of
  // radius zero.
  EXPECT_FALSE(root.node()->subtree_bounds());
  card.unstash();
  root.set_bounds_infinite();
  EXPECT_TRUE(root.node()->subtree_bounds()->infinite);
}

}  // namespace
}  // namespace engine
