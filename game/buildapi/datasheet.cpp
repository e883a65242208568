#include "game/buildapi/datasheet.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "game/art/textures.h"
#include "game/world/blocklookup.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/world/config_player.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/pymath.h"

namespace qorvale {

namespace fs = std::filesystem;

SheetConfig SheetConfig::live() {
  return {WORLD_H,       SEA_LEVEL,      SUPPORT_CAP,     SUPPORT_RANGE,
          SUPPORT_DEPTH, BLOCK_HITS_REF, FENCE_COLLIDE_H, STEP_HEIGHT};
}

fs::path DOCS() { return ROOT / "docs"; }

namespace {

// Registry values are single floats; publish the decimal a person wrote, not its double widening.
double tidy(float f) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
  return std::strtod(std::string(buf, end).c_str(), nullptr);
}

std::string num(double v) { return fmt::format("{:g}", v); }
std::string num(int v) { return std::to_string(v); }

std::string hex(double r, double g, double b) {
  auto c = [](double v) { return static_cast<int>(util::round_half_even(v)); };
  return fmt::format("#{:02x}{:02x}{:02x}", c(r), c(g), c(b));
}

const PlanJson& manifest() {
  static const PlanJson m = [] {
    try {
      PlanJson j = util::loads(util::read_text(ASSETS / "materials" / "manifest.json"));
      return j.is_object() ? j : PlanJson::object();
    } catch (const std::exception&) {
      return PlanJson::object();
    }
  }();
  return m;
}

std::string asset_of(const std::string& tile) {
  const PlanJson& m = manifest();
  const auto it = m.find(tile);
  if (it == m.end() || !it->is_object()) return {};
  const auto a = it->find("asset");
  return a != it->end() && a->is_string() ? a->get<std::string>() : std::string();
}

PlanJson rules(const SheetConfig& c) {
  const int SUPPORT_CAP = c.support_cap, SUPPORT_RANGE = c.support_range, SUPPORT_DEPTH = c.support_depth,
            BLOCK_HITS_REF = c.block_hits_ref;
  const double FENCE_COLLIDE_H = c.fence_collide_h, STEP_HEIGHT = c.step_height;
  const std::vector<std::pair<std::string, std::string>> list{
      {"placement",
       R"~(any placeable block can go in any air/liquid cell; plant-shaped blocks (incl. torch) need a solid block directly beneath, EXCEPT water flora: each plant entry carries gameplay.placement = ground (solid below) | water_surface (water below — water_lily floats ON the pond, in the air cell above the top water block) | bank (solid OR water below — reed) | underwater (solid below AND water above — seagrass/kelp REPLACE a water cell at the sea floor and live inside the water body; kelp needs water at least 5 deep). The dry-run validates all four. z=0 is the bedrock floor and is reserved)~"},
      {"liquids",
       R"~(water and lava FLOW (cellular sim): place a water/lava source and it spreads downhill, falls, pools, and drains when the source is removed; lava runs slower and shorter. The water_flow_*/lava_flow_* ids are sim-owned spreading states — never use them in plans, place the source block. Where water and lava meet, the invaded cell hardens to basalt. Lava deals contact damage to the player. NOTE: offline/API-built fluid settles only when something later disturbs it (the sim wakes on live edits))~"},
      {"support_collapse",
       R"~(destroying blocks (weapons or mining) drops any solid cluster that lost its connection to the ground: it falls and shatters. The analysis is bounded — a cluster over )~" +
           num(SUPPORT_CAP) + R"~( blocks, wider than )~" + num(SUPPORT_RANGE) +
           R"~( blocks from the cut, or reaching )~" + num(SUPPORT_DEPTH) +
           R"~( below it currently passes as grounded — but collapse rules are being strengthened: ALWAYS build structures with a continuous solid path to the terrain)~"},
      {"destruction",
       R"~(weapons explode a block after about )~" + num(BLOCK_HITS_REF) +
           R"~( hits x hardness; explosions carve craters; shooting a trunk fells the whole tree; bedrock and liquids are immune)~"},
      {"mining", R"~(hardness = seconds to hold-mine by hand; -1 = unmineable)~"},
      {"light",
       R"~(blocks with a light entry are real point lights (colour + radius in metres); emissive blocks also glow via bloom)~"},
      {"animals",
       R"~(animal_ground=true marks blocks animals can stand on; leaves, logs, cactus and fences are solid for the player but NOT animal ground)~"},
      {"fences",
       R"~(fence-shaped blocks render as a post with rails that auto-connect to any adjacent fence, gate or opaque cube. collision "fence" is a full-footprint box )~" +
           num(FENCE_COLLIDE_H) +
           R"~( blocks tall — above the ~1.2-block jump apex, so a single-block-high fence ring pens ground animals AND the player)~"},
      {"gates",
       R"~(gates come in closed/open id pairs (<name> / <name>_open); RMB in game toggles them in place. Closed gates collide like fences; open gates have no collision and render end posts only. Build with the _open id directly for a propped-open gateway)~"},
      {"doors",
       R"~(building doors (door_wood, door_shop) are 1x2 hinged leaves on the gate machinery: closed/open id pairs PER FACING, and RMB toggles BOTH cells at once. ONE id fills the whole doorway — place the SAME id at (x,y,z) AND (x,y,z+1), base on a solid sill; a half missing its pair or sill pops (dry-run reports doors_unpaired). facing is the outward face the closed leaf is flush with: bare id east/+X, _n/_w/_s rotate it (in-game placement faces the placer). Collision: full cell closed, none open. Use the _open ids (both cells) for a propped-open doorway; door_shop's glazed top half is genuinely see-through)~"},
      {"flora",
       R"~(flora-category blocks are decorative plants: no collision, they need support per their gameplay.placement (solid ground for most; water directly beneath for water_lily; either for reed), and placing a block into their cell replaces them. Destroying their support makes the plant FALL visibly, but the world cell simply clears — never build load-bearing flora. Water flora sit ON the liquid surface visually; put the lily in the AIR cell directly above the top water block. Each cell auto-picks a deterministic model variant, rotation and size from its position: variants are NOT selectable, one id = one species, and repeated ids read as natural variety for free. The render style toggle (3-D models vs pixel-art sprites, V in game) never changes world data — builds look right under both)~"},
      {"trees",
       R"~(tree-shaped blocks are TRUNK-ANCHOR columns: place ONE cell on solid ground and a full 3-D tree grows from it (canopy_size wide/tall, visual only — no canopy collision). Stack the id tree.trunk_cells high to match worldgen trees (a taller collision and bullet-target column). The whole column is ONE tree; destroying any trunk cell fells it — the tree tips over and is gone, so keep trees clear of planned demolition. Variant/rotation/size auto-pick per position like flora; the V style toggle shows a large pixel-art sprite instead of the model)~"},
      {"shapes",
       R"~(shaped blocks occupy part of their cell. Stairs and wedges come in ascent-direction quadruples: the bare name ascends east/+X, the _n/_w/_s ids rotate it (facing field). Slabs come in <name>_slab (lower half) / <name>_slab_top (upper half) pairs. Build flights by stepping the base id one cell along the ascent per z-level; players climb stair and slab ledges up to )~" +
           num(STEP_HEIGHT) +
           R"~( automatically — no jumping. Wedge runs placed side by side merge into a smooth pitched roof. Roof CORNERS: hip (outer, quarter-pyramid) and valley (inner, its complement) cap where two wedge runs meet — the bare id puts the high corner at +X+Y, _n/_w/_s rotate it to -X+Y/-X-Y/+X-Y; they merge seamlessly with wedge runs. wedge_top ids are ceiling wedges (the _slab_top precedent): the same 45-degree slope filling the TOP half-envelope, full-height at the facing side — arch soffits, vault reveals, eave undersides; attach them to the soffit they dress or they are floaters. Columns are centred 0.6 shafts that stack seamlessly, and a run end that is not another drum auto-renders a capital taper (top) or base flare (bottom) — context only, no extra ids, existing colonnades upgrade free; panes and grilles extend thin panels toward neighbouring panes and solid blocks; catenary_wire runs a thin overhead bar toward neighbouring wires, fences and solids; rope_barrier runs a sagging knee-high rope toward neighbouring ropes, fences and solids (no collision — a queue line, not an enclosure); net_mesh is a thin walkable panel at the BOTTOM of its cell that merges with adjacent nets — span it between walls for aviary roofs (normal support-collapse rules apply to detached spans))~"},
      {"fixtures",
       R"~(fixture blocks attach to a support block (gameplay.support): lantern needs solid below (stands) or above (hangs); bell hangs from solid above; wall_sconce and tapestries mount on ANY solid block horizontally beside them and auto-face away from it (one id, no facing variants — with several walls the mount picks deterministically: east, north, west, then south). Destroying a fixture's LAST support pops the fixture (any cause: mining, weapons, collapse); wall fixtures with another wall neighbour left re-mount to it automatically. wall_plaque mounts like tapestries; sign_post and rope_barrier stand on the block BELOW and pop with it (the sign's board auto-turns its face AWAY from the first solid block beside it, same e/n/w/s order — put the fence behind the sign and it faces the path). The dry-run counts violations as fixtures_unsupported)~"},
      {"anchor",
       R"~(a solid cluster containing a keel block is EXEMPT from support collapse and never falls, even fully detached — build one into boat hulls, airships and floating platforms instead of piling to the ground. Destroying the keel re-exposes the cluster to normal collapse rules on the next nearby destruction)~"},
  };
  PlanJson out = PlanJson::object();
  for (const auto& [k, v] : list) out[k] = v;
  return out;
}

PlanJson titled(const TitledKeys& keys) {
  PlanJson out = PlanJson::object();
  for (const auto& [k, v] : keys) out[k] = v;
  return out;
}

std::string shape_word(const Block& b) {
  if (b.item) return "item";
  if (b.plant) return "cross";
  if (b.tree) return "tree";
  if (b.liquid) return "liquid";
  if (b.shape == "door") return b.solid ? "door" : "door-open";
  if (b.gate) return b.solid ? "gate" : "gate-open";
  if (b.fence) return "fence";
  if (b.shape) return *b.shape;
  return "cube";
}

std::string collision_word(const Block& b) {
  if (b.item || b.plant || (!b.solid && !b.liquid)) return "none";
  if (b.liquid) return "liquid";
  if (b.fence) return "fence";
  const std::string s = b.shape.value_or("");
  if (s == "stair" || s == "wedge" || s == "hip" || s == "valley") return "stair";
  if (s == "wedge_top") return "stair-top";
  if (s == "slab") return "slab-" + b.facing.value_or("");
  if (s == "column" || s == "pane" || s == "net") return s;
  return "full-cube";
}

PlanJson support_word(const Block& b) {
  if (b.plant) return "ground";
  const std::string s = b.shape.value_or("");
  if (s == "lantern") return "ground-or-ceiling";
  if (s == "bell") return "ceiling";
  if (s == "sconce" || s == "tapestry" || s == "plaque" || s == "button") return "wall";
  if (s == "sign" || s == "rope") return "ground";
  if (s == "door") return "door-pair";
  return nullptr;
}

PlanJson block_entry(const Block& b, const TileSource& tiles, std::map<std::string, PlanJson>& faces_seen) {
  auto face = [&](const std::string& tile) {
    auto it = faces_seen.find(tile);
    if (it == faces_seen.end())
      it = faces_seen.emplace(tile, face_record(tile, tiles(tile), asset_of(tile))).first;
    return it->second;
  };
  PlanJson e = PlanJson::object();
  e["id"] = b.bid;
  e["name"] = b.name;
  e["category"] = b.category;
  e["desc"] = b.desc;
  e["tags"] = b.tags;
  e["shape"] = shape_word(b);
  std::vector<std::string> t = b.tiles;
  if (t.empty()) t.push_back("stone");
  if (b.plant) {
    e["faces"] = PlanJson{{"sprite", face(t[0])}};
  } else {
    const std::string top = t[0], side = t.size() > 1 ? t[1] : t[0], bottom = t.size() > 2 ? t[2] : t[0];
    e["faces"] = PlanJson{{"top", face(top)}, {"side", face(side)}, {"bottom", face(bottom)}};
  }
  e["physics"] =
      PlanJson{{"solid", b.solid},       {"opaque", b.opaque},          {"collision", collision_word(b)},
               {"hardness", b.hardness}, {"mineable", b.hardness >= 0}, {"animal_ground", GROUND()[b.bid]}};
  PlanJson light = nullptr, tint = nullptr;
  if (b.light) {
    const auto& l = *b.light;
    light = PlanJson{{"rgb", {tidy(l[0]), tidy(l[1]), tidy(l[2])}}, {"radius", tidy(l[3])}};
  }
  if (b.tint) tint = PlanJson::array({tidy((*b.tint)[0]), tidy((*b.tint)[1]), tidy((*b.tint)[2])});
  e["render"] = PlanJson{{"cutout", b.cutout}, {"emissive", b.emissive}, {"light", light}, {"tint", tint}};
  PlanJson gameplay{{"placeable", !b.item},
                    {"item", b.item},
                    {"requires_ground", b.plant && !b.tree && b.placement == "ground"},
                    {"support", support_word(b)}};
  if (b.plant || b.tree) gameplay["placement"] = b.placement;
  e["gameplay"] = std::move(gameplay);
  if (b.tree) {
    PlanJson tree = PlanJson::object();
    const auto cells = TREE_TRUNK_CELLS().find(b.bid);
    tree["trunk_cells"] = cells != TREE_TRUNK_CELLS().end() ? PlanJson(cells->second) : PlanJson();
    const auto size = TREE_SPRITE_SIZE().find(b.bid);
    tree["canopy_size"] = size != TREE_SPRITE_SIZE().end()
                              ? PlanJson::array({tidy(size->second[0]), tidy(size->second[1])})
                              : PlanJson();
    e["tree"] = std::move(tree);
  }
  if (b.facing) e["facing"] = *b.facing;
  if (b.anchor) e["anchor"] = true;
  return e;
}

}  // namespace

PlanJson face_record(const std::string& tile, const TileSample& sample, const std::string& asset) {
  PlanJson r = PlanJson::object();
  r["tile"] = tile;
  r["rgb"] = nullptr;
  std::optional<PlanJson> rgb4;
  if (sample.art && sample.art->width() > 0 && sample.art->height() > 0) {
    const util::Image& img = *sample.art;
    const int ch = img.channels(), w = img.width(), h = img.height();
    const auto px = img.samples8();
    auto rgb_at = [&](int x, int y, int c) -> double {
      const std::size_t i = (static_cast<std::size_t>(y) * w + x) * ch;
      return ch >= 3 ? px[i + c] : px[i];  // grey art has one value for all three
    };
    const bool alpha = ch == 2 || ch == 4;
    double sum[3] = {0, 0, 0};
    std::int64_t visible = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (alpha && px[(static_cast<std::size_t>(y) * w + x) * ch + ch - 1] == 0) continue;
        for (int c = 0; c < 3; ++c) sum[c] += rgb_at(x, y, c);
        ++visible;
      }
    if (visible > 0) {
      const double n = static_cast<double>(visible);
      r["rgb"] = hex(sum[0] / n, sum[1] / n, sum[2] / n);
      const int qh = h / 2, qw = w / 2;
      if (qh > 0 && qw > 0) {
        PlanJson quads = PlanJson::array();
        for (const auto& [ox, oy] : {std::pair{0, 0}, {qw, 0}, {0, qh}, {qw, qh}}) {
          double q[3] = {0, 0, 0};
          for (int y = oy; y < oy + qh; ++y)
            for (int x = ox; x < ox + qw; ++x)
              for (int c = 0; c < 3; ++c) q[c] += rgb_at(x, y, c);
          const double m = static_cast<double>(qh) * qw;
          quads.push_back(hex(q[0] / m, q[1] / m, q[2] / m));
        }
        rgb4 = std::move(quads);
      }
    }
  }
  if (rgb4) r["rgb4"] = *rgb4;
  r["rough"] = util::round_to(sample.rough, 2);
  r["metal"] = util::round_to(sample.metal, 2);
  if (!asset.empty()) r["source"] = asset;
  return r;
}

TileSource atlas_tile_source() {
  auto atlas = std::make_shared<AtlasSet>(ASSETS, block_defs());
  return [atlas, tiles = atlas_tile_source(*atlas)](const std::string& tile) { return tiles(tile); };
}

TileSource atlas_tile_source(const AtlasSet& atlas) {
  return [&atlas](const std::string& tile) {
    TileSample s;
    const auto art = atlas.tiles.find(tile);
    const auto means = atlas.tile_rough_metal.find(tile);
    if (art == atlas.tiles.end() || means == atlas.tile_rough_metal.end()) return s;
    s.art = art->second;
    s.rough = means->second.first;
    s.metal = means->second.second;
    return s;
  };
}

PlanJson build_datasheet(const TileSource& tiles, const SheetConfig& c) {
  PlanJson sheet = PlanJson::object();
  sheet["format"] = FORMAT;
  sheet["notice"] = "GENERATED by qorvale/datasheet from blocks + the real tile art — do not edit by hand.";
  sheet["game"] = "Brindlefray";
  sheet["world"] = PlanJson{
      {"up", "+Z"},
      {"north", "+Y"},
      {"east", "+X"},
      {"units", "1 block = 1 metre = 1 world unit"},
      {"block_position", "a block's (x, y, z) is its MIN corner; the cell spans [x,x+1]x[y,y+1]x[z,z+1]"},
      {"world_height", c.world_h},
      {"sea_level", c.sea_level},
      {"buildable_z", {1, c.world_h - 1}},
      {"horizontal_extent", "unbounded (x and y are infinite)"},
      {"air_id", AIR}};
  sheet["semantics"] = rules(c);
  sheet["categories"] = titled(CATEGORIES());
  sheet["tag_vocabulary"] = titled(TAGS());

  std::set<std::string> known;
  for (const auto& [k, v] : TAGS()) known.insert(k);
  std::vector<const Block*> defs = block_defs();
  std::stable_sort(defs.begin(), defs.end(), [](const Block* a, const Block* b) { return a->bid < b->bid; });
  PlanJson blocks = PlanJson::array();
  std::map<std::string, PlanJson> faces;
  for (const Block* b : defs) {
    std::vector<std::string> unknown;
    for (const std::string& t : b->tags)
      if (!known.contains(t)) unknown.push_back("'" + t + "'");
    if (!unknown.empty())
      throw std::runtime_error(
          fmt::format("block {}: tags [{}] not in blocks.TAGS", b->name, fmt::join(unknown, ", ")));
    blocks.push_back(block_entry(*b, tiles, faces));
  }
  sheet["blocks"] = std::move(blocks);
  return sheet;
}

PlanJson build_datasheet() { return build_datasheet(atlas_tile_source()); }

namespace {
const PlanJson& main_face(const PlanJson& entry) {
  const PlanJson& f = entry["faces"];
  return f.contains("sprite") ? f["sprite"] : f["side"];
}
}  // namespace

PlanJson build_brief(const PlanJson& sheet) {
  PlanJson blocks = PlanJson::array();
  for (const PlanJson& e : sheet["blocks"]) {
    const PlanJson& face = main_face(e);
    blocks.push_back(PlanJson{{"id", e["id"]},
                              {"name", e["name"]},
                              {"category", e["category"]},
                              {"shape", e["shape"]},
                              {"collision", e["physics"]["collision"]},
                              {"tags", e["tags"]},
                              {"rgb", face["rgb"]},
                              {"rough", face["rough"]},
                              {"light", !e["render"]["light"].is_null()}});
  }
  return PlanJson{
      {"format", sheet["format"]}, {"brief", true}, {"full_sheet", "docs/blocks.json"}, {"blocks", blocks}};
}

std::string build_markdown(const PlanJson& sheet) {
  std::vector<std::string> lines{"# Block datasheet — " + sheet["game"].get<std::string>(),
                                 "",
                                 "**" + sheet["notice"].get<std::string>() + "**",
                                 "",
                                 "## World contract",
                                 ""};
  for (const auto& [k, v] : sheet["world"].items())
    lines.push_back("- **" + k + "**: " + (v.is_string() ? v.get<std::string>() : util::dumps(v)));
  lines.insert(lines.end(), {"", "## Rules every builder must know", ""});
  for (const auto& [k, v] : sheet["semantics"].items())
    lines.push_back("- **" + k + "**: " + v.get<std::string>());
  lines.insert(lines.end(), {"", "## Blocks by category"});

  auto table = [&](const std::string& key) {
    lines.push_back("| id | name | colour | shape | solid | hard | light | desc |");
    lines.push_back("|---|---|---|---|---|---|---|---|");
    for (const PlanJson& e : sheet["blocks"]) {
      if (e["category"] != key) continue;
      const PlanJson& rgb = main_face(e)["rgb"];
      const PlanJson& light = e["render"]["light"];
      lines.push_back(fmt::format("| {} | `{}` | {} | {} | {} | {} | {} | {} |", e["id"].get<std::int64_t>(),
                                  e["name"].get<std::string>(), rgb.is_null() ? "—" : rgb.get<std::string>(),
                                  e["shape"].get<std::string>(), e["physics"]["solid"].get<bool>() ? "y" : "",
                                  num(e["physics"]["hardness"].get<double>()),
                                  light.is_null() ? "" : "r=" + num(light["radius"].get<double>()),
                                  e["desc"].get<std::string>()));
    }
  };
  std::vector<std::string> used;
  for (const PlanJson& e : sheet["blocks"]) {
    const std::string c = e["category"];
    if (std::find(used.begin(), used.end(), c) == used.end()) used.push_back(c);
  }
  const PlanJson& cats = sheet["categories"];
  for (const auto& [key, label] : cats.items()) {
    if (std::find(used.begin(), used.end(), key) == used.end()) continue;
    lines.insert(lines.end(), {"", "### " + label.get<std::string>(), ""});
    table(key);
  }
  for (const std::string& key : used) {
    if (cats.contains(key)) continue;
    lines.insert(lines.end(), {"", "### (unregistered category: " + key + ")", ""});
    table(key);
  }
  lines.push_back("");
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

std::vector<std::string> diff_names(const PlanJson& generated, const PlanJson& committed) {
  std::vector<std::string> out;
  for (const char* key : {"format", "world", "semantics", "categories", "tag_vocabulary"}) {
    const PlanJson a = generated.value(key, PlanJson()), b = committed.value(key, PlanJson());
    if (a != b) out.push_back(fmt::format("section `{}` changed", key));
  }
  auto by_name = [](const PlanJson& sheet) {
    std::vector<std::pair<std::string, const PlanJson*>> v;
    if (sheet.contains("blocks") && sheet["blocks"].is_array())
      for (const PlanJson& e : sheet["blocks"])
        if (e.is_object() && e.contains("name") && e["name"].is_string()) v.emplace_back(e["name"], &e);
    return v;
  };
  const auto gen = by_name(generated), old = by_name(committed);
  auto find = [](const auto& v, const std::string& name) -> const PlanJson* {
    for (const auto& [n, e] : v)
      if (n == name) return e;
    return nullptr;
  };
  for (const auto& [n, e] : gen)
    if (!find(old, n)) out.push_back(fmt::format("block `{}` is NEW", n));
  for (const auto& [n, e] : old)
    if (!find(gen, n)) out.push_back(fmt::format("block `{}` was REMOVED", n));
  for (const auto& [n, e] : gen) {
    const PlanJson* o = find(old, n);
    if (!o || *o == *e) continue;
    std::vector<std::string> keys;
    for (const auto& [k, v] : e->items())
      if (!o->contains(k) || (*o)[k] != v) keys.push_back(k);
    out.push_back(fmt::format("block `{}` drifted ({})", n, fmt::join(keys, ", ")));
  }
  return out;
}

PlanJson write_datasheet(const fs::path& docs_dir) {
  PlanJson sheet = build_datasheet();
  if (!fs::is_directory(docs_dir)) throw std::runtime_error("no such folder: " + util::path_text(docs_dir));
  util::atomic_write(docs_dir / "blocks.json", util::dumps(sheet, 1));
  util::atomic_write(docs_dir / "blocks_brief.json", util::dumps(build_brief(sheet), 1));
  util::atomic_write(docs_dir / "BLOCKS.md", build_markdown(sheet));
  return sheet;
}

}  // namespace qorvale
