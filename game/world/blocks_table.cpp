// The block table in definition order. Ids are persistent (chunk files, undo
// snapshots and claim files store them): never renumber or reuse one.
#include "game/world/blocks.h"
#include "game/world/blocks_makers.h"

namespace qorvale {

// Builds a fresh vector on each call; build_registry keeps the one it gets. A field that a row
// leaves out takes the Block default: solid, opaque, hardness 0.45, step_sound dirt, category
// natural, placement ground. Designators must follow the member order in Block or the row does not
// compile. The order of rows is what block_defs exposes, while PALETTE sorts by category and id.
std::vector<Block> make_block_defs() {
  std::vector<Block> d;
  // The rows come to 319, so this capacity avoids regrowth while building. It is not a limit: a
  // longer table would reallocate and still be correct, since pointers into the vector are taken
  // only after build_registry has the finished result.
  d.reserve(320);

  // Tiles are listed as top, sides, bottom, so grass reuses the dirt tile underneath. HOTBAR
  // refers to this row by name, so a new name here needs the same change there, even though the id
  // stays.
  d.push_back({.bid = 1,
               .name = "grass",
               .tiles = {"grass_top", "grass_side", "dirt"},
               .hardness = 0.5,
               .desc = "Grass-topped soil, the common surface of temperate land. Animals walk on it; "
                       "plants and trees take root on it.",
               .tags = {"ground"}});
  // No hardness is given, so dirt takes the 0.45 default, just under the 0.5 of grass. cube
  // repeats the one tile name three times to fill the top, sides and bottom slots.
  d.push_back({.bid = 2,
               .name = "dirt",
               .tiles = cube("dirt"),
               .desc = "Plain soil found under grass and in banks. A soft ground layer for gardens, "
                       "paths of beaten earth and fill.",
               .tags = {"ground"}});
  // Without a category this row stays in natural, apart from the building stones further down that
  // set stone. The ground tag marks it as terrain.
  d.push_back({.bid = 3,
               .name = "stone",
               .tiles = cube("stone"),
               .hardness = 1.3,
               .step_sound = "stone",
               .desc = "Grey stone, the bulk of the ground below the soil. A plain, sturdy building "
                       "block.",
               .tags = {"ground"}});
  // Block names and tile names are separate: the block is cobblestone, its tile is cobble. The
  // stair and slab calls for this material pass the tile name too, as the makers hand it on
  // unchanged.
  d.push_back({.bid = 4,
               .name = "cobblestone",
               .tiles = cube("cobble"),
               .hardness = 1.4,
               .step_sound = "stone",
               .desc = "Rough broken stone. Good for foundations, rustic walls and hard-wearing "
                       "paths.",
               .category = "stone",
               .tags = {"path"}});
  // Hardness -1.0 marks the row as unbreakable. PALETTE leaves it out by comparing the name with
  // bedrock, so renaming this row would put it in the picker under Natural; no flag in the row
  // hides it.
  d.push_back({.bid = 5,
               .name = "bedrock",
               .tiles = cube("bedrock"),
               .hardness = -1.0,
               .step_sound = "stone",
               .desc = "Unbreakable world floor at z=0-1. Cannot be mined or destroyed by any "
                       "weapon; never build expecting to remove it."});
  // The sand step sound is shared with snowy_grass and snow further down, so a change to that
  // sound affects three blocks.
  d.push_back({.bid = 6,
               .name = "sand",
               .tiles = cube("sand"),
               .hardness = 0.4,
               .step_sound = "sand",
               .desc = "Loose pale sand of beaches, riverbanks and deserts. Reeds grow on it at the "
                       "water's edge; seagrass and kelp root on it underwater.",
               .tags = {"ground"}});
  // Top and bottom share sandstone_top while the sides use sandstone. The sandstone stairs, slab
  // and column pass the plain sandstone tile to cube, so their upper faces carry the side tile,
  // unlike this block.
  d.push_back({.bid = 7,
               .name = "sandstone",
               .tiles = {"sandstone_top", "sandstone", "sandstone_top"},
               .hardness = 1.1,
               .step_sound = "stone",
               .desc = "Layered yellow stone formed from sand. A warm building stone for desert and "
                       "coastal architecture.",
               .category = "stone"});
  // Carries two tags, so a search for ground and one for path both find it. Tags are independent
  // of the category, which is left at natural here.
  d.push_back({.bid = 8,
               .name = "gravel",
               .tiles = cube("gravel"),
               .hardness = 0.5,
               .desc = "Loose grey pebbles. Natural ground on shores and riverbeds, and a cheap "
                       "surface for paths and yards.",
               .tags = {"ground", "path"}});
  // log_top serves both ends here and on spruce_log, so the two trunks are told apart by the side
  // tile. No facing is set: the log has one upright orientation and no rotation rows.
  d.push_back({.bid = 9,
               .name = "oak_log",
               .tiles = {"log_top", "log_side", "log_top"},
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "Oak trunk wood with bark on the sides and rings on the ends. Use it for "
                       "posts, beams and log cabins.",
               .category = "wood"});
  // Solid and opaque by default, so the foliage counts as a full block. The hedge further down
  // uses the same leaves tile but clears opaque and adds a tint. Leaving category unset keeps
  // leaves in natural, not flora.
  d.push_back({.bid = 10,
               .name = "oak_leaves",
               .tiles = cube("leaves"),
               .hardness = 0.25,
               .desc = "Dense oak foliage. Solid enough to pen animals and to carry a torch, but not "
                       "ground an animal will stand on.",
               .tags = {"enclosure"}});
  // The planks tile is used well beyond this block: oak stairs and slabs, the wooden fence and
  // gate, the sign post, the bookshelf and the edges of both doors. A change to that tile shows on
  // all of them.
  d.push_back({.bid = 11,
               .name = "oak_planks",
               .tiles = cube("planks"),
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "Sawn oak boards. The everyday wood for floors, walls and furniture.",
               .category = "wood",
               .tags = {"floor"}});
  // The source row. solid and opaque both need clearing because they default to true. The flowing
  // levels are separate ids, 230 to 236, made by add_fluid_flows, so a test for id 12 alone misses
  // flowing water; the liquid flag covers both but includes lava.
  d.push_back({.bid = 12,
               .name = "water",
               .tiles = cube("water"),
               .solid = false,
               .opaque = false,
               .liquid = true,
               .hardness = -1.0,
               .desc = "Still water source. Fills lakes, rivers and the sea; placing it starts a "
                       "flow downhill and sideways. Cannot be mined; build over it or replace it by "
                       "placing a block.",
               .category = "liquid"});
  // Clearing opaque is not the same as being visually open, so the see-through tag is given as
  // well: cactus clears opaque without carrying that tag. enclosure can stand beside it because
  // glass stays solid.
  d.push_back({.bid = 13,
               .name = "glass",
               .tiles = cube("glass"),
               .opaque = false,
               .cutout = true,
               .hardness = 0.3,
               .step_sound = "stone",
               .desc = "Clear glass. Solid and see-through: use it for windows and for viewing walls "
                       "that still pen animals.",
               .category = "glass-light",
               .tags = {"see-through", "enclosure"}});
  // The ore category holds the four rows from here to id 17. Their hardness rises from 1.6 through
  // 1.8 to 2.0, above the 1.3 of plain stone.
  d.push_back({.bid = 14,
               .name = "coal_ore",
               .tiles = cube("coal_ore"),
               .hardness = 1.6,
               .step_sound = "stone",
               .desc = "Stone veined with black coal, found underground. Mined for its ore or kept "
                       "as decorative stone.",
               .category = "ore"});
  d.push_back({.bid = 15,
               .name = "iron_ore",
               .tiles = cube("iron_ore"),
               .hardness = 1.8,
               .step_sound = "stone",
               .desc = "Stone flecked with rust-coloured iron ore, found underground.",
               .category = "ore"});
  d.push_back({.bid = 16,
               .name = "gold_ore",
               .tiles = cube("gold_ore"),
               .hardness = 1.8,
               .step_sound = "stone",
               .desc = "Stone with glinting gold veins, a rare find underground.",
               .category = "ore"});
  // The description calls this the hardest ore to mine, which holds while 2.0 stays above the 1.8
  // of iron and gold. No row in the table goes higher; -1.0 lies outside this scale and means
  // unbreakable.
  d.push_back({.bid = 17,
               .name = "diamond_ore",
               .tiles = cube("diamond_ore"),
               .hardness = 2.0,
               .step_sound = "stone",
               .desc = "Stone set with pale blue diamonds, the rarest ore underground and the "
                       "hardest to mine.",
               .category = "ore"});
  // Borrows snow for its top and dirt for its underside, with a side tile of its own. It is a
  // separate id from grass, so a test for grass by id or name does not match it, while the shared
  // ground tag covers both.
  d.push_back({.bid = 18,
               .name = "snowy_grass",
               .tiles = {"snow", "snowy_grass_side", "dirt"},
               .hardness = 0.5,
               .step_sound = "sand",
               .desc = "Grass under a layer of snow, the surface of cold uplands. Soft ground for "
                       "animals and plants.",
               .tags = {"ground"}});
  d.push_back({.bid = 19,
               .name = "snow",
               .tiles = cube("snow"),
               .hardness = 0.35,
               .step_sound = "sand",
               .desc = "Packed snow. Covers mountain tops and cold plains; also a soft building "
                       "block for winter scenes.",
               .tags = {"ground"}});
  // A solid block with three tiles, unlike cactus_flower and saguaro, which are flora rows with
  // one. It has no category, so it is listed under natural, and no tags, so a lookup by tag does
  // not return it.
  d.push_back({.bid = 20,
               .name = "cactus",
               .tiles = {"cactus_top", "cactus_side", "cactus_top"},
               .opaque = false,
               .hardness = 0.4,
               .desc = "A desert cactus column. Solid but not opaque, and not ground an animal "
                       "stands on; stack it for taller cacti."});
  // The pattern for the sprite plants that follow: one tile in place of three, solid and opaque
  // cleared, plant set. Code reading tiles must not index the sides or bottom of such a row, since
  // the vector has a single element. placement stays at its default, ground.
  d.push_back({.bid = 21,
               .name = "tall_grass",
               .tiles = {"tall_grass"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.05,
               .desc = "A tuft of tall wild grass drawn as a sprite. Decoration only; needs solid "
                       "ground beneath.",
               .category = "flora"});
  // The tile is named by colour, flower_red, while the block is poppy; dandelion likewise uses
  // flower_yellow. The flowers at 88 to 91 use one word for block and tile, so a tile name cannot
  // be derived from a block name in general.
  d.push_back({.bid = 22,
               .name = "poppy",
               .tiles = {"flower_red"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.05,
               .desc = "A red wild poppy. Decoration; needs solid ground beneath.",
               .category = "flora"});
  d.push_back({.bid = 23,
               .name = "dandelion",
               .tiles = {"flower_yellow"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.05,
               .desc = "A yellow dandelion. Decoration; needs solid ground beneath.",
               .category = "flora"});
  // Flagged plant like the flowers, so it has their single tile and non-solid cell, yet it belongs
  // to glass-light. emissive and light are separate settings: the first marks the block itself as
  // glowing, the second gives the colour and the radius, 11 blocks, of the light it casts.
  d.push_back({.bid = 24,
               .name = "torch",
               .tiles = {"torch"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .emissive = true,
               .hardness = 0.05,
               .light = glow(1.0f, 0.72f, 0.35f, 11.0f),
               .desc = "A small standing torch that lights its surroundings with warm light. Needs a "
                       "solid block beneath (glass, leaves, a slab or a fence will do).",
               .category = "glass-light"});
  // A light source that is also a full block: solid and opaque keep their defaults. Its radius of
  // 13 matches the street lamps, and its colour is theirs but for blue, 0.5 here against 0.55.
  d.push_back({.bid = 25,
               .name = "glowstone",
               .tiles = cube("glowstone"),
               .emissive = true,
               .hardness = 0.4,
               .step_sound = "stone",
               .light = glow(1.0f, 0.82f, 0.5f, 13.0f),
               .desc = "A glowing mineral block that gives off strong warm light. Use it for lamps "
                       "set into floors, walls and ceilings.",
               .category = "glass-light"});
  d.push_back({.bid = 26,
               .name = "bricks",
               .tiles = cube("bricks"),
               .hardness = 1.5,
               .step_sound = "stone",
               .desc = "Fired red clay bricks in mortar. The classic wall block for houses and civic "
                       "buildings.",
               .category = "stone"});
  // Block and tile use the plural; the stairs, slab and ceiling wedge made from it use the
  // singular base stone_brick with the plural tile.
  d.push_back({.bid = 27,
               .name = "stone_bricks",
               .tiles = cube("stone_bricks"),
               .hardness = 1.4,
               .step_sound = "stone",
               .desc = "Cut stone laid in courses. For castle walls, bridges and formal buildings.",
               .category = "stone"});
  // Unlike water, lava leaves opaque at true, and add_fluid_flows repeats that for the flowing
  // levels by assigning opaque from its lava flag. emissive is set but light is not, so the row
  // describes a glowing surface without a light radius.
  d.push_back({.bid = 28,
               .name = "lava",
               .tiles = cube("lava"),
               .solid = false,
               .liquid = true,
               .emissive = true,
               .hardness = -1.0,
               .desc = "Molten lava source. Burns anything that wades in and glows in the dark; "
                       "placing it starts a slow flow. Cannot be mined; replace it by placing a "
                       "block.",
               .category = "liquid"});
  d.push_back({.bid = 29,
               .name = "spruce_log",
               .tiles = {"log_top", "spruce_log_side", "log_top"},
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "Spruce trunk wood, darker than oak. Posts, beams and cabins in a northern "
                       "style.",
               .category = "wood"});
  d.push_back({.bid = 30,
               .name = "spruce_leaves",
               .tiles = cube("spruce_leaves"),
               .hardness = 0.25,
               .desc = "Spruce needles. Solid enough to pen animals, but not ground an animal will "
                       "stand on.",
               .tags = {"enclosure"}});
  // This is the one row with item set. It still needs an id and a unique name, since items and
  // blocks share this table and HOTBAR lists it. PALETTE has no test for item, so the treat is
  // offered there, in last place, as the single row of the Items category.
  d.push_back({.bid = 31,
               .name = "treat",
               .tiles = cube("treat"),
               .solid = false,
               .opaque = false,
               .hardness = 0.05,
               .item = true,
               .desc = "An animal treat held in the hand to lure and feed animals. An item: it is "
                       "never placed into the world.",
               .category = "item"});
  // solid and opaque stay true, so the banner counts as a full block, unlike the tapestries and
  // pennants. Its light has a radius of 9, the same as the home beacon. HOTBAR lists it by name.
  d.push_back({.bid = 32,
               .name = "sanctuary_banner",
               .tiles = cube("banner"),
               .emissive = true,
               .hardness = 0.6,
               .step_sound = "wood",
               .light = glow(1.0f, 0.72f, 0.42f, 9.0f),
               .desc = "A softly glowing banner that marks an animal sanctuary. Place it where the "
                       "sanctuary should be.",
               .category = "gameplay"});
  // Within the paving rows the tag, not the category, separates outdoor surfaces from indoor ones:
  // paving_stones, flagstones, cobble_path and asphalt carry path, while the tiles and wood_floor
  // carry floor.
  d.push_back({.bid = 33,
               .name = "paving_stones",
               .tiles = cube("paving_stones"),
               .hardness = 1.3,
               .step_sound = "stone",
               .desc = "Square grey paving stones. For squares, pavements and courtyards.",
               .category = "paving",
               .tags = {"path"}});
  // The stairs and slab of this stone are named flagstone_stairs and flagstone_slab, without the
  // plural, though they take the tile flagstones.
  d.push_back({.bid = 34,
               .name = "flagstones",
               .tiles = cube("flagstones"),
               .hardness = 1.3,
               .step_sound = "stone",
               .desc = "Irregular flat stones set in the ground. For garden paths and old town "
                       "squares.",
               .category = "paving",
               .tags = {"path"}});
  d.push_back({.bid = 35,
               .name = "cobble_path",
               .tiles = cube("cobble_path"),
               .hardness = 1.3,
               .step_sound = "stone",
               .desc = "Rounded cobbles laid as a road surface. For lanes and old streets.",
               .category = "paving",
               .tags = {"path"}});
  d.push_back({.bid = 36,
               .name = "tiles_white",
               .tiles = cube("tiles_white"),
               .hardness = 1.2,
               .step_sound = "stone",
               .desc = "Glazed white tiles. Interior floors of kitchens, baths and stations.",
               .category = "paving",
               .tags = {"floor"}});
  // The description contains a non-ASCII letter, so its byte length can exceed its character
  // count; code that wraps or cuts descriptions has to allow for that.
  d.push_back({.bid = 37,
               .name = "tiles_checker",
               .tiles = cube("tiles_checker"),
               .hardness = 1.2,
               .step_sound = "stone",
               .desc = "Black and white tiles in a checker pattern. A classic hall or café floor.",
               .category = "paving",
               .tags = {"floor"}});
  d.push_back({.bid = 38,
               .name = "wood_floor",
               .tiles = cube("wood_floor"),
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "Polished wooden floorboards for interiors.",
               .category = "paving",
               .tags = {"floor"}});
  d.push_back({.bid = 39,
               .name = "asphalt",
               .tiles = cube("asphalt"),
               .hardness = 1.4,
               .step_sound = "stone",
               .desc = "Black road surface. Roads, car parks and runways.",
               .category = "paving",
               .tags = {"path"}});
  // Has no tags, so it is found by category but not by a tag lookup. The concrete stairs and slab
  // have the same hardness of 1.5 because their calls repeat the number, not because they read
  // this row; a change here has to be made there too.
  d.push_back({.bid = 40,
               .name = "concrete",
               .tiles = cube("concrete"),
               .hardness = 1.5,
               .step_sound = "stone",
               .desc = "Smooth grey concrete. Modern walls, floors and foundations.",
               .category = "paving"});
  d.push_back({.bid = 41,
               .name = "concrete_panels",
               .tiles = cube("concrete_panels"),
               .hardness = 1.5,
               .step_sound = "stone",
               .desc = "Concrete cast in panels with visible joints. Wall cladding for modern and "
                       "industrial buildings.",
               .category = "paving",
               .tags = {"wall"}});
  // The two tags place it among both interior flooring and outdoor walkways. Its category is
  // metal, which moves it to the industry tab, away from the paving rows defined just before it.
  d.push_back({.bid = 42,
               .name = "metal_walkway",
               .tiles = cube("metal_walkway"),
               .hardness = 1.6,
               .step_sound = "stone",
               .desc = "A steel grating walkway. Floors of catwalks, platforms and industrial sites.",
               .category = "metal",
               .tags = {"floor", "path"}});
  // Marble also appears as stairs, slab, column and balustrade. Each of those repeats the tile
  // name and the hardness of 1.5, so changing either here does not carry over to them.
  d.push_back({.bid = 43,
               .name = "marble",
               .tiles = cube("marble"),
               .hardness = 1.5,
               .step_sound = "stone",
               .desc = "Polished white marble. Grand halls, columns and monuments.",
               .category = "stone"});
  d.push_back({.bid = 44,
               .name = "marble_dark",
               .tiles = cube("marble_dark"),
               .hardness = 1.5,
               .step_sound = "stone",
               .desc = "Polished dark marble. Contrast inlays, floors and plinths.",
               .category = "stone"});
  d.push_back({.bid = 45,
               .name = "granite",
               .tiles = cube("granite"),
               .hardness = 1.7,
               .step_sound = "stone",
               .desc = "Speckled hard granite. Sturdy walls, kerbs and steps.",
               .category = "stone"});
  d.push_back({.bid = 46,
               .name = "basalt",
               .tiles = cube("basalt"),
               .hardness = 1.6,
               .step_sound = "stone",
               .desc = "Dark volcanic basalt. For rugged walls and volcanic landscapes.",
               .category = "stone"});
  // This slate is a wall stone with a tile of its own. The slate roof shapes further down are
  // built from roof_slate, id 49, and do not use it.
  d.push_back({.bid = 47,
               .name = "slate",
               .tiles = cube("slate"),
               .hardness = 1.5,
               .step_sound = "stone",
               .desc = "Layered blue-grey slate stone. Walls and stonework with a split face.",
               .category = "stone"});
  d.push_back({.bid = 48,
               .name = "mossy_rock",
               .tiles = cube("mossy_rock"),
               .hardness = 1.4,
               .step_sound = "stone",
               .desc = "Rock overgrown with moss. Old ruins and damp forest outcrops.",
               .category = "stone"});
  // The full block behind the largest shape set in the table: stairs at 124, slabs at 144, wedge
  // at 146, hip at 195, valley at 199 and ceiling wedge at 207. The ids lie apart, and since they
  // are persistent they cannot be renumbered to bring them together.
  d.push_back({.bid = 49,
               .name = "roof_slate",
               .tiles = cube("roof_slate"),
               .hardness = 1.2,
               .step_sound = "stone",
               .desc = "Grey slate roof tiles. Pitched roofs in a northern or civic style.",
               .category = "stone",
               .tags = {"roof"}});
  // Has the shapes of roof_slate apart from a ceiling wedge. The roof tag is on this full block
  // and not on the shaped rows, because the makers assign no tags; a tag search for roofing finds
  // the block, not its stairs or wedges.
  d.push_back({.bid = 50,
               .name = "roof_terracotta",
               .tiles = cube("roof_terracotta"),
               .hardness = 1.2,
               .step_sound = "stone",
               .desc = "Red clay roof tiles. Mediterranean and rustic roofs.",
               .category = "stone",
               .tags = {"roof"}});
  // The five rows from here to ice are terrain again: no category, so they fall back to natural,
  // and each has the ground tag. Sorted by id they close the Natural tab, after spruce_leaves at
  // 30.
  d.push_back({.bid = 51,
               .name = "mud",
               .tiles = cube("mud"),
               .hardness = 0.4,
               .desc = "Wet dark mud of riverbanks and marshes.",
               .tags = {"ground"}});
  d.push_back({.bid = 52,
               .name = "clay",
               .tiles = cube("clay"),
               .hardness = 0.5,
               .desc = "Smooth grey clay found along rivers and lakes.",
               .tags = {"ground"}});
  d.push_back({.bid = 53,
               .name = "forest_floor",
               .tiles = cube("forest_floor"),
               .hardness = 0.4,
               .desc = "Forest soil littered with leaves and needles. The ground of woodland.",
               .tags = {"ground"}});
  d.push_back({.bid = 54,
               .name = "forest_moss",
               .tiles = cube("forest_moss"),
               .hardness = 0.4,
               .desc = "A thick mossy carpet over forest soil.",
               .tags = {"ground"}});
  d.push_back({.bid = 55,
               .name = "ice",
               .tiles = cube("ice"),
               .hardness = 0.6,
               .step_sound = "stone",
               .desc = "Clear blue ice of frozen lakes and glaciers.",
               .tags = {"ground"}});
  // Dark and pale planks have tiles of their own instead of a tint on planks. The oak shapes do
  // not extend to them: no stairs or slabs are generated for these two.
  d.push_back({.bid = 56,
               .name = "dark_planks",
               .tiles = cube("dark_planks"),
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "Dark stained planks. Floors and panelling with a rich tone.",
               .category = "wood",
               .tags = {"floor"}});
  d.push_back({.bid = 57,
               .name = "pale_planks",
               .tiles = cube("pale_planks"),
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "Pale birch-coloured planks. Light, modern floors and walls.",
               .category = "wood",
               .tags = {"floor"}});
  d.push_back({.bid = 58,
               .name = "wood_siding",
               .tiles = cube("wood_siding"),
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "Horizontal weatherboard siding. Wall cladding for timber houses and barns.",
               .category = "wood",
               .tags = {"wall"}});
  d.push_back({.bid = 59,
               .name = "bamboo",
               .tiles = cube("bamboo"),
               .hardness = 0.8,
               .step_sound = "wood",
               .desc = "Bundled bamboo canes. Walls and screens in a tropical style.",
               .category = "wood",
               .tags = {"wall"}});
  // The fence category is titled Fences & Zoo, so it also collects materials such as thatch,
  // wicker and hay that leave the fence flag false. Test the flag, not the category, to find
  // fences that connect.
  d.push_back({.bid = 60,
               .name = "thatch",
               .tiles = cube("thatch"),
               .hardness = 0.6,
               .desc = "Bundled straw thatch. Roofs of cottages and huts; also a soft enclosure "
                       "wall.",
               .category = "fence",
               .tags = {"roof"}});
  d.push_back({.bid = 61,
               .name = "wicker",
               .tiles = cube("wicker"),
               .hardness = 0.6,
               .step_sound = "wood",
               .desc = "Woven wicker. Light wall panels, screens and baskets.",
               .category = "fence",
               .tags = {"wall"}});
  // Takes the leaves tile of oak_leaves with a tint that holds red and blue at 0.85 and green at
  // 1.0. fence is not set, so the hedge is an ordinary cube and not a connecting rail, although it
  // has the enclosure tag in common with the fences.
  d.push_back({.bid = 62,
               .name = "hedge",
               .tiles = cube("leaves"),
               .opaque = false,
               .hardness = 0.4,
               .tint = rgb(0.85f, 1.0f, 0.85f),
               .desc = "A clipped green hedge. A living wall that pens animals; not ground an animal "
                       "will stand on.",
               .category = "fence",
               .tags = {"enclosure"}});
  // fence marks the post-and-rail blocks that connect to neighbours; solid stays true so that the
  // block collides. opaque must be cleared, since rails leave gaps in the cell. The next three
  // fences change the tile, and the steel one also hardness and step sound.
  d.push_back({.bid = 63,
               .name = "fence_wood",
               .tiles = cube("planks"),
               .opaque = false,
               .hardness = 0.8,
               .step_sound = "wood",
               .fence = true,
               .desc = "A wooden post-and-rail fence. Connects to its neighbours and collides 1.5 "
                       "blocks tall; for animal enclosures and gardens.",
               .category = "fence",
               .tags = {"enclosure", "see-through"}});
  // The tile is painted_wood_a, whose name does not give the colour, while the blue fence uses
  // painted_wood_blue. gate_green and gate_green_open take the same tile, which they need for gate
  // and fence to match.
  d.push_back({.bid = 64,
               .name = "fence_green",
               .tiles = cube("painted_wood_a"),
               .opaque = false,
               .hardness = 0.8,
               .step_sound = "wood",
               .fence = true,
               .desc = "A green painted fence. Connects to its neighbours and collides 1.5 blocks "
                       "tall for animal enclosures.",
               .category = "fence",
               .tags = {"enclosure", "see-through"}});
  d.push_back({.bid = 65,
               .name = "fence_blue",
               .tiles = cube("painted_wood_blue"),
               .opaque = false,
               .hardness = 0.8,
               .step_sound = "wood",
               .fence = true,
               .desc = "A blue painted fence. Connects to its neighbours and collides 1.5 blocks "
                       "tall for animal enclosures.",
               .category = "fence",
               .tags = {"enclosure", "see-through"}});
  // Uses the tile metal_dark before the block of that name is defined. That works because a tile
  // name is just a string in this table, with no link to the row that shares it.
  d.push_back({.bid = 66,
               .name = "fence_steel",
               .tiles = cube("metal_dark"),
               .opaque = false,
               .hardness = 1.6,
               .step_sound = "stone",
               .fence = true,
               .desc = "A steel fence. Connects to its neighbours and collides 1.5 blocks tall; for "
                       "secure enclosures.",
               .category = "fence",
               .tags = {"enclosure", "see-through"}});
  d.push_back({.bid = 67,
               .name = "metal",
               .tiles = cube("metal"),
               .hardness = 1.8,
               .step_sound = "stone",
               .desc = "Plain brushed metal. Industrial walls, machines and fittings.",
               .category = "metal"});
  // metal_dark is also the tile of the steel fence and gate, the case of the station clock and the
  // catenary wire, so the tile has more users than this block.
  d.push_back({.bid = 68,
               .name = "metal_dark",
               .tiles = cube("metal_dark"),
               .hardness = 1.8,
               .step_sound = "stone",
               .desc = "Dark painted metal. Frames, machinery and fittings.",
               .category = "metal"});
  d.push_back({.bid = 69,
               .name = "metal_rusted",
               .tiles = cube("metal_rusted"),
               .hardness = 1.6,
               .step_sound = "stone",
               .desc = "Rusted metal. Old industrial sites and wrecks.",
               .category = "metal"});
  d.push_back({.bid = 70,
               .name = "diamond_plate",
               .tiles = cube("diamond_plate"),
               .hardness = 1.8,
               .step_sound = "stone",
               .desc = "Steel plate with a raised diamond tread. Floors of workshops, trucks and "
                       "ramps.",
               .category = "metal",
               .tags = {"floor"}});
  // Distinct from corrugated_iron, id 601, which has its own tile but the same hardness, category
  // and tags. Saved worlds may hold either id, so the two cannot be folded into one row.
  d.push_back({.bid = 71,
               .name = "corrugated_metal",
               .tiles = cube("corrugated_metal"),
               .hardness = 1.4,
               .step_sound = "stone",
               .desc = "Ridged corrugated metal sheet. Roofs and walls of sheds and warehouses.",
               .category = "metal",
               .tags = {"roof", "wall"}});
  d.push_back({.bid = 72,
               .name = "scifi_panel",
               .tiles = cube("scifi_panel"),
               .hardness = 1.8,
               .step_sound = "stone",
               .desc = "A panel of futuristic metal plating. Walls of labs and stations.",
               .category = "metal"});
  // The four carpets share the tile carpet and differ by tint, so a change to the tile alters them
  // together. With no shape set, each is a full solid cube and not a thin layer.
  d.push_back({.bid = 73,
               .name = "carpet_red",
               .tiles = cube("carpet"),
               .hardness = 0.2,
               .tint = rgb(0.9f, 0.25f, 0.22f),
               .desc = "A soft red carpet. Interior floors and halls.",
               .category = "decorative",
               .tags = {"floor"}});
  d.push_back({.bid = 74,
               .name = "carpet_gold",
               .tiles = cube("carpet"),
               .hardness = 0.2,
               .tint = rgb(0.95f, 0.78f, 0.3f),
               .desc = "A soft gold carpet. Interior floors of grand rooms.",
               .category = "decorative",
               .tags = {"floor"}});
  d.push_back({.bid = 75,
               .name = "carpet_green",
               .tiles = cube("carpet"),
               .hardness = 0.2,
               .tint = rgb(0.3f, 0.72f, 0.35f),
               .desc = "A soft green carpet. Interior floors.",
               .category = "decorative",
               .tags = {"floor"}});
  d.push_back({.bid = 76,
               .name = "carpet_blue",
               .tiles = cube("carpet"),
               .hardness = 0.2,
               .tint = rgb(0.28f, 0.42f, 0.85f),
               .desc = "A soft blue carpet. Interior floors.",
               .category = "decorative",
               .tags = {"floor"}});
  // Gates come as pairs with the open state at the closed id plus one: 77 and 78, 79 and 80, 81
  // and 82, 83 and 84. The closed state sets fence and gate together, so it counts as part of the
  // fence line. Doors use another spacing, where open is closed plus four.
  d.push_back({.bid = 77,
               .name = "gate_wood",
               .tiles = cube("planks"),
               .opaque = false,
               .hardness = 0.8,
               .step_sound = "wood",
               .fence = true,
               .gate = true,
               .desc = "A wooden gate, closed. Set it in a fence line; the use action swings it "
                       "open.",
               .category = "fence",
               .tags = {"enclosure", "see-through"}});
  // The open state clears solid and leaves fence false, but keeps gate. That pair, gate without
  // solid, is what PALETTE tests to hide open states, so variant is not needed here. The tags are
  // those of the closed gate, so enclosure does not imply solid.
  d.push_back({.bid = 78,
               .name = "gate_wood_open",
               .tiles = cube("planks"),
               .solid = false,
               .opaque = false,
               .hardness = 0.8,
               .step_sound = "wood",
               .gate = true,
               .desc = "A wooden gate, open: people and animals can pass. The use action closes it.",
               .category = "fence",
               .tags = {"enclosure", "see-through"}});
  // Tile, hardness and step sound repeat those of fence_green. Both gate states must agree on
  // them, or a gate would seem to change material when it is used.
  d.push_back({.bid = 79,
               .name = "gate_green",
               .tiles = cube("painted_wood_a"),
               .opaque = false,
               .hardness = 0.8,
               .step_sound = "wood",
               .fence = true,
               .gate = true,
               .desc = "A green gate, closed. Set it in a fence line; the use action swings it open.",
               .category = "fence",
               .tags = {"enclosure", "see-through"}});
  d.push_back({.bid = 80,
               .name = "gate_green_open",
               .tiles = cube("painted_wood_a"),
               .solid = false,
               .opaque = false,
               .hardness = 0.8,
               .step_sound = "wood",
               .gate = true,
               .desc = "A green gate, open: people and animals can pass. The use action closes it.",
               .category = "fence",
               .tags = {"enclosure", "see-through"}});
  d.push_back({.bid = 81,
               .name = "gate_blue",
               .tiles = cube("painted_wood_blue"),
               .opaque = false,
               .hardness = 0.8,
               .step_sound = "wood",
               .fence = true,
               .gate = true,
               .desc = "A blue gate, closed. Set it in a fence line; the use action swings it open.",
               .category = "fence",
               .tags = {"enclosure", "see-through"}});
  d.push_back({.bid = 82,
               .name = "gate_blue_open",
               .tiles = cube("painted_wood_blue"),
               .solid = false,
               .opaque = false,
               .hardness = 0.8,
               .step_sound = "wood",
               .gate = true,
               .desc = "A blue gate, open: people and animals can pass. The use action closes it.",
               .category = "fence",
               .tags = {"enclosure", "see-through"}});
  d.push_back({.bid = 83,
               .name = "gate_steel",
               .tiles = cube("metal_dark"),
               .opaque = false,
               .hardness = 1.6,
               .step_sound = "stone",
               .fence = true,
               .gate = true,
               .desc = "A steel gate, closed. Set it in a fence line; the use action swings it open.",
               .category = "fence",
               .tags = {"enclosure", "see-through"}});
  d.push_back({.bid = 84,
               .name = "gate_steel_open",
               .tiles = cube("metal_dark"),
               .solid = false,
               .opaque = false,
               .hardness = 1.6,
               .step_sound = "stone",
               .gate = true,
               .desc = "A steel gate, open: people and animals can pass. The use action closes it.",
               .category = "fence",
               .tags = {"enclosure", "see-through"}});
  d.push_back({.bid = 85,
               .name = "bush",
               .tiles = {"bush"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.15,
               .desc = "A small leafy bush. Decoration; needs solid ground beneath.",
               .category = "flora"});
  d.push_back({.bid = 86,
               .name = "mushroom",
               .tiles = {"mushroom"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.05,
               .desc = "A small mushroom. Decoration for forest floors; needs solid ground beneath.",
               .category = "flora"});
  // The light leans blue, with blue at 1.0 and red at 0.45, the reverse of the warm lights, where
  // red is 1.0. solid and opaque keep their defaults, so the beacon is a full block.
  d.push_back({.bid = 87,
               .name = "home_beacon",
               .tiles = cube("home_beacon"),
               .emissive = true,
               .hardness = 0.6,
               .step_sound = "stone",
               .light = glow(0.45f, 0.8f, 1.0f, 9.0f),
               .desc = "The home beacon that marks your respawn point. It glows blue; place it where "
                       "you want to return to.",
               .category = "gameplay"});
  d.push_back({.bid = 88,
               .name = "flower_white",
               .tiles = {"flower_white"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.05,
               .desc = "A white wildflower. Decoration; needs solid ground beneath.",
               .category = "flora"});
  d.push_back({.bid = 89,
               .name = "flower_blue",
               .tiles = {"flower_blue"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.05,
               .desc = "A blue wildflower. Decoration; needs solid ground beneath.",
               .category = "flora"});
  d.push_back({.bid = 90,
               .name = "flower_pink",
               .tiles = {"flower_pink"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.05,
               .desc = "A pink wildflower. Decoration; needs solid ground beneath.",
               .category = "flora"});
  d.push_back({.bid = 91,
               .name = "flower_purple",
               .tiles = {"flower_purple"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.05,
               .desc = "A purple wildflower. Decoration; needs solid ground beneath.",
               .category = "flora"});
  d.push_back({.bid = 92,
               .name = "yucca",
               .tiles = {"yucca"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.1,
               .desc = "A spiky desert yucca. Decoration for dry land; needs solid ground beneath.",
               .category = "flora"});
  d.push_back({.bid = 93,
               .name = "dry_grass",
               .tiles = {"dry_grass"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.05,
               .desc = "A tuft of dry yellow grass. Decoration for deserts and savanna; needs solid "
                       "ground beneath.",
               .category = "flora"});
  d.push_back({.bid = 94,
               .name = "moss_clump",
               .tiles = {"moss_clump"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.1,
               .desc = "A small clump of moss. Decoration for damp ground; needs solid ground "
                       "beneath.",
               .category = "flora"});
  d.push_back({.bid = 95,
               .name = "bush_autumn",
               .tiles = {"bush_autumn"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.15,
               .desc = "A bush in autumn colours. Decoration; needs solid ground beneath.",
               .category = "flora"});
  d.push_back({.bid = 96,
               .name = "bush_snow",
               .tiles = {"bush_snow"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.15,
               .desc = "A snow-covered bush. Decoration for cold land; needs solid ground beneath.",
               .category = "flora"});
  // Not a state of the cactus row: this is a non-solid sprite with one tile in flora, while
  // cactus, id 20, is a solid block in natural.
  d.push_back({.bid = 97,
               .name = "cactus_flower",
               .tiles = {"cactus_flower"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.1,
               .desc = "A flowering desert cactus. Decoration for dry land; needs solid ground "
                       "beneath.",
               .category = "flora"});
  // Id 98 ends the first run of hand-written rows. Id 99 is not free: it belongs to
  // tree_pine_burnt, defined much further down among the trees.
  d.push_back({.bid = 98,
               .name = "snow_logs",
               .tiles = {"snow_logs"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.2,
               .desc = "Fallen logs dusted with snow. Decoration for cold forests; needs solid "
                       "ground beneath.",
               .category = "flora"});

  // The arguments are positional: first id, base name, tile, hardness, step sound, shape, label.
  // Five of them are strings, so swapping two still compiles. Each call uses up four ids, here 100
  // to 103, so the next family may start no earlier than 104.
  add_rotation_family(d, {100, "oak_stairs", "planks", 1.0, "wood", "stair", "Oak stairs:"});
  add_rotation_family(
      d, {104, "stone_brick_stairs", "stone_bricks", 1.4, "stone", "stair", "Stone brick stairs:"});
  add_rotation_family(d, {108, "cobblestone_stairs", "cobble", 1.4, "stone", "stair", "Cobblestone stairs:"});
  add_rotation_family(d, {112, "marble_stairs", "marble", 1.5, "stone", "stair", "Marble stairs:"});
  add_rotation_family(d, {116, "sandstone_stairs", "sandstone", 1.1, "stone", "stair", "Sandstone stairs:"});
  add_rotation_family(d, {120, "concrete_stairs", "concrete", 1.5, "stone", "stair", "Concrete stairs:"});
  // Category and cutout, the last two members of RotationCall, are left out and fall back to shape
  // and false. So the slate stairs appear under Stairs & Slabs, not beside the roof_slate block in
  // the stone tab.
  add_rotation_family(d,
                      {124, "roof_slate_stairs", "roof_slate", 1.2, "stone", "stair", "Slate roof stairs:"});
  // The last of eight stair families packed from 100: it starts at 100 + 7 * 4 = 128 and ends at
  // 131, just below the first slab at 132.
  add_rotation_family(d, {128, "roof_terracotta_stairs", "roof_terracotta", 1.2, "stone", "stair",
                          "Terracotta roof stairs:"});
  // A slab pair takes two ids: 132 becomes oak_slab and 133 oak_slab_top. The base is the bare
  // material word, which the maker extends with _slab, whereas a rotation family expects the
  // complete name, such as oak_stairs.
  add_slab_pair(d, {132, "oak", "planks", 1.0, "wood", "Oak slab:"});
  add_slab_pair(d, {134, "stone_brick", "stone_bricks", 1.4, "stone", "Stone brick slab:"});
  add_slab_pair(d, {136, "cobblestone", "cobble", 1.4, "stone", "Cobblestone slab:"});
  add_slab_pair(d, {138, "marble", "marble", 1.5, "stone", "Marble slab:"});
  add_slab_pair(d, {140, "sandstone", "sandstone", 1.1, "stone", "Sandstone slab:"});
  add_slab_pair(d, {142, "concrete", "concrete", 1.5, "stone", "Concrete slab:"});
  // The seventh slab pair, at 132 + 6 * 2 = 144, ends at 145, and the wedges begin at 146. The
  // terracotta slab is not next to it; it has ids 237 and 238.
  add_slab_pair(d, {144, "roof_slate", "roof_slate", 1.2, "stone", "Slate roof slab:"});
  // The shape string is stored in each row and also selects the description. It is plain text, so
  // a misspelt shape would compile and get the valley wording from explain_shape.
  add_rotation_family(d, {146, "roof_slate_wedge", "roof_slate", 1.2, "stone", "wedge", "Slate roof wedge:"});
  add_rotation_family(
      d, {150, "roof_terracotta_wedge", "roof_terracotta", 1.2, "stone", "wedge", "Terracotta roof wedge:"});

  // Columns are written by hand as single rows: a round body has no facing, so there is nothing to
  // rotate. opaque is cleared because the column is narrower than its cell. The category has to be
  // spelled out, since a hand-written row defaults to natural, not to the shape that the makers
  // use.
  d.push_back({.bid = 154,
               .name = "marble_column",
               .tiles = cube("marble"),
               .opaque = false,
               .hardness = 1.5,
               .step_sound = "stone",
               .desc = "A round marble column, narrower than its cell. Porticoes, colonnades and "
                       "temples; stack it for height.",
               .category = "shape",
               .shape = "column"});
  d.push_back({.bid = 155,
               .name = "sandstone_column",
               .tiles = cube("sandstone"),
               .opaque = false,
               .hardness = 1.1,
               .step_sound = "stone",
               .desc = "A round sandstone column, narrower than its cell. Desert and classical "
                       "colonnades; stack it for height.",
               .category = "shape",
               .shape = "column"});
  // Made from the marble tile, whatever the name suggests. Setting fence makes it one of the
  // connecting blocks, and shape stays empty as it does for the other fences.
  d.push_back({.bid = 156,
               .name = "stone_balustrade",
               .tiles = cube("marble"),
               .opaque = false,
               .hardness = 1.5,
               .step_sound = "stone",
               .fence = true,
               .desc = "A stone balustrade of pale marble. Connects like a fence and collides 1.5 "
                       "blocks tall; for terraces, bridges and stairs.",
               .category = "fence",
               .tags = {"enclosure", "see-through"}});
  // Keeps the opaque, cutout, hardness and tag settings of glass, id 13, and adds the pane shape.
  // It has no facing and no rotation rows, so the id does not say which way a pane stands.
  d.push_back({.bid = 157,
               .name = "glass_pane",
               .tiles = cube("glass"),
               .opaque = false,
               .cutout = true,
               .hardness = 0.3,
               .step_sound = "stone",
               .desc = "A thin glass pane through the middle of the cell. Light windows and "
                       "partitions.",
               .category = "glass-light",
               .tags = {"see-through", "enclosure"},
               .shape = "pane"});
  // A pane by shape and a fence by category, with the fence flag left false. The three answer
  // different questions: category picks the tab, the flag marks connecting rails, and shape names
  // the geometry.
  d.push_back({.bid = 158,
               .name = "iron_grille",
               .tiles = cube("iron_grille"),
               .opaque = false,
               .cutout = true,
               .hardness = 1.6,
               .step_sound = "stone",
               .desc = "A wrought iron grille. See-through bars for windows, gates and enclosures.",
               .category = "fence",
               .tags = {"see-through", "enclosure"},
               .shape = "pane"});
  // Hanging and standing share one id, so the row does not record which support a lantern uses.
  // placement stays at ground even though the description allows a block above; shape is the field
  // that sets it apart.
  d.push_back({.bid = 159,
               .name = "lantern",
               .tiles = cube("lantern"),
               .solid = false,
               .opaque = false,
               .emissive = true,
               .hardness = 0.4,
               .step_sound = "stone",
               .light = glow(1.0f, 0.78f, 0.45f, 10.0f),
               .desc = "A hanging lantern with a warm light. Hangs from a solid block above or "
                       "stands on one below.",
               .category = "glass-light",
               .shape = "lantern"});
  // The six paints share the tile paint and get their colour from tint alone. Components range
  // from 0.88 in white down to 0.03 in green and navy. As with the carpets, editing the tile
  // changes all six.
  d.push_back({.bid = 160,
               .name = "paint_white",
               .tiles = cube("paint"),
               .hardness = 1.2,
               .step_sound = "stone",
               .tint = rgb(0.88f, 0.88f, 0.86f),
               .desc = "A white painted wall surface. Plaster and facades.",
               .category = "decorative",
               .tags = {"wall"}});
  d.push_back({.bid = 161,
               .name = "paint_cream",
               .tiles = cube("paint"),
               .hardness = 1.2,
               .step_sound = "stone",
               .tint = rgb(0.8f, 0.68f, 0.44f),
               .desc = "A cream painted wall surface. Plaster and facades.",
               .category = "decorative",
               .tags = {"wall"}});
  d.push_back({.bid = 162,
               .name = "paint_red",
               .tiles = cube("paint"),
               .hardness = 1.2,
               .step_sound = "stone",
               .tint = rgb(0.48f, 0.05f, 0.04f),
               .desc = "A deep red painted wall surface. Facades, shopfronts and barns.",
               .category = "decorative",
               .tags = {"wall"}});
  d.push_back({.bid = 163,
               .name = "paint_green",
               .tiles = cube("paint"),
               .hardness = 1.2,
               .step_sound = "stone",
               .tint = rgb(0.03f, 0.12f, 0.05f),
               .desc = "A dark green painted wall surface. Shopfronts and railway buildings.",
               .category = "decorative",
               .tags = {"wall"}});
  d.push_back({.bid = 164,
               .name = "paint_navy",
               .tiles = cube("paint"),
               .hardness = 1.2,
               .step_sound = "stone",
               .tint = rgb(0.03f, 0.05f, 0.14f),
               .desc = "A navy painted wall surface. Facades and trim.",
               .category = "decorative",
               .tags = {"wall"}});
  d.push_back({.bid = 165,
               .name = "paint_charcoal",
               .tiles = cube("paint"),
               .hardness = 1.2,
               .step_sound = "stone",
               .tint = rgb(0.045f, 0.045f, 0.05f),
               .desc = "A charcoal painted wall surface. Trim and modern facades.",
               .category = "decorative",
               .tags = {"wall"}});
  // The middle tile covers the four sides, so the clock face shows in each horizontal direction
  // and no rotation rows are needed. The dark metal tile closes top and bottom.
  d.push_back({.bid = 166,
               .name = "station_clock",
               .tiles = {"metal_dark", "clock_face", "metal_dark"},
               .hardness = 1.4,
               .step_sound = "stone",
               .desc = "A station clock face set in a dark metal case. Platforms, towers and "
                       "facades.",
               .category = "decorative"});
  // Flagged plant, as the torch is, so plant does not mean vegetation. The decorative category
  // keeps the pennants out of the Flora tab.
  d.push_back({.bid = 167,
               .name = "pennant_red",
               .tiles = {"pennant_red"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.1,
               .desc = "A red pennant flag. Decoration for poles, roofs and festivities; needs a "
                       "solid block beneath.",
               .category = "decorative"});
  d.push_back({.bid = 168,
               .name = "pennant_gold",
               .tiles = {"pennant_gold"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.1,
               .desc = "A gold pennant flag. Decoration; needs a solid block beneath.",
               .category = "decorative"});
  d.push_back({.bid = 169,
               .name = "pennant_blue",
               .tiles = {"pennant_blue"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.1,
               .desc = "A blue pennant flag. Decoration; needs a solid block beneath.",
               .category = "decorative"});
  d.push_back({.bid = 170,
               .name = "pennant_green",
               .tiles = {"pennant_green"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.1,
               .desc = "A green pennant flag. Decoration; needs a solid block beneath.",
               .category = "decorative"});
  d.push_back({.bid = 171,
               .name = "gold_leaf",
               .tiles = cube("gold_leaf"),
               .hardness = 1.5,
               .step_sound = "stone",
               .desc = "A block clad in gold leaf. Domes, spires and ornaments.",
               .category = "decorative"});
  // see-through is its one tag: with solid cleared the wire cannot pen animals, so enclosure would
  // be untrue. No facing is stored, so the id does not tell which way the wire runs.
  d.push_back({.bid = 172,
               .name = "catenary_wire",
               .tiles = cube("metal_dark"),
               .solid = false,
               .opaque = false,
               .hardness = 0.6,
               .step_sound = "stone",
               .desc = "An overhead catenary wire for railways and trams. Does not collide; string "
                       "it between masts.",
               .category = "metal",
               .tags = {"see-through"},
               .shape = "wire"});
  // anchor is set here and in no other row. According to the description it makes a structure that
  // contains a keel count as grounded; without the flag this would be an ordinary solid cube.
  d.push_back({.bid = 173,
               .name = "keel",
               .tiles = cube("keel"),
               .hardness = 1.6,
               .step_sound = "stone",
               .desc = "A ship's keel. A structure that contains it counts as grounded, so hulls and "
                       "floating builds stay up when their supports are removed.",
               .category = "gameplay",
               .anchor = true});
  // Stairs at 211 and slabs at 215 repeat this tile and the hardness of 1.4. The wall tag is on
  // the full block alone.
  d.push_back({.bid = 174,
               .name = "limestone",
               .tiles = cube("limestone"),
               .hardness = 1.4,
               .step_sound = "stone",
               .desc = "Pale cut limestone. Facades, steps and civic buildings.",
               .category = "stone",
               .tags = {"wall"}});
  // The first row to override placement, which is ground by default. The description accepts still
  // or flowing water beneath, which means id 12 as well as 230 to 236. placement is free text, so
  // a misspelt value compiles.
  d.push_back({.bid = 175,
               .name = "water_lily",
               .tiles = {"water_lily"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.05,
               .desc = "A water lily pad that floats on the surface. Needs water (still or flowing) "
                       "directly beneath.",
               .category = "flora",
               .placement = "water_surface"});
  // bank goes with a wider rule than the other placements: solid ground or water may lie beneath,
  // where the water lily needs water. In its remaining fields this is an ordinary sprite plant.
  d.push_back({.bid = 176,
               .name = "reed",
               .tiles = {"reed"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.1,
               .desc = "A tall reed of the water's edge. Needs solid ground or water beneath.",
               .category = "flora",
               .placement = "bank"});
  // The trees follow one pattern: a single tile, as model rows have, tree set, plant left false,
  // and solid kept true for the trunk. The crown spans several blocks but is not made of other
  // ids. Model variant, rotation and size depend on position, so there are no variant rows and the
  // stored id does not record them.
  d.push_back({.bid = 177,
               .name = "tree_oak",
               .tiles = {"tree_oak"},
               .opaque = false,
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "An oak tree. The visible tree is several blocks wide and tall, but only its "
                       "trunk column collides. Shooting or mining the trunk fells the whole tree. "
                       "Model variant, rotation and size are chosen per position. Needs solid ground "
                       "beneath.",
               .category = "flora",
               .tree = true});
  // Hardness belongs to the trunk, and breaking the trunk fells the whole tree, so this one number
  // stands for the tree in full.
  d.push_back({.bid = 178,
               .name = "tree_birch",
               .tiles = {"tree_birch"},
               .opaque = false,
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "A white birch tree. The visible tree is several blocks wide and tall, but "
                       "only its trunk column collides. Shooting or mining the trunk fells the whole "
                       "tree. Model variant, rotation and size are chosen per position. Needs solid "
                       "ground beneath.",
               .category = "flora",
               .tree = true});
  d.push_back({.bid = 179,
               .name = "tree_fir",
               .tiles = {"tree_fir"},
               .opaque = false,
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "A fir tree. The visible tree is several blocks wide and tall, but only its "
                       "trunk column collides. Shooting or mining the trunk fells the whole tree. "
                       "Model variant, rotation and size are chosen per position. Needs solid ground "
                       "beneath.",
               .category = "flora",
               .tree = true});
  d.push_back({.bid = 180,
               .name = "tree_palm",
               .tiles = {"tree_palm"},
               .opaque = false,
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "A palm tree for beaches and tropical coasts. The visible tree is several "
                       "blocks wide and tall, but only its trunk column collides. Shooting or mining "
                       "the trunk fells the whole tree. Model variant, rotation and size are chosen "
                       "per position. Needs solid ground beneath.",
               .category = "flora",
               .tree = true});
  d.push_back({.bid = 181,
               .name = "tree_acacia",
               .tiles = {"tree_acacia"},
               .opaque = false,
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "A flat-topped acacia tree of the savanna. The visible tree is several blocks "
                       "wide and tall, but only its trunk column collides. Shooting or mining the "
                       "trunk fells the whole tree. Model variant, rotation and size are chosen per "
                       "position. Needs solid ground beneath.",
               .category = "flora",
               .tree = true});
  // Hardness 0.8 is below the 1.0 of the oak, birch and fir; tree_dead_snow repeats it, while
  // tree_dead_birch, id 411, has 1.0.
  d.push_back({.bid = 182,
               .name = "tree_dead",
               .tiles = {"tree_dead"},
               .opaque = false,
               .hardness = 0.8,
               .step_sound = "wood",
               .desc = "A dead, leafless tree. The visible tree is several blocks wide and tall, but "
                       "only its trunk column collides. Shooting or mining the trunk fells the whole "
                       "tree. Model variant, rotation and size are chosen per position. Needs solid "
                       "ground beneath.",
               .category = "flora",
               .tree = true});
  d.push_back({.bid = 183,
               .name = "tree_autumn",
               .tiles = {"tree_autumn"},
               .opaque = false,
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "A tree in autumn colours. The visible tree is several blocks wide and tall, "
                       "but only its trunk column collides. Shooting or mining the trunk fells the "
                       "whole tree. Model variant, rotation and size are chosen per position. Needs "
                       "solid ground beneath.",
               .category = "flora",
               .tree = true});
  d.push_back({.bid = 184,
               .name = "tree_pine",
               .tiles = {"tree_pine"},
               .opaque = false,
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "A tall pine tree. The visible tree is several blocks wide and tall, but only "
                       "its trunk column collides. Shooting or mining the trunk fells the whole "
                       "tree. Model variant, rotation and size are chosen per position. Needs solid "
                       "ground beneath.",
               .category = "flora",
               .tree = true});
  // Bamboo counts as a tree here because the tree flag goes with felling and the single trunk
  // column, not with species. The block called bamboo, id 59, is a separate cube in the wood tab.
  d.push_back({.bid = 185,
               .name = "bamboo_stand",
               .tiles = {"bamboo_stand"},
               .opaque = false,
               .hardness = 0.5,
               .step_sound = "wood",
               .desc = "A stand of bamboo canes. The visible tree is several blocks wide and tall, "
                       "but only its trunk column collides. Shooting or mining the trunk fells the "
                       "whole tree. Model variant, rotation and size are chosen per position. Needs "
                       "solid ground beneath.",
               .category = "flora",
               .tree = true});
  // The third cactus form, after the solid block at 20 and the sprite at 97. It is the one with
  // tree set, so it has a trunk column and falls as a whole.
  d.push_back({.bid = 186,
               .name = "saguaro",
               .tiles = {"saguaro"},
               .opaque = false,
               .hardness = 0.6,
               .step_sound = "wood",
               .desc = "A tall saguaro cactus of the desert. The visible tree is several blocks wide "
                       "and tall, but only its trunk column collides. Shooting or mining the trunk "
                       "fells the whole tree. Model variant, rotation and size are chosen per "
                       "position. Needs solid ground beneath.",
               .category = "flora",
               .tree = true});
  d.push_back({.bid = 187,
               .name = "tree_baobab",
               .tiles = {"tree_baobab"},
               .opaque = false,
               .hardness = 1.2,
               .step_sound = "wood",
               .desc = "A huge baobab tree with a thick trunk. The visible tree is several blocks "
                       "wide and tall, but only its trunk column collides. Shooting or mining the "
                       "trunk fells the whole tree. Model variant, rotation and size are chosen per "
                       "position. Needs solid ground beneath.",
               .category = "flora",
               .tree = true});
  // Snow is expressed as a separate id with its own tile, not as a state of tree_fir. Code that
  // treats both as firs has to list 179 and 188, since no field links them.
  d.push_back({.bid = 188,
               .name = "tree_fir_snow",
               .tiles = {"tree_fir_snow"},
               .opaque = false,
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "A fir tree laden with snow. The visible tree is several blocks wide and "
                       "tall, but only its trunk column collides. Shooting or mining the trunk fells "
                       "the whole tree. Model variant, rotation and size are chosen per position. "
                       "Needs solid ground beneath.",
               .category = "flora",
               .tree = true});
  d.push_back({.bid = 189,
               .name = "tree_dead_snow",
               .tiles = {"tree_dead_snow"},
               .opaque = false,
               .hardness = 0.8,
               .step_sound = "wood",
               .desc = "A dead tree dusted with snow. The visible tree is several blocks wide and "
                       "tall, but only its trunk column collides. Shooting or mining the trunk fells "
                       "the whole tree. Model variant, rotation and size are chosen per position. "
                       "Needs solid ground beneath.",
               .category = "flora",
               .tree = true});
  // Defined between 189 and 190 but numbered 99, so row order and id order part here. block_defs
  // returns it at this place, while PALETTE puts it between snow_logs at 98 and water_lily at 175.
  // Moving the row would alter the first and not the second.
  d.push_back({.bid = 99,
               .name = "tree_pine_burnt",
               .tiles = {"tree_pine_burnt"},
               .opaque = false,
               .hardness = 0.7,
               .step_sound = "wood",
               .desc = "A pine burnt to a blackened snag. The visible tree is several blocks wide "
                       "and tall, but only its trunk column collides. Shooting or mining the trunk "
                       "fells the whole tree. Model variant, rotation and size are chosen per "
                       "position. Needs solid ground beneath.",
               .category = "flora",
               .tree = true});
  // Light, hardness and step sound repeat the lantern; shape is what differs. No facing is stored,
  // so the id does not say which wall the sconce hangs on.
  d.push_back({.bid = 190,
               .name = "wall_sconce",
               .tiles = cube("wall_sconce"),
               .solid = false,
               .opaque = false,
               .emissive = true,
               .hardness = 0.4,
               .step_sound = "stone",
               .light = glow(1.0f, 0.78f, 0.45f, 10.0f),
               .desc = "A wall sconce with a warm light. Hangs on any solid side neighbour and falls "
                       "when none is left.",
               .category = "glass-light",
               .shape = "sconce"});
  d.push_back({.bid = 191,
               .name = "bookshelf",
               .tiles = {"planks", "bookshelf", "planks"},
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "A bookshelf full of books, with plank top and bottom. Libraries, studies and "
                       "shops.",
               .category = "decorative"});
  // Needs support above, where the lantern accepts a block above or below. No field spells that
  // out, as placement is ground in both rows, so shape is what tells them apart.
  d.push_back({.bid = 192,
               .name = "bell",
               .tiles = cube("bell"),
               .solid = false,
               .opaque = false,
               .hardness = 1.2,
               .step_sound = "stone",
               .desc = "A bell. Hangs from a solid block above and falls when that block is removed.",
               .category = "decorative",
               .shape = "bell"});
  // The two tapestries have separate tiles, where the carpets recolour one. solid is cleared, so a
  // tapestry can be walked through, and it has no enclosure tag.
  d.push_back({.bid = 193,
               .name = "tapestry_red",
               .tiles = cube("tapestry_red"),
               .solid = false,
               .opaque = false,
               .cutout = true,
               .hardness = 0.2,
               .desc = "A red tapestry hung on a wall. Hangs on any solid side neighbour and falls "
                       "when none is left.",
               .category = "decorative",
               .shape = "tapestry"});
  d.push_back({.bid = 194,
               .name = "tapestry_gold",
               .tiles = cube("tapestry_gold"),
               .solid = false,
               .opaque = false,
               .cutout = true,
               .hardness = 0.2,
               .desc = "A gold tapestry hung on a wall. Hangs on any solid side neighbour and falls "
                       "when none is left.",
               .category = "decorative",
               .shape = "tapestry"});

  // Hip and valley descriptions name a corner instead of an ascending direction: +X+Y for 195,
  // -X+Y for 196, -X-Y for 197 and +X-Y for 198.
  add_rotation_family(d, {195, "roof_slate_hip", "roof_slate", 1.2, "stone", "hip", "Slate roof hip:"});
  // The valley is the inner corner to the hip's outer one, so a slate roof with both kinds of
  // corner draws on 146, 195 and 199. explain_shape has no test for valley; its text is what
  // remains when the other shapes do not match.
  add_rotation_family(d,
                      {199, "roof_slate_valley", "roof_slate", 1.2, "stone", "valley", "Slate roof valley:"});
  // wedge_top is a shape of its own with four ids per material, whereas a slab call makes both
  // halves at once. Stone brick has this ceiling form but no floor wedge family.
  add_rotation_family(d, {203, "stone_brick_wedge_top", "stone_bricks", 1.4, "stone", "wedge_top",
                          "Stone brick ceiling wedge:"});
  add_rotation_family(
      d, {207, "roof_slate_wedge_top", "roof_slate", 1.2, "stone", "wedge_top", "Slate ceiling wedge:"});
  add_rotation_family(d, {211, "limestone_stairs", "limestone", 1.4, "stone", "stair", "Limestone stairs:"});
  add_slab_pair(d, {215, "limestone", "limestone", 1.4, "stone", "Limestone slab:"});
  add_rotation_family(d, {217, "flagstone_stairs", "flagstones", 1.3, "stone", "stair", "Flagstone stairs:"});
  add_slab_pair(d, {221, "flagstone", "flagstones", 1.3, "stone", "Flagstone slab:"});
  // Fills 223 to 236, fourteen ids for seven levels of two fluids, between the flagstone slabs
  // ending at 222 and the terracotta slabs starting at 237. The first ids are fixed inside the
  // maker, so they do not appear in this call.
  add_fluid_flows(d);
  add_slab_pair(d, {237, "roof_terracotta", "roof_terracotta", 1.2, "stone", "Terracotta roof slab:"});
  add_rotation_family(
      d, {239, "roof_terracotta_hip", "roof_terracotta", 1.2, "stone", "hip", "Terracotta roof hip:"});
  // Takes 243 to 246, the end of the unbroken run from 1. Ids 247 to 299 are unused, so block
  // returns null for them, as it does for the later gaps.
  add_rotation_family(d, {243, "roof_terracotta_valley", "roof_terracotta", 1.2, "stone", "valley",
                          "Terracotta roof valley:"});

  // The one rotation family that passes the last two arguments: glass-light puts it in the glass
  // tab instead of the shape tab, and true sets cutout as on the glass block.
  add_rotation_family(
      d, {300, "glass_wedge", "glass", 0.3, "stone", "wedge", "Glass wedge:", "glass-light", true});
  // Curtain glass keeps the default opaque and leaves cutout false, so it is a solid facade block
  // and carries wall, not see-through. The four colours have tiles of their own and no tint.
  d.push_back({.bid = 304,
               .name = "curtain_glass_blue",
               .tiles = cube("curtain_glass_blue"),
               .hardness = 1.5,
               .step_sound = "stone",
               .desc = "Blue-tinted curtain-wall glazing. Facades of office towers.",
               .category = "glass-light",
               .tags = {"wall"}});
  d.push_back({.bid = 305,
               .name = "curtain_glass_dark",
               .tiles = cube("curtain_glass_dark"),
               .hardness = 1.5,
               .step_sound = "stone",
               .desc = "Dark-tinted curtain-wall glazing. Facades of office towers.",
               .category = "glass-light",
               .tags = {"wall"}});
  d.push_back({.bid = 306,
               .name = "curtain_glass_green",
               .tiles = cube("curtain_glass_green"),
               .hardness = 1.5,
               .step_sound = "stone",
               .desc = "Green-tinted curtain-wall glazing. Facades of office towers.",
               .category = "glass-light",
               .tags = {"wall"}});
  d.push_back({.bid = 307,
               .name = "curtain_glass_bronze",
               .tiles = cube("curtain_glass_bronze"),
               .hardness = 1.5,
               .step_sound = "stone",
               .desc = "Bronze-tinted curtain-wall glazing. Facades of office towers.",
               .category = "glass-light",
               .tags = {"wall"}});
  // Id 308 lies between the unlit glass at 304 to 307 and the lit glass at 309 to 312, so a range
  // of ids cannot stand in for a category.
  d.push_back({.bid = 308,
               .name = "granite_dark",
               .tiles = cube("granite_dark"),
               .hardness = 1.6,
               .step_sound = "stone",
               .desc = "Dark polished granite. Plinths, bases of towers and memorials.",
               .category = "stone"});
  // Each lit row is its unlit partner plus five: blue goes from 304 to 309, bronze from 307 to
  // 312. emissive is set and light left empty, which is how the table expresses windows that glow
  // without lighting their surroundings.
  d.push_back({.bid = 309,
               .name = "curtain_glass_blue_lit",
               .tiles = cube("curtain_glass_blue_lit"),
               .emissive = true,
               .hardness = 1.5,
               .step_sound = "stone",
               .desc = "Blue curtain-wall glazing lit from inside. Its windows glow at night but it "
                       "casts no light.",
               .category = "glass-light",
               .tags = {"wall"}});
  d.push_back({.bid = 310,
               .name = "curtain_glass_dark_lit",
               .tiles = cube("curtain_glass_dark_lit"),
               .emissive = true,
               .hardness = 1.5,
               .step_sound = "stone",
               .desc = "Dark curtain-wall glazing lit from inside. Its windows glow at night but it "
                       "casts no light.",
               .category = "glass-light",
               .tags = {"wall"}});
  d.push_back({.bid = 311,
               .name = "curtain_glass_green_lit",
               .tiles = cube("curtain_glass_green_lit"),
               .emissive = true,
               .hardness = 1.5,
               .step_sound = "stone",
               .desc = "Green curtain-wall glazing lit from inside. Its windows glow at night but it "
                       "casts no light.",
               .category = "glass-light",
               .tags = {"wall"}});
  d.push_back({.bid = 312,
               .name = "curtain_glass_bronze_lit",
               .tiles = cube("curtain_glass_bronze_lit"),
               .emissive = true,
               .hardness = 1.5,
               .step_sound = "stone",
               .desc = "Bronze curtain-wall glazing lit from inside. Its windows glow at night but "
                       "it casts no light.",
               .category = "glass-light",
               .tags = {"wall"}});
  // Ids jump to 500 here, and the 400 group comes later in the table. That does not matter to
  // block, which indexes by id, but block_defs walks the groups in this order.
  d.push_back({.bid = 500,
               .name = "sign_post",
               .tiles = {"planks", "sign_post", "planks"},
               .solid = false,
               .opaque = false,
               .hardness = 0.6,
               .step_sound = "wood",
               .desc = "A wooden sign post. Stands on a solid block below and falls when it is "
                       "removed.",
               .category = "fence",
               .shape = "sign"});
  d.push_back({.bid = 501,
               .name = "wall_plaque",
               .tiles = cube("wall_plaque"),
               .solid = false,
               .opaque = false,
               .hardness = 0.8,
               .step_sound = "stone",
               .desc = "A wall plaque. Hangs on any solid side neighbour and falls when none is "
                       "left.",
               .category = "decorative",
               .shape = "plaque"});
  // Filed under fence but neither solid nor flagged fence, so it holds nothing back. see-through
  // is therefore its one tag, in contrast with the net mesh, which is solid and also an enclosure.
  d.push_back({.bid = 502,
               .name = "rope_barrier",
               .tiles = cube("rope_barrier"),
               .solid = false,
               .opaque = false,
               .hardness = 0.3,
               .step_sound = "wood",
               .desc = "A rope barrier for queues and exhibits. Does not collide; stands on a solid "
                       "block below.",
               .category = "fence",
               .tags = {"see-through"},
               .shape = "rope"});
  // The one row with three tags. solid stays true although the net is a thin layer at the bottom
  // of its cell, so it can roof an aviary, while the cleared opaque and the cutout go with the
  // open mesh.
  d.push_back({.bid = 503,
               .name = "net_mesh",
               .tiles = cube("net_mesh"),
               .opaque = false,
               .cutout = true,
               .hardness = 0.5,
               .desc = "A taut net mesh, a thin solid layer at the bottom of its cell. Aviary roofs "
                       "and see-through enclosures.",
               .category = "fence",
               .tags = {"enclosure", "see-through", "roof"},
               .shape = "net"});
  // No tags are set, so the bale is not counted as an enclosure even though it is solid; tags are
  // written by hand and not derived from other fields.
  d.push_back({.bid = 504,
               .name = "hay_bale",
               .tiles = {"hay_top", "hay_side", "hay_top"},
               .hardness = 0.5,
               .desc = "A bale of hay. Farms, stables and animal enclosures.",
               .category = "fence"});
  // This group runs from 600 to 608, which leaves 609 to 699 free below the doors. The registry
  // accepts a new row in such a gap as it is.
  d.push_back({.bid = 600,
               .name = "bluestone_pitcher",
               .tiles = cube("bluestone_pitcher"),
               .hardness = 1.4,
               .step_sound = "stone",
               .desc = "Blue-grey basalt kerb and pitcher stones. Gutters, kerbs and old street "
                       "paving.",
               .category = "paving",
               .tags = {"path"}});
  d.push_back({.bid = 601,
               .name = "corrugated_iron",
               .tiles = cube("corrugated_iron"),
               .hardness = 1.4,
               .step_sound = "stone",
               .desc = "Corrugated iron sheet. Roofs and walls of sheds and shacks.",
               .category = "metal",
               .tags = {"roof", "wall"}});
  // Rust is a separate id and tile, with hardness 1.3 against 1.4 for the plain sheet.
  // metal_rusted stands to metal in the same way, 1.6 against 1.8.
  d.push_back({.bid = 602,
               .name = "corrugated_iron_rusted",
               .tiles = cube("corrugated_iron_rusted"),
               .hardness = 1.3,
               .step_sound = "stone",
               .desc = "Rusted corrugated iron sheet. Old sheds and run-down buildings.",
               .category = "metal",
               .tags = {"roof", "wall"}});
  d.push_back({.bid = 603,
               .name = "cream_brick",
               .tiles = cube("cream_brick"),
               .hardness = 1.5,
               .step_sound = "stone",
               .desc = "Pale cream bricks. Facades of terraces and warehouses.",
               .category = "stone",
               .tags = {"wall"}});
  d.push_back({.bid = 604,
               .name = "verdigris_copper",
               .tiles = cube("verdigris_copper"),
               .hardness = 1.5,
               .step_sound = "stone",
               .desc = "Copper weathered to a green patina. Roofs, domes and spires.",
               .category = "metal",
               .tags = {"roof"}});
  // Follows the full block directly: 604 is the cube and 605 to 608 are the slopes. The label ends
  // in a colon because the maker joins it to the shape text with a single space.
  add_rotation_family(d, {605, "verdigris_copper_wedge", "verdigris_copper", 1.5, "stone", "wedge",
                          "Verdigris copper wedge:"});

  // The group from 400 to 414 is all flora, defined after the 600 group. In the picker it follows
  // the earlier trees and plants, since rows sort by id within one category.
  d.push_back({.bid = 400,
               .name = "tree_plane",
               .tiles = {"tree_plane"},
               .opaque = false,
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "A broad plane tree for avenues and squares. The visible tree is several "
                       "blocks wide and tall, but only its trunk column collides. Shooting or mining "
                       "the trunk fells the whole tree. Model variant, rotation and size are chosen "
                       "per position. Needs solid ground beneath.",
               .category = "flora",
               .tree = true});
  d.push_back({.bid = 401,
               .name = "tree_elm",
               .tiles = {"tree_elm"},
               .opaque = false,
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "A tall elm tree. The visible tree is several blocks wide and tall, but only "
                       "its trunk column collides. Shooting or mining the trunk fells the whole "
                       "tree. Model variant, rotation and size are chosen per position. Needs solid "
                       "ground beneath.",
               .category = "flora",
               .tree = true});
  d.push_back({.bid = 402,
               .name = "tree_eucalyptus",
               .tiles = {"tree_eucalyptus"},
               .opaque = false,
               .hardness = 1.1,
               .step_sound = "wood",
               .desc = "A tall eucalyptus tree. The visible tree is several blocks wide and tall, "
                       "but only its trunk column collides. Shooting or mining the trunk fells the "
                       "whole tree. Model variant, rotation and size are chosen per position. Needs "
                       "solid ground beneath.",
               .category = "flora",
               .tree = true});
  d.push_back({.bid = 403,
               .name = "tree_stone_pine",
               .tiles = {"tree_stone_pine"},
               .opaque = false,
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "A stone pine with an umbrella crown. The visible tree is several blocks wide "
                       "and tall, but only its trunk column collides. Shooting or mining the trunk "
                       "fells the whole tree. Model variant, rotation and size are chosen per "
                       "position. Needs solid ground beneath.",
               .category = "flora",
               .tree = true});
  d.push_back({.bid = 404,
               .name = "tree_clipped",
               .tiles = {"tree_clipped"},
               .opaque = false,
               .hardness = 0.8,
               .step_sound = "wood",
               .desc = "A clipped topiary tree with a dense, shaped canopy. The visible tree is "
                       "several blocks wide and tall, but only its trunk column collides. Shooting "
                       "or mining the trunk fells the whole tree. Model variant, rotation and size "
                       "are chosen per position. Needs solid ground beneath.",
               .category = "flora",
               .tree = true});
  d.push_back({.bid = 405,
               .name = "tree_park",
               .tiles = {"tree_park"},
               .opaque = false,
               .hardness = 1.1,
               .step_sound = "wood",
               .desc = "A huge spreading park tree. The visible tree is several blocks wide and "
                       "tall, but only its trunk column collides. Shooting or mining the trunk fells "
                       "the whole tree. Model variant, rotation and size are chosen per position. "
                       "Needs solid ground beneath.",
               .category = "flora",
               .tree = true});
  // underwater goes with two conditions at once, solid ground beneath and water above, so support
  // from below is not enough. The description of sand names it as a seabed for this plant and for
  // kelp.
  d.push_back({.bid = 406,
               .name = "seagrass",
               .tiles = {"seagrass"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.05,
               .desc = "Seagrass that grows on the seabed. Needs solid ground beneath and water "
                       "above.",
               .category = "flora",
               .placement = "underwater"});
  // Not a tree, yet tree is set: one base cell stands for the whole stalk, and breaking it removes
  // all of it. solid is cleared, unlike the trees, so the tree flag cannot be read as solid. plant
  // is left false, in contrast to seagrass.
  d.push_back({.bid = 407,
               .name = "kelp",
               .tiles = {"kelp"},
               .solid = false,
               .opaque = false,
               .hardness = 0.3,
               .desc = "A tall kelp stalk of the seabed. Only its base cell is taken; shooting or "
                       "mining it removes the whole stalk. Needs solid ground beneath and water "
                       "above.",
               .category = "flora",
               .placement = "underwater",
               .tree = true});
  d.push_back({.bid = 408,
               .name = "bolete",
               .tiles = {"bolete"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.05,
               .desc = "A brown bolete mushroom of the forest floor. Decoration; needs solid ground "
                       "beneath.",
               .category = "flora"});
  d.push_back({.bid = 409,
               .name = "fly_agaric",
               .tiles = {"fly_agaric"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.05,
               .desc = "A red and white fly agaric mushroom. Decoration; needs solid ground beneath.",
               .category = "flora"});
  d.push_back({.bid = 410,
               .name = "forest_logs",
               .tiles = {"forest_logs"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.2,
               .desc = "A pile of fallen logs on the forest floor. Decoration; needs solid ground "
                       "beneath.",
               .category = "flora"});
  d.push_back({.bid = 411,
               .name = "tree_dead_birch",
               .tiles = {"tree_dead_birch"},
               .opaque = false,
               .hardness = 1.0,
               .step_sound = "wood",
               .desc = "A dead birch tree. The visible tree is several blocks wide and tall, but "
                       "only its trunk column collides. Shooting or mining the trunk fells the whole "
                       "tree. Model variant, rotation and size are chosen per position. Needs solid "
                       "ground beneath.",
               .category = "flora",
               .tree = true});
  d.push_back({.bid = 412,
               .name = "tree_blossom",
               .tiles = {"tree_blossom"},
               .opaque = false,
               .hardness = 0.8,
               .step_sound = "wood",
               .desc = "A small tree in blossom. The visible tree is several blocks wide and tall, "
                       "but only its trunk column collides. Shooting or mining the trunk fells the "
                       "whole tree. Model variant, rotation and size are chosen per position. Needs "
                       "solid ground beneath.",
               .category = "flora",
               .tree = true});
  // Follows the sprite pattern and not that of a full block: one tile, plant set and solid
  // cleared, so a pumpkin does not collide. The gourd repeats the same settings.
  d.push_back({.bid = 413,
               .name = "pumpkin",
               .tiles = {"pumpkin"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.2,
               .desc = "A pumpkin. Decoration for gardens and fields; needs solid ground beneath.",
               .category = "flora"});
  d.push_back({.bid = 414,
               .name = "gourd",
               .tiles = {"gourd"},
               .solid = false,
               .opaque = false,
               .plant = true,
               .hardness = 0.2,
               .desc = "A gourd. Decoration for gardens and fields; needs solid ground beneath.",
               .category = "flora"});

  // The members are first id, base, tiles, hardness, closed text, open text and cutout. Swapping
  // the two texts would compile and mislabel both states. The tiles are upper leaf, lower leaf and
  // edge, not top, sides and bottom. The call yields 700 to 703 closed and 704 to 707 open.
  add_door(d, {700,
               "door_wood",
               {"door_wood_top", "door_wood_bottom", "planks"},
               0.9,
               "A wooden door, closed. One door id fills both cells of a doorway; placing it "
               "turns the leaf toward you, and the use action opens it.",
               "A wooden door, open: people and animals walk through. The use action closes it.",
               false});
  // Starts at 708, since the wooden door ends at 707, and runs to 715. cutout is true for the
  // glass in the leaf, where the wooden door passes false. Both cells of a doorway hold the same
  // id, so an id alone does not tell the upper cell from the lower.
  add_door(d, {708,
               "door_shop",
               {"door_shop_top", "door_shop_bottom", "planks"},
               0.8,
               "A glazed shop door, closed; the glass is see-through. One door id fills both "
               "cells of a doorway; placing it turns the leaf toward you, and the use action "
               "opens it.",
               "A glazed shop door, open: customers walk through. The use action closes it.",
               true});

  // emissive without light, as on the lit curtain glass: the button glows but has no radius. It
  // mounts on a side neighbour, and the row stores no facing to say which one.
  d.push_back({.bid = 800,
               .name = "lift_button",
               .tiles = cube("lift_button"),
               .solid = false,
               .opaque = false,
               .emissive = true,
               .hardness = 0.6,
               .step_sound = "stone",
               .desc = "A lift call button. Mount it on any solid side neighbour; it falls when none "
                       "is left.",
               .category = "gameplay",
               .shape = "button"});
  // opaque is cleared and cutout set as for glass, with hardness 0.4 against 0.3. The wall tag
  // groups it with facade materials such as the curtain glass.
  d.push_back({.bid = 801,
               .name = "window_glass",
               .tiles = cube("window_glass"),
               .opaque = false,
               .cutout = true,
               .hardness = 0.4,
               .step_sound = "stone",
               .desc = "A framed window pane of clear glass, see-through. Wall glazing for houses "
                       "and shops.",
               .category = "glass-light",
               .tags = {"wall"}});

  // The suffixes are left to their default, so four rows result: 900 facing east, then north, west
  // and south at 901 to 903. The east row has an empty suffix, which leaves its variant flag false
  // and makes it the one offered in the picker.
  add_street_lamp(d, 900, "streetlamp_road",
                  "A tall road lamp with its arm reaching toward its facing, lighting the street "
                  "around it. Only its base cell is taken; needs solid ground beneath.");
  // The base name doubles as the tile name, so the four rows share one tile string and the facing
  // field tells them apart.
  add_street_lamp(d, 904, "streetlamp_avenue",
                  "An ornate avenue lamp with its head toward its facing, lighting the walk "
                  "around it. Only its base cell is taken; needs solid ground beneath.");
  // The twin lamp's arms span an axis, so "n" also covers north-south.
  add_street_lamp(d, 908, "streetlamp_twin",
                  "A lamp with two arms along one axis, for the middle of a boulevard. Only its "
                  "base cell is taken; needs solid ground beneath.",
                  {"", "_n"});
  // The twin lamp passes two suffixes and so ends at 909. With the default four it would also take
  // 910 and 911, the ids of this row and the next, and check_unique would make the registry stop
  // the program.
  d.push_back({.bid = 910,
               .name = "streetlamp_lantern",
               .tiles = cube("streetlamp_lantern"),
               .solid = false,
               .opaque = false,
               .emissive = true,
               .hardness = 0.6,
               .step_sound = "stone",
               .light = glow(1.0f, 0.82f, 0.55f, 13.0f),
               .desc = "A street lamp with a single lantern head, lighting the area around it. Only "
                       "its base cell is taken; needs solid ground beneath.",
               .category = "glass-light",
               .tree = true});
  // The last three lamps repeat hardness, sound and light from add_street_lamp by hand and leave
  // facing unset, where the maker would store e. A change to the light in the maker has to be
  // copied here to keep the lamps alike.
  d.push_back({.bid = 911,
               .name = "streetlamp_globe",
               .tiles = cube("streetlamp_globe"),
               .solid = false,
               .opaque = false,
               .emissive = true,
               .hardness = 0.6,
               .step_sound = "stone",
               .light = glow(1.0f, 0.82f, 0.55f, 13.0f),
               .desc = "A street lamp with a globe head, lighting the area around it. Only its base "
                       "cell is taken; needs solid ground beneath.",
               .category = "glass-light",
               .tree = true});
  // 912 is the last id the registry accepts, MAX_ID - 1. A row with 913 would fail the range check
  // in build_registry and abort, so adding one means raising MAX_ID first, which also changes the
  // length written into a world's meta.
  d.push_back({.bid = 912,
               .name = "streetlamp_cluster",
               .tiles = cube("streetlamp_cluster"),
               .solid = false,
               .opaque = false,
               .emissive = true,
               .hardness = 0.6,
               .step_sound = "stone",
               .light = glow(1.0f, 0.82f, 0.55f, 13.0f),
               .desc = "A street lamp with a cluster of globes, lighting the area around it. Only "
                       "its base cell is taken; needs solid ground beneath.",
               .category = "glass-light",
               .tree = true});
  // The rows are returned unsorted and unchecked; build_registry runs check_unique and the range
  // test on them before anything is indexed.
  return d;
}

}  // namespace qorvale
