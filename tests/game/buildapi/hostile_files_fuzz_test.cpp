// Deterministic mutation fuzzing of every file the Build API and the world store read from a
// save folder or a caller: plans, chunk and snapshot archives, meta.json, claim files, job
// records, flora templates, the settings file, room plans and furnish requests. Each mutation must end in a
// clear error or a success, never a crash, a hang or a change to the world.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "game/art/flora.h"
#include "game/buildapi/buildapi.h"
#include "game/buildapi/claims.h"
#include "game/buildapi/furnish.h"
#include "game/buildapi/raster.h"
#include "game/buildapi/roomplan.h"
#include "game/world/config.h"
#include "game/world/settings.h"
#include "game/world/world.h"
#include "game/world/world_files.h"
#include "game/world/world_test_fixture.h"
#include "game/worldgen/terrainclaim.h"
#include "game/worldgen/worldgen.h"
#include "tests/support/fuzz_mutator.h"
#include "util/crc32.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/npz.h"

namespace fs = std::filesystem;

namespace qorvale::testing {
namespace {

Bytes text_of(const std::vector<std::uint8_t>& v) { return Bytes(v.begin(), v.end()); }

// Appends the low byte first, as ZIP fields are little-endian, and drops bits above the sixteenth.
// For example 0x4b50 becomes the bytes 0x50 0x4b, the letters PK.
void put16(Bytes& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// Low half before high half, so the four bytes stay little-endian: 0x04034b50 comes out as P, K,
// 3, 4.
void put32(Bytes& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// A ZIP of stored (not deflated) members, so that mutations reach the array headers and the
// declared sizes instead of only breaking the deflate stream.
Bytes stored_zip(const std::vector<std::pair<std::string, Bytes>>& members) {
  // One pass builds both parts of the archive: out takes a header and the data of each member,
  // while central gathers the directory entries that must follow the last member.
  Bytes out, central;
  for (const auto& [name, data] : members) {
    const std::uint32_t crc = util::crc32(std::string_view(data));
    // Read before this member's header is appended, because the directory entry has to point at
    // the header's first byte. The first member gets 0.
    const auto offset = static_cast<std::uint32_t>(out.size());
    Bytes common;
    // These 26 bytes, from the needed version to the extra-field length, stand in the same order
    // in a member's local header and in its directory entry, so they are built once and used
    // twice.
    put16(common, 20);
    put16(common, 0);
    put16(common, 0);  // stored
    put16(common, 0);
    // A ZIP date packs the day in the low five bits and the month in the next four, so 0x21 is day
    // 1 of month 1 of the base year. A fixed date also keeps the bytes equal from run to run.
    put16(common, 0x21);
    put32(common, crc);
    // The compressed and uncompressed sizes are the same number because the data is stored as it
    // is.
    put32(common, static_cast<std::uint32_t>(data.size()));
    put32(common, static_cast<std::uint32_t>(data.size()));
    put16(common, static_cast<unsigned>(name.size()));
    put16(common, 0);
    put32(out, 0x04034b50);
    out += common + name + data;
    // The directory entry wraps the shared bytes: signature and writer version before them, then
    // comment length, disk number, attributes and header offset, and the name last. That makes 46
    // bytes ahead of the name.
    put32(central, 0x02014b50);
    put16(central, 20);
    central += common;
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += name;
  }
  // Must be taken before central is appended, since the end record gives the place where the
  // directory starts.
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  // The end record holds two zero disk numbers, the member count twice (on this disk and in
  // total), the directory's size and offset, and an empty comment.
  put32(out, 0x06054b50);
  put32(out, 0);
  put16(out, static_cast<unsigned>(members.size()));
  put16(out, static_cast<unsigned>(members.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

// Packs the same arrays as npz_write would, but undeflated. The .npy suffix is added here because
// members of an NPZ archive carry it while the entry names do not.
Bytes stored_form(const util::Npz& npz) {
  std::vector<std::pair<std::string, Bytes>> members;
  for (const auto& e : npz.entries())
    members.emplace_back(e.name + ".npy", text_of(util::npy_write(e.array)));
  return stored_zip(members);
}

// Case i of an archive: the deflated file mutated, the stored one mutated, or one member's
// array bytes mutated inside a sound archive (checksums right), which reaches the array
// reader itself.
Bytes mutated_archive(Mutator& mutate, const util::Npz& npz, int i) {
  switch (i % 3) {
    case 0:
      return mutate(text_of(util::npz_write(npz)));
    case 1:
      return mutate(stored_form(npz));
    default: {
      std::vector<std::pair<std::string, Bytes>> members;
      for (const auto& e : npz.entries())
        members.emplace_back(e.name + ".npy", text_of(util::npy_write(e.array)));
      // The archive needs at least one member: with none, the range would run from 0 to -1. The
      // reference lets the next line change the member in place.
      auto& victim = members[static_cast<std::size_t>(mutate.pick(0, static_cast<int>(members.size()) - 1))];
      victim.second = mutate(victim.second);
      // stored_zip works out sizes and checksums from the bytes it is given, so calling it after
      // the mutation makes them match the damaged array.
      return stored_zip(members);
    }
  }
}

// Creates missing parent folders first, so a test can write to a nested path such as
// flora/templates without preparing it.
void write(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  util::atomic_write(path, std::string_view(bytes), false);
}

// Every file under a folder with its bytes: what "no change to the world" compares.
std::map<std::string, Bytes> files_of(const fs::path& dir) {
  // Keyed by path, so comparing two of these maps shows a file that was added, removed or
  // rewritten. Empty folders leave no trace in it. The folder has to exist, or the iterator
  // throws.
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().string()] = util::read_text(e.path());
  return out;
}

// Each test adds its own offset, from 0 to 8, so its mutations do not depend on which other tests
// ran before it, and a failing case can be repeated.
constexpr std::uint32_t SEED = 20261216;

// Adds nothing to WorldTest; it gives these tests a suite name of their own.
class HostileFiles : public WorldTest {};

// Feeds damaged plans straight to the rasterizer, with no world behind it. A plan that is accepted
// must still give a grid whose cell count equals its volume and stays within CELL_CAP.
TEST_F(HostileFiles, mutated_plans_are_refused_or_rasterized) {
  // Between them the seeds write the anchor both as an object and as an array, and use nested
  // bodies, legends, palettes and block lists, so that mutations start from many different shapes
  // of plan.
  const Bytes seeds[] = {
      R"({"name": "t", "anchor": {"x": 3, "y": 4, "z": 10, "rotation": 90}, "palette": {"w": "stone"},
          "ops": [{"op": "hollow", "pos": [0, 0, 0], "size": [5, 4, 3], "block": "w"},
                  {"op": "line", "from": [0, 0, 0], "to": [4, 2, 1], "block": "oak_planks", "thickness": 2}]})",
      R"({"anchor": [0, 0, 20], "ops": [{"op": "repeat", "count": 3, "step": [4, 0, 0], "body":
          [{"op": "sphere", "pos": [0, 0, 0], "size": [3, 3, 3], "block": "glass", "hollow": true},
           {"op": "replace", "pos": [0, 0, 0], "size": [3, 3, 3], "from": ["glass"], "to": "air"}]}]})",
      R"({"anchor": [1, 1, 30], "ops": [{"op": "layers", "pos": [0, 0, 0], "legend": {"#": "stone", "d": "door_wood"},
          "layers": [["#.#", "#d#"], ["###"]]}, {"op": "blocks", "blocks": [[0, 0, 5, "lantern"]]}]})",
      R"({"anchor": [2, 2, 40], "ops": [{"op": "stair_run", "from": [0, 0, 0], "direction": "north", "length": 4,
          "width": 2, "block": "stone_brick_stairs", "core": "stone"}, {"op": "dome", "pos": [0, 0, 0],
          "size": [6, 6, 3], "block": "stone", "hollow": true, "thickness": 1}]})",
  };
  // Takes the place of the world's existing blocks: whatever box is asked for, it answers with one
  // zero per cell, so a 5 by 4 by 3 box gets 60 zeros.
  const BaseFn air = [](const Vec3&, const Vec3& size) {
    return BaseCells(static_cast<std::size_t>(size[0] * size[1] * size[2]), 0);
  };
  // Proves the seeds sound first. If a seed were refused as it stands, its mutations could all be
  // refused too and the loop would test little.
  for (const Bytes& s : seeds) ASSERT_NO_THROW(rasterize(util::loads(s), air)) << s;
  Mutator mutate(SEED);
  for (int i = 0; i < 3000; ++i) {
    const Bytes& seed = seeds[i % std::size(seeds)];
    // Half the cases damage the text, half one value of a sound document (twice, at times).
    Bytes text;
    if (i % 2 == 0) {
      text = mutate(seed);
    } else {
      // Damaging a parsed value and writing the document out again aims past the JSON parser at
      // the plan checks. The seed is parsed anew for each case, so damage does not build up.
      util::Json doc = mutate_value(util::loads(seed), mutate);
      if (i % 4 == 1) doc = mutate_value(doc, mutate);
      text = util::dumps(doc);
    }
    // A failed ASSERT inside the lambda returns from the lambda, not from the test body. The same
    // holds for the other tests that pass their checks this way.
    refuse_or_accept(
        [&] {
          const Raster r = rasterize(util::loads(text), air);
          ASSERT_EQ(static_cast<std::int64_t>(r.grid.cells.size()), r.grid.volume());
          ASSERT_LE(r.grid.volume(), CELL_CAP);
        },
        text);
  }
}

// Damages a chunk's archive and reads it through read_chunk_file. A status other than ok counts as
// a refusal; an ok must come with cells whose ids are all below MAX_ID.
TEST_F(HostileFiles, mutated_chunk_and_snapshot_archives_are_refused_or_read_whole) {
  const auto cells = floor_chunk();
  cells->at(3, 4, 5) = block_id("glass");
  util::Npz npz;
  util::Array blocks(util::DType::u2, {CHUNK, CHUNK, WORLD_H});
  // Copies the ids flat, in the order the chunk holds them, so the array needs as many elements as
  // the chunk has cells. It has to happen before blocks is moved into the archive.
  std::copy(cells->ids.begin(), cells->ids.end(), blocks.view<std::uint16_t>().begin());
  npz.add("blocks", std::move(blocks));
  // Chunk files and undo snapshots share this reader.
  const fs::path path = world_dir() / "chunks" / "0_0.npz";
  // Checks the chunk writer's own output and the hand-built stored archive, since the mutations
  // below start from both deflated and stored forms.
  for (const Bytes& s : {text_of(chunk_file_bytes(*cells)), stored_form(npz)}) {
    write(path, s);
    ASSERT_EQ(read_chunk_file(path).status, ChunkFileRead::Status::ok);
  }
  Mutator mutate(SEED + 1);
  int read_whole = 0;
  for (int i = 0; i < 600; ++i) {
    const Bytes bytes = mutated_archive(mutate, npz, i);
    write(path, bytes);
    refuse_or_accept(
        [&] {
          const ChunkFileRead r = read_chunk_file(path);
          if (r.status != ChunkFileRead::Status::ok) return;
          ++read_whole;
          ASSERT_TRUE(r.cells);
          for (BlockId id : r.cells->ids) ASSERT_LT(id, MAX_ID);
        },
        bytes);
  }
  EXPECT_GT(read_whole, 0);  // some mutations leave a readable chunk: the checks ran on them
}

// Opens a world on a damaged meta.json. The open may fail, but neither opening, querying nor
// closing the world may alter a file in its folder.
TEST_F(HostileFiles, mutated_meta_never_crashes_the_open_nor_writes) {
  const Bytes seed = R"({
 "seed": 5, "world_h": 384, "archetype": "earth_v1", "max_block_id": 912, "hour": 8.5, "day": 2,
 "view_distance": 8, "banners": [[1, 2, 70]], "player": {"pos": [1.5, 2.5, 80.0], "heading": 90.0,
 "pitch": -5.0, "mode": "walk"}, "home": [10, 20, 70], "lifts": [{"button": [1, 1, 70], "dest": [1, 1, 90],
 "label": "top", "heading": 180}], "door_markers": [{"cell": [4, 4, 70], "label": "x"}],
 "terrain_claims": ["c1"]})";
  put_floor(0, 0, 0);
  Mutator mutate(SEED + 2);
  for (int i = 0; i < 400; ++i) {
    const Bytes text = i % 2 ? mutate(seed) : util::dumps(mutate_value(util::loads(seed), mutate), 1);
    write(world_dir() / "meta.json", text);
    // Taken after the damaged text is written, so the damage itself does not count as a change.
    const auto before = files_of(world_dir());
    refuse_or_accept(
        [&] {
          // The world lives inside the lambda, so its destructor has run before the folder is
          // compared, and a write on closing would be caught as well.
          World world("w");
          (void)world.lift_dests(1, 1, 70);
          (void)world.home_spawn();
        },
        text);
    ASSERT_EQ(files_of(world_dir()), before) << text;
  }
}

// Takes a claim file made by claim_terrain as its seed and writes the damaged copies to a separate
// path, leaving the claim in the world's folder as it was. The 900 cases give 300 to each kind of
// archive damage.
TEST_F(HostileFiles, mutated_claim_files_are_refused_or_loaded) {
  World world("w", 5);
  ASSERT_EQ(claim_terrain(world, 0, 0, 8, 8, 4, std::string("c1"))["status"], "ok");
  const fs::path file = world_dir() / "claims" / "c1.npz";
  const util::Npz claim = util::npz_load(file);
  const fs::path path = root / "claim.npz";
  Mutator mutate(SEED + 3);
  for (int i = 0; i < 900; ++i) {
    const Bytes bytes = mutated_archive(mutate, claim, i);
    write(path, bytes);
    refuse_or_accept([&] { (void)TerrainClaim::load(path); }, bytes);
  }
}

// Applies a real plan so that the seed is a manifest the API wrote itself, then damages that
// manifest in place and lists the jobs.
TEST_F(HostileFiles, mutated_job_records_are_listed_or_skipped_and_change_nothing) {
  put_floor(0, 0, 1);
  BuildAPI api("w");
  const PlanJson plan = util::loads(
      R"({"name": "j", "anchor": [3, 4, 1], "ops": [{"op": "fill", "pos": [0, 0, 0], "size": [2, 2, 2], "block": "stone"}]})");
  // The rest of the test builds its path from this job name, so the name is checked here first.
  ASSERT_EQ(api.apply(plan)["job"], "job_0001_build");
  const fs::path manifest = api.undo_dir() / "job_0001_build" / "manifest.json";
  const Bytes seed = util::read_text(manifest);
  Mutator mutate(SEED + 4);
  for (int i = 0; i < 400; ++i) {
    const Bytes text = i % 2 ? mutate(seed) : util::dumps(mutate_value(util::loads(seed), mutate), 1);
    write(manifest, text);
    // Retaken for each case because the manifest differs each time; listing the jobs must leave
    // that file and its neighbours as they are.
    const auto before = files_of(world_dir());
    refuse_or_accept([&] { (void)api.jobs(); }, text);
    ASSERT_EQ(files_of(world_dir()), before);
  }
}

// Keeps the flora manifest sound and damages the one template it names. The result must be either
// a missing entry with one logged reason or an entry whose arrays agree with each other.
TEST_F(HostileFiles, mutated_flora_templates_are_skipped_or_loaded) {
  const fs::path assets = root / "assets";
  // The model name tri is what ties the poppy to templates/tri.npz, the file the loop overwrites.
  write(assets / "flora" / "manifest.json", R"({"types": {"poppy": {"models": ["tri"], "scale": 1.0}}})");
  util::Npz t;
  // The value count must fit the shape: a 3 by 3 array takes nine floats, one row of three per
  // vertex.
  auto floats = [](std::vector<std::size_t> shape, std::vector<float> values) {
    util::Array a(util::DType::f4, std::move(shape));
    std::copy(values.begin(), values.end(), a.view<float>().begin());
    return a;
  };
  t.add("verts", floats({3, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0.5f}));
  t.add("normals", floats({3, 3}, {0, 0, 1, 0, 0, 1, 0, 0, 1}));
  t.add("rgb", floats({3, 3}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f}));
  util::Array indices(util::DType::i4, {3});
  for (int k = 0; k < 3; ++k) indices.view<std::int32_t>()[static_cast<std::size_t>(k)] = k;
  t.add("indices", std::move(indices));
  const fs::path path = assets / "flora" / "templates" / "tri.npz";
  const BlockId poppy = block_id("poppy");
  std::vector<std::string> lines;
  // Builds a new set from disk on each call, so no case sees a template from the one before.
  // Messages pile up in lines, which is why callers clear it first.
  const auto read = [&] { return FloraSet(assets, [&](const std::string& line) { lines.push_back(line); }); };
  // The template as written, deflated and stored, loads whole: a reader that refuses every
  // file would pass the cases below on skips alone.
  for (const Bytes& s : {text_of(util::npz_write(t)), stored_form(t)}) {
    write(path, s);
    lines.clear();
    const FloraSet set = read();
    ASSERT_NE(set.find(poppy), nullptr) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    const FloraEntry& entry = *set.find(poppy);
    ASSERT_EQ(entry.models.size(), 1u);
    EXPECT_EQ(entry.models[0].num_vertices(), 3u);
    EXPECT_EQ(entry.models[0].indices, (std::vector<std::uint32_t>{0, 1, 2}));
  }
  Mutator mutate(SEED + 5);
  int loaded = 0;
  for (int i = 0; i < 600; ++i) {
    const Bytes bytes = mutated_archive(mutate, t, i);
    write(path, bytes);
    lines.clear();
    refuse_or_accept(
        [&] {
          const FloraSet set = read();
          const FloraEntry* entry = set.find(poppy);
          if (!entry) {
            ASSERT_EQ(lines.size(), 1u) << "a skipped template says why";
            return;
          }
          ++loaded;
          for (const FloraModel& m : entry->models) {
            for (const FloraYaw& yaw : m.yaws) ASSERT_EQ(yaw.positions.size(), m.num_vertices());
            // An index equal to the vertex count is already out of range: with three vertices, 0
            // to 2 are allowed. A larger one would make a user of the model read past its
            // vertices.
            for (const std::uint32_t k : m.indices) ASSERT_LT(k, m.num_vertices());
          }
        },
        bytes);
  }
  EXPECT_GT(loaded, 0);  // some mutations leave a usable template: the checks ran on them
}

// Loads a damaged file, saves what was understood and loads that again. The number of settings
// must survive the round trip; the values are not compared.
TEST_F(HostileFiles, mutated_settings_files_leave_a_settings_object_that_saves_and_reads_back) {
  const Bytes seed = R"({"msaa": 4, "vsync": true, "traffic": 40, "shadows": true, "shadow_soft": 2,
      "shadow_dist": 110.0, "minimap_size": "large", "minimap": true, "capture_fps": 30, "bloom": false,
      "chunk_attach": 3, "interiors": true})";
  // These globals outlive the test, so they are copied here and put back after the loop.
  const util::Json saved = SETTINGS;
  const long long msaa = MSAA;
  const bool vsync = VSYNC;
  const fs::path file = root / "settings.json", again = root / "again.json";
  Mutator mutate(SEED + 6);
  for (int i = 0; i < 800; ++i) {
    const Bytes text = i % 2 ? mutate(seed) : util::dumps(mutate_value(util::loads(seed), mutate), 1);
    write(file, text);
    // Starts each case from an empty object, so that settings left by the previous case cannot
    // pass for ones just read.
    SETTINGS = util::Json::object();
    refuse_or_accept(
        [&] {
          load_settings_from(file, true);
          ASSERT_TRUE(SETTINGS.is_object());
          const util::Json read = SETTINGS;
          ASSERT_TRUE(save_settings_to(again));
          // Emptied again before the second load; otherwise the size check would pass on what was
          // still in memory.
          SETTINGS = util::Json::object();
          load_settings_from(again, true);
          ASSERT_EQ(SETTINGS.size(), read.size()) << text;
        },
        text);
  }
  SETTINGS = saved;
  MSAA = msaa;
  VSYNC = vsync;
}

// Damages a plan file that load_plan finds by room name. Having no plan is a fair outcome; a
// loaded one must give a floor lift from 0 to 0.6 and one placement for each prop.
TEST_F(HostileFiles, mutated_room_plans_are_no_plan_or_stand_their_props_on_a_bounded_floor) {
  // The props differ on purpose in which fields they carry: the first has a scale and a box, the
  // second a box alone, the lamp neither.
  const Bytes seed = R"({"room": "den", "voxel_box": [9, 13, 5], "interior": [8.4, 12.2], "props": [
      {"asset": "sofa", "pos": [0.5, 6.0, 0.2], "yaw": 90, "scale": 1.0, "aabb": [0.0, 5.2, 0.2, 0.9, 7.2, 1.2]},
      {"asset": "shelf", "pos": [0.2, 6.0, 2.3], "yaw": 90, "aabb": [0.0, 5.5, 2.3, 0.3, 6.5, 2.6]},
      {"asset": "lamp", "pos": [4.0, 4.0, 0.2], "yaw": 0}]})";
  const fs::path dir = root / "plans";
  write(dir / "den.json", seed);
  ASSERT_TRUE(load_plan("den", dir));
  Mutator mutate(SEED + 7);
  int loaded = 0;
  for (int i = 0; i < 800; ++i) {
    const Bytes text = i % 2 ? mutate(seed) : util::dumps(mutate_value(util::loads(seed), mutate), 1);
    write(dir / "den.json", text);
    refuse_or_accept(
        [&] {
          const auto plan = load_plan("den", dir);
          if (!plan) return;
          ++loaded;
          const double lift = floor_lift(*plan);
          // Written as two comparisons that must both hold, so a NaN lift fails here too.
          ASSERT_TRUE(lift >= 0.0 && lift <= 0.6) << lift << " from " << text;
          for (const int rot : {0, 2})
            ASSERT_EQ(placements(*plan, {100.0, 200.0, 30.0}, rot).size(), plan->props.size());
        },
        text);
  }
  RecordProperty("plans_loaded", loaded);
  EXPECT_GT(loaded, 0);
}

// Sends damaged requests to one world that lives through the whole loop, so later requests meet
// what earlier ones installed.
TEST_F(HostileFiles, mutated_furnish_requests_are_refused_or_installed) {
  const fs::path saved_assets = ASSETS;
  // ASSETS is a global, so it is pointed at the test's own folder before the plan and the manifest
  // are written, and restored at the end.
  ASSETS = root / "assets";
  write(plans_dir() / "den.json",
        R"({"room": "den", "voxel_box": [9, 13, 5], "interior": [8.4, 12.2], "props": [
      {"asset": "sofa", "pos": [0.5, 6.0, 0.2], "yaw": 90, "aabb": [0.0, 5.2, 0.2, 0.9, 7.2, 1.2]}]})");
  write(manifest_path(), R"({"assets": {"sofa": {"images": ["fabric"], "category": "seating"}}})");
  put_floor(6, 12, 0);
  World world("w", 3);
  const Bytes seed = R"({"building": "100,200,30", "bbox": [[100, 200, 30], [110, 214, 42]], "rooms": [
      {"room": "den", "anchor": [101, 201, 31], "doors": [[105, 200, 31]], "gate": "door", "label": "snug"}]})";
  // The undamaged request must install first, which shows that the plan, the manifest and the
  // floor above are enough for it.
  ASSERT_EQ(furnish_install(world, util::loads(seed))["status"], "ok");
  Mutator mutate(SEED + 8);
  int installed = 0;
  for (int i = 0; i < 400; ++i) {
    const Bytes text = i % 2 ? mutate(seed) : util::dumps(mutate_value(util::loads(seed), mutate));
    // The comparison adds 1 for an ok and 0 for another status. If parsing or installing throws,
    // the count stays as it was.
    refuse_or_accept([&] { installed += furnish_install(world, util::loads(text))["status"] == "ok"; }, text);
  }
  RecordProperty("installed", installed);
  EXPECT_GT(installed, 0);  // some mutations stay installable: the install ran on them
  ASSETS = saved_assets;
}

}  // namespace
}  // namespace qorvale::testing
