/*
 * Checks how the credits overlay shares the screen with the picker, the performance overlay and
 * the pointer, and whether its rows agree with the licence document. The overlay reaches the
 * player and the picker through callbacks, so the tests can swap or drop either one between calls.
 * Row names double as the document's "## " headings, which ties the two together: a row renamed in
 * one place must be renamed in the other.
 */
#include "game/ui/credits.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/text/text_node.h"
#include "game/ui/blockpicker.h"
#include "tests/game/player/player_test_fixture.h"
#include "tests/game/ui/ui_desk.h"

namespace qorvale {
namespace {

// Label colours are compared with these exactly, so a change of colour in the overlay has to be
// repeated here.
const glm::vec4 AMBER{1.0f, 0.85f, 0.55f, 0.85f};
const glm::vec4 DIM{1.0f, 1.0f, 1.0f, 0.42f};

class CreditsTest : public testing::PlayerWorldTest {
 protected:
  void SetUp() override {
    PlayerWorldTest::SetUp();
    player = make_player();
    player->mouse_captured = true;
  }
  // The callbacks fetch the pointers when called, so a picker created or reset later is noticed.
  // Without a player the callback itself stays empty, which is a different case from one that
  // returns null.
  CreditsPeers credits_peers(bool with_player = true) {
    CreditsPeers c;
    c.gui = &desk.gui;
    c.aspect2d = desk.aspect2d;
    if (with_player) c.player = [this] { return player.get(); };
    c.picker = [this] { return picker.get(); };
    return c;
  }
  // These tests open and close the picker but pick nothing from it, so the Interact and view peers
  // are left unset.
  PickerPeers picker_peers() {
    PickerPeers p;
    p.gui = &desk.gui;
    p.aspect2d = desk.aspect2d;
    p.icons_dir = root;
    p.release_mouse = [this] { player->release_mouse(); };
    p.capture_mouse = [this] { player->capture_mouse(); };
    return p;
  }

  testing::Desk desk;
  std::unique_ptr<Player> player;
  std::unique_ptr<BlockPicker> picker;
};

TEST_F(CreditsTest, opening_closes_the_picker_and_the_performance_overlay) {
  picker = std::make_unique<BlockPicker>(picker_peers());
  int overlay_closes = 0;
  auto c = credits_peers();
  c.close_perf_overlay = [&] { ++overlay_closes; };
  Credits credits(std::move(c));
  EXPECT_TRUE(credits.root.is_empty());
  picker->toggle(true);
  credits.toggle();
  EXPECT_TRUE(credits.visible);
  EXPECT_FALSE(picker->visible);
  EXPECT_EQ(overlay_closes, 1);
  EXPECT_FALSE(credits.root.is_hidden());
  picker->toggle(true);
  EXPECT_TRUE(credits.visible) << "opening the picker leaves the credits open";

  // Without a picker or an overlay the credits still open.
  Credits alone(credits_peers());
  // The picker callback of alone is still set but now returns null, and its close_perf_overlay was
  // never given.
  picker.reset();
  alone.toggle(true);
  EXPECT_TRUE(alone.visible);
}

TEST_F(CreditsTest, the_pointer_is_freed_and_captured_again_only_when_it_was_captured) {
  Credits credits(credits_peers());
  credits.toggle(true);
  EXPECT_FALSE(player->mouse_captured);
  // This flag records that opening took the pointer from the game; closing captures it again on
  // that condition alone.
  EXPECT_TRUE(credits.freed_pointer);
  credits.toggle(false);
  EXPECT_TRUE(player->mouse_captured);
  EXPECT_FALSE(credits.freed_pointer);
  EXPECT_TRUE(credits.root.is_hidden());

  player->release_mouse();
  credits.toggle(true);
  credits.toggle(false);
  EXPECT_FALSE(player->mouse_captured) << "a pointer free at opening stays free";

  // The pointer is free at this point, so a capture made without a player would show in the last
  // check.
  Credits no_player(credits_peers(false));
  no_player.toggle(true);
  no_player.toggle(false);
  EXPECT_FALSE(no_player.visible);
  EXPECT_FALSE(player->mouse_captured);
}

TEST_F(CreditsTest, a_recording_or_a_cinematic_move_closes_it_within_a_frame) {
  struct Case {
    const char* what;
    std::string state;  // empty: no recorder
    std::optional<bool> playing;
    bool stays;
  };
  for (const Case& k : {Case{"neither exists", "", {}, true}, Case{"idle recorder", "idle", false, true},
                        Case{"recording", "recording", {}, false}, Case{"cine playing", "", true, false}}) {
    SCOPED_TRACE(k.what);
    auto c = credits_peers();
    // An empty state leaves the callback unset, so having no recorder is tested apart from having
    // an idle one.
    if (!k.state.empty()) c.recorder_state = [s = k.state] { return s; };
    if (k.playing) c.cine_playing = [p = *k.playing] { return p; };
    Credits credits(std::move(c));
    credits.toggle(true);
    // One frame must be enough: the overlay looks at both callbacks in update(), not when it is
    // toggled.
    credits.update(1.0 / 60.0);
    EXPECT_EQ(credits.visible, k.stays);
  }
}

TEST_F(CreditsTest, required_rows_are_amber_and_each_has_its_notices_in_the_licence_document) {
  Credits credits(credits_peers());
  credits.toggle(true);
  std::vector<glm::vec4> licence_colours;
  // Labels are gathered in the order they were built, so colour i belongs to row i; the size check
  // below guards that pairing.
  for (auto& l : credits.labels)
    if (l.name() == "licence") licence_colours.push_back(engine::text_of(l.text_node())->get_text_color());
  const std::vector<Credit> rows = all_credits();
  ASSERT_EQ(licence_colours.size(), rows.size());
  ASSERT_LE(rows.size(), 18u) << "at most 18 rows fit above the footer";
  // Required is read from the licence itself, not from the row's own flag: every licence
  // that asks for its notice to travel with the binary, and only those.
  const auto owes_notice = [](const Credit& c) {
    // A part of the text is enough, so "BSD" also covers a licence written as "BSD-3-Clause".
    for (const char* kind : {"MIT", "BSD", "LGPL", "FTL", "Apache", "Bitstream Vera"})
      if (c.licence.find(kind) != std::string::npos) return true;
    return false;
  };
  std::vector<std::string> owing;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (owes_notice(rows[i])) {
      owing.push_back(rows[i].name);
    } else {
      // A licence outside both groups fails here instead of passing silently as one that owes no
      // notice.
      EXPECT_TRUE(rows[i].licence == "in-house" || rows[i].licence == "Qorvale team")
          << rows[i].name << ": a licence the rule does not know, " << rows[i].licence;
    }
    EXPECT_EQ(licence_colours[i], owes_notice(rows[i]) ? AMBER : DIM) << rows[i].name;
  }
  std::vector<std::string> required;
  for (const Credit& c : required_credits()) required.push_back(c.name);
  // Compares the rows flagged as required with those derived from the licence text, order
  // included.
  EXPECT_EQ(required, owing);

  std::ifstream in(std::string(QORVALE_TEST_DATA) + "/../../" + LICENCE_DOC);
  ASSERT_TRUE(in) << LICENCE_DOC << " ships at the program root";
  std::stringstream doc;
  doc << in.rdbuf();
  const std::string text = doc.str();
  ASSERT_FALSE(owing.empty());
  for (const std::string& name : owing) {
    // The newlines on both sides demand the whole heading line, so a name that merely begins
    // another heading does not match.
    const auto at = text.find("\n## " + name + "\n");
    ASSERT_NE(at, std::string::npos) << name;
    // Starting one character further on skips the heading just found; the last section runs to the
    // end of the text.
    const auto next = text.find("\n## ", at + 1);
    // The length includes the heading itself, and the threshold of 600 makes a bare heading or a
    // one-line mention fail.
    EXPECT_GT((next == std::string::npos ? text.size() : next) - at, 600u) << name << " carries its notices";
  }
}

// The licence document's sections are what the check of the linked libraries compares; a
// section that no row names would credit a library the overlay never shows.
TEST(CreditsDocument, every_section_of_the_licence_document_is_a_required_row) {
  std::ifstream in(std::string(QORVALE_TEST_DATA) + "/../../" + LICENCE_DOC);
  ASSERT_TRUE(in);
  std::stringstream doc;
  doc << in.rdbuf();
  std::vector<std::string> headings;
  std::string line;
  // The space in "## " keeps deeper headings such as "### " out of the list.
  while (std::getline(doc, line))
    if (line.starts_with("## ")) headings.push_back(line.substr(3));
  std::vector<std::string> required;
  for (const Credit& c : required_credits()) required.push_back(c.name);
  EXPECT_EQ(headings, required) << "one section per required row, in the overlay's order";
}

}  // namespace
}  // namespace qorvale
