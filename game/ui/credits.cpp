/*
 * Holds the table of credited parties and draws it as one fixed panel. The table is the single
 * source: the panel walks it top to bottom, and the two list functions flatten it for other
 * callers. Opening closes the competing overlays first, then builds the panel if needed and frees
 * the pointer; closing undoes only what opening did to the pointer. A per-frame update closes the
 * panel through the same toggle, so the pointer is restored on that path too.
 */
#include "game/ui/credits.h"

#include "engine/gui/gui.h"
#include "game/player/player.h"
#include "game/ui/blockpicker.h"
#include "game/ui/overlay.h"

namespace qorvale {

namespace {

using Align = engine::TextNode::Align;

const glm::vec4 CREDITS_PANEL_COLOR{0.05f, 0.06f, 0.09f, 0.96f};
const glm::vec4 NAME_COLOR{1.0f, 1.0f, 1.0f, 0.92f};
const glm::vec4 DETAIL_COLOR{1.0f, 1.0f, 1.0f, 0.52f};
const glm::vec4 REQUIRED_COLOR{1.0f, 0.85f, 0.55f, 0.85f};
const glm::vec4 COURTESY_COLOR{1.0f, 1.0f, 1.0f, 0.42f};
const glm::vec4 FOOTER2_COLOR{1.0f, 1.0f, 1.0f, 0.32f};
// Both are distances down the panel, taken off z as the rows are laid out; the footers have fixed
// heights and do not move with them.
constexpr float LINE_STEP = 0.047f;
constexpr float SECTION_GAP = 0.022f;

}  // namespace

// Every library the shipped programs are built from and the font they draw with; a row is
// required when its licence asks for its notice to travel with the binary (MIT, BSD, LGPL,
// FTL, Apache, the font's). Small permissive libraries share a row. The required rows are the
// sections of the licence document, whose tool compares their packages with what the build
// links and compiles in (tools/third_party_licenses.py --linked).
const std::vector<CreditSection>& SECTIONS() {
  // Built once on the first call and kept until the program ends, so callers may hold the
  // reference. The order here is the order on screen.
  static const std::vector<CreditSection> sections = {
      {"ENGINE AND LIBRARIES",
       {
           {"Qorlume", "the team's own renderer - PBR, sun shadows, HDR post chain", "in-house"},
           {"SDL2 + libepoxy", "window, GL context, input and gamepads under our engine layer", "Zlib / MIT",
            true},
           {"OpenAL Soft + libsndfile", "the audio backend every sound plays through", "LGPL-2.1", true},
           {"libpulse", "the film recorder's capture of what the game plays", "LGPL-2.1+", true},
           {"zlib + libzip", "every chunk file, terrain claim and undo snapshot", "Zlib / BSD-3-Clause",
            true},
           {"stb + FreeType", "texture atlases, icons and pictures; every glyph", "MIT / FTL", true},
           {"tinygltf", "the glTF 2.0 model loader", "MIT", true},
           {"OpenSSL libcrypto", "the texture atlas cache fingerprint (SHA-1)", "Apache-2.0", true},
           {"KissFFT + CLI11", "real FFTs; the command lines of both programs", "BSD-3-Clause", true},
           {"fmt, nlohmann-json, glm, pcg-cpp", "text, JSON, maths, seeded generators", "MIT / Apache-2.0",
            true},
           {"cpp-httplib + Brotli", "the photo tour's HTTP client and its compression", "MIT", true},
           {"backward-cpp + libdw", "crash traces into the log", "MIT / LGPL-3+", true},
           {"DejaVu Sans", "the font of every text on screen", "Bitstream Vera", true},
       }},
      {"WORLD DATA",
       {
           {"Qorvale world generator", "terrain, biomes and streets grown from each world's seed",
            "in-house"},
       }},
      {"TEXTURES AND MODELS",
       {
           {"qorvale-artgen", "tile painters, material bakes and sprites", "in-house"},
           {"qorvale-floragen", "flora and street-lamp models", "in-house"},
       }},
      {"SOUND AND MUSIC",
       {
           {"Qorvale sound tools", "every sound effect and the music, synthesized in tools/", "in-house"},
       }},
      {"THE GAME",
       {
           {"Brindlefray", "designed, built and documented by the Qorvale team", "Qorvale team"},
       }},
  };
  return sections;
}

// Returns copies in table order, without the section headers; a row counts only when its last
// field is given as true, since the default is false.
std::vector<Credit> required_credits() {
  std::vector<Credit> out;
  for (const auto& [header, rows] : SECTIONS())
    for (const Credit& c : rows)
      if (c.required) out.push_back(c);
  return out;
}

std::vector<Credit> all_credits() {
  std::vector<Credit> out;
  for (const auto& [header, rows] : SECTIONS()) out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

Credits::Credits(CreditsPeers peers) : _peers(std::move(peers)) {}

Credits::~Credits() { destroy(); }

void Credits::toggle(std::optional<bool> show) {
  const bool want = show.value_or(!visible);
  if (want == visible) return;
  visible = want;
  // Asked for anew on each change, because the player may have come or gone since the overlay was
  // opened.
  Player* player = _peers.player ? _peers.player() : nullptr;
  if (visible) {
    // The picker goes first because its closing may capture the mouse again; the check of
    // mouse_captured below then sees the final state and frees the pointer.
    if (BlockPicker* picker = _peers.picker ? _peers.picker() : nullptr; picker != nullptr && picker->visible)
      picker->toggle(false);
    if (_peers.close_perf_overlay) _peers.close_perf_overlay();
    if (root.is_empty()) build();
    root.show();
    // Over the world menu the pointer is already free, and stays so after closing.
    if (player != nullptr && player->mouse_captured) {
      player->release_mouse();
      freed_pointer = true;
    }
  } else {
    root.hide();
    // The mark is cleared even when the player is gone, so a later closing cannot capture a
    // pointer this overlay did not free.
    if (freed_pointer) {
      if (player != nullptr) player->capture_mouse();
      freed_pointer = false;
    }
  }
}

void Credits::update(double /*dt*/) {
  if (!visible) return;
  // Any state other than "idle" counts as filming. A missing callback counts as not filming and
  // not playing, so the overlay then stays open.
  const bool filming = _peers.recorder_state && _peers.recorder_state() != "idle";
  const bool playing = _peers.cine_playing && _peers.cine_playing();
  if (filming || playing) toggle(false);
}

// Drops the mark without capturing the mouse. With the root empty again, the next opening builds
// the panel from the start.
void Credits::destroy() {
  labels.clear();
  root.destroy();
  root = {};
  visible = false;
  freed_pointer = false;
}

// Hangs the label under root, so root must be built first, and keeps a handle in labels. Names
// such as "detail" repeat from row to row and do not identify one label.
engine::Label Credits::label(const std::string& name, const std::string& text, glm::vec2 pos, float scale,
                             const glm::vec4& colour, Align align) {
  engine::WidgetOptions o;
  o.name = name;
  o.pos = pos;
  engine::WidgetText t;
  t.text = text;
  t.scale = scale;
  t.color = colour;
  t.shadow = PANEL_SHADOW;
  t.align = align;
  o.text = t;
  engine::Label l(root, o);
  labels.push_back(l);
  return l;
}

void Credits::build() {
  if (_peers.gui == nullptr) return;
  engine::WidgetOptions o;
  o.name = "credits";
  o.frame = glm::vec4(-1.36f, 1.36f, -0.74f, 0.8f);
  o.colors = CREDITS_PANEL_COLOR;
  o.bin = "gui-popup";
  o.sort = 60;
  o.active = true;
  root = engine::Frame(*_peers.gui, _peers.aspect2d, o);

  label("title", "CREDITS AND ATTRIBUTION", {0.0f, 0.725f}, 0.052f, PANEL_TITLE_COLOR, Align::center);
  label("hint", "Shift+F1 closes", {1.28f, 0.728f}, 0.034f, PANEL_CLOSE_HINT_COLOR, Align::right);
  // The height of the next line. The 18 rows and five headers take 23 steps and four gaps, which
  // puts the last row at -0.522. The first footer stands at -0.635, so one more row still fits at
  // -0.569, while a further section would run into the footer.
  float z = 0.6f;
  bool first = true;
  for (const auto& [header, rows] : SECTIONS()) {
    // The gap separates sections, so the first header gets none above it.
    if (!first) z -= SECTION_GAP;
    first = false;
    label("header", header, {-1.28f, z}, 0.033f, PANEL_HEADER_COLOR, Align::left);
    z -= LINE_STEP;
    for (const Credit& c : rows) {
      label("name", c.name, {-1.28f, z}, 0.034f, NAME_COLOR, Align::left);
      label("detail", c.detail, {-0.3f, z}, 0.028f, DETAIL_COLOR, Align::left);
      // Right-aligned at the panel's edge, so a long licence grows leftwards, towards the end of
      // the detail text that starts at -0.3.
      label("licence", c.licence, {1.28f, z}, 0.028f, c.required ? REQUIRED_COLOR : COURTESY_COLOR,
            Align::right);
      z -= LINE_STEP;
    }
  }
  label("footer",
        std::string("Full licence texts, including the notices the BSD and LGPL terms require: ") +
            LICENCE_DOC + " beside the game.",
        {0.0f, -0.635f}, 0.028f, PANEL_FOOTER_COLOR, Align::center);
  label("footer2",
        "No map data: every world, texture, model, sound and tune comes from the game's own generators.",
        {0.0f, -0.685f}, 0.028f, FOOTER2_COLOR, Align::center);
}

}  // namespace qorvale
