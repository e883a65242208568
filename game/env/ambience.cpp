/*
 * Mixes looping nature beds, one slot per kind of sound, from the player's surroundings and the
 * hour. At intervals update() has sample() turn biomes, rivers, nearby blocks, depth and weather
 * into a target loudness per slot; on every call it eases each slot's level towards its target and
 * starts, rotates or stops voices. Targets therefore jump while levels glide. A slot holds at most
 * two voices, the current one and one fading out after a rotation.
 */
#include "game/env/ambience.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/audio/sound.h"
#include "game/world/blocklookup.h"
#include "game/world/chunkkey.h"
#include "game/world/config.h"
#include "game/world/config_env.h"
#include "game/world/config_sound.h"
#include "game/world/world.h"
#include "game/worldgen/archetype.h"
#include "game/worldgen/worldgen.h"
#include "util/console.h"

namespace qorvale {
namespace fs = std::filesystem;

namespace {

// These values index the slots, their targets and slot_names(), so the order must match the name
// list, whose entries also name the sound folders.
enum SlotIndex { FOREST_SLOT, BIRDS, INSECT, OCEAN_SLOT, RAIN, RIVER, CAVE, WIND, CITY };

constexpr std::array<const char*, 3> STREET_BLOCKS{"asphalt", "paint_white", "bluestone_pitcher"};
constexpr double START_LEVEL = 0.02;  // a target above this starts a bed
constexpr double STOP_LEVEL = 0.012;  // a level below this lets the voice go
constexpr double ROTATE_LEVEL = 0.05;

// A missing folder gives an empty bank, which leaves its slot silent. Sorting is needed because
// directory iteration has no set order.
std::vector<fs::path> list_beds(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".ogg") out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The result takes the sign of m: -1 over 24 gives 23, where std::fmod would give -1.
double floor_mod(double a, double m) { return a - m * std::floor(a / m); }

double ease(double from, double to, double e) { return from + (to - from) * e; }

}  // namespace

const std::array<const char*, AmbienceMixer::SLOTS>& AmbienceMixer::slot_names() {
  static const std::array<const char*, SLOTS> names{"forest", "birds", "insect", "ocean", "rain",
                                                    "river",  "cave",  "wind",   "city"};
  return names;
}

AmbienceMixer::AmbienceMixer(engine::SoundManager& loader, const World& world, fs::path sounds_root)
    : _loader(loader), _world(world), _rng(std::random_device{}()) {
  int beds = 0;
  for (int i = 0; i < SLOTS; ++i) {
    _slots[i].name = slot_names()[i];
    _slots[i].bank = list_beds(sounds_root / "nature" / _slots[i].name);
    _slots[i].rotate_at = rotate_draw();
    beds += static_cast<int>(_slots[i].bank.size());
  }
  for (const char* name : STREET_BLOCKS)
    if (const Block* b = block_by_name(name)) _street_ids.push_back(b->bid);
  util::say(fmt::format("[ambience] {} nature beds in {} slots", beds, SLOTS));
}

AmbienceMixer::~AmbienceMixer() = default;

double AmbienceMixer::rotate_draw() {
  return std::uniform_real_distribution<double>(AMBIENCE_ROTATE_SECONDS[0], AMBIENCE_ROTATE_SECONDS[1])(_rng);
}

double AmbienceMixer::level(int slot) const { return _slots.at(static_cast<std::size_t>(slot)).level; }

int AmbienceMixer::bed_count() const {
  int n = 0;
  for (const Slot& s : _slots) n += static_cast<int>(s.bank.size());
  return n;
}

// Gain is 1 inside the window and falls linearly to 0 over ramp hours on either side. The window
// may cross midnight: 19.5 to 6 spans 10.5 hours. For 6 to 19.5 with ramp 1.5, hour 5.25 lies
// 23.25 hours past the start and 0.75 before the next one, so the gain is 0.5.
double AmbienceMixer::_window_gain(double hour, double start, double end, double ramp) {
  // Floor modulo: hours arrive unwrapped, negative after a backward skip.
  const double span = floor_mod(end - start, 24.0);
  const double into = floor_mod(hour - start, 24.0);
  if (into <= span) return 1.0;
  const double outside = std::min(into - span, 24.0 - into);
  return std::max(0.0, 1.0 - outside / ramp);
}

void AmbienceMixer::update(double dt, const glm::dvec3& player_pos, double hour) {
  _timer -= dt;
  if (_timer <= 0.0) {
    // Set afresh rather than added to, so one long frame leads to a single sample, not a burst of
    // them.
    _timer = AMBIENCE_SAMPLE_PERIOD;
    sample(player_pos, hour);
    for (int i = 0; i < SLOTS; ++i) _slots[i].target = _targets[i];
  }
  for (Slot& s : _slots) update_slot(s, dt);
}

void AmbienceMixer::sample(const glm::dvec3& pos, double hour) {
  constexpr int N = AMBIENCE_GRID_N;
  constexpr int CELLS = N * N;
  std::array<std::int64_t, CELLS> gx{}, gy{};
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      gx[i * N + j] = static_cast<std::int64_t>(std::floor(pos.x + (i - N / 2) * AMBIENCE_GRID_STEP));
      gy[i * N + j] = static_cast<std::int64_t>(std::floor(pos.y + (j - N / 2) * AMBIENCE_GRID_STEP));
    }
  const ColumnInfo info = _world.gen().column_info(gx, gy);
  std::array<int, 16> count{};
  // Ids outside the table are skipped but still count in the CELLS divisor, so the fractions can
  // sum to less than 1.
  for (const BiomeId b : info.biome)
    if (b >= 0 && b < static_cast<BiomeId>(count.size())) ++count[static_cast<std::size_t>(b)];
  const auto frac = [&](BiomeId b) { return count[static_cast<std::size_t>(b)] / double(CELLS); };
  const double forest_like = frac(FOREST) + frac(TAIGA) + frac(WETLAND) + frac(TROPICAL);
  const double plains_like = frac(PLAINS) + frac(SCLEROPHYLL);
  const double desert = frac(DESERT), snowy = frac(SNOWY);

  const auto top =
      _world.highest_solid(static_cast<int>(std::floor(pos.x)), static_cast<int>(std::floor(pos.y)));
  // With no solid block in the column, depth is -1 and cave becomes 0. With top at 80 and pos.z at
  // 72.3, depth is 6 and cave is 0.5.
  const double depth = top ? *top - (pos.z + 1.7) : -1.0;
  cave = std::clamp((depth - 2.0) / 8.0, 0.0, 1.0);

  const std::vector<double> rivers = _world.gen().river_field(gx, gy);
  double river = 0.0;
  int wet = 0;
  for (const double r : rivers) {
    river += r;
    wet += r > 0.0;
  }
  river /= CELLS;
  // River columns are taken off the ocean and beach share, so river water does not also raise the
  // sea bed. The max stops rivers elsewhere in the grid from pushing it below zero.
  const double shore = std::max(0.0, frac(OCEAN) + frac(BEACH) - wet / double(CELLS));
  const double street = street_density(pos);
  const double ground = top ? double(*top) : double(SEA_LEVEL);
  const double alt = std::clamp((ground - SEA_LEVEL) / 90.0, 0.0, 1.0);
  falling_water = falling_water_at(pos);

  const double day = _window_gain(hour, 6.0, 19.5, 1.5);
  // Both windows are full at 19.5 and at 6.0 and their ramps overlap, so the insect bed passes
  // from its day mix to its night mix without a gap.
  const double night = _window_gain(hour, 19.5, 6.0, 1.0);
  const double surface = 1.0 - cave * 0.95;

  std::array<double, SLOTS> raw{};
  raw[FOREST_SLOT] = day * forest_like * 0.9;
  raw[BIRDS] = day * std::min(forest_like * 0.7 + plains_like * 0.45, 0.8);
  raw[INSECT] = day * (forest_like * 0.5 + plains_like * 0.35 + desert * 0.15) +
                night * 0.9 * (1.0 - snowy * 0.7) * (1.0 - shore * 0.5);
  raw[OCEAN_SLOT] = shore * 0.9;
  raw[RAIN] = weather_rain;
  raw[RIVER] = std::min(1.0, river * 3.2);
  raw[WIND] = std::min(1.0, (std::pow(alt, 1.5) * 0.9 + weather_wind * 0.5) * (1.0 - forest_like * 0.45));
  raw[CITY] = std::min(0.8, street * 2.2);
  // Caps each slot before scaling, since the insect sum can pass 1 around dusk and dawn. Full cave
  // depth leaves 5% of the surface sounds.
  for (int i = 0; i < SLOTS; ++i) _targets[i] = std::min(raw[i], 1.0) * surface * AMBIENCE_VOLUME;
  // Must follow the loop, which has just written 0 here from the unset raw entry. The cave bed is
  // not damped by surface.
  _targets[CAVE] = cave * AMBIENCE_VOLUME;
}

// Gives the share of columns, over the player's chunk and its eight neighbours, with a street
// block between 8 below and 3 above the player's feet cell.
double AmbienceMixer::street_density(const glm::dvec3& pos) const {
  const int px = static_cast<int>(std::floor(pos.x)), py = static_cast<int>(std::floor(pos.y));
  const int pz = static_cast<int>(std::floor(pos.z));
  const int z0 = std::max(1, pz - 8), z1 = std::min(WORLD_H, pz + 4);
  if (z0 >= z1 || _street_ids.empty()) return 0.0;
  const auto is_street = [this](BlockId id) {
    return std::find(_street_ids.begin(), _street_ids.end(), id) != _street_ids.end();
  };
  const ChunkKey home = chunk_of_cell(px, py);
  int columns = 0;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy) {
      // The world's lock covers the lookup only; a held array never changes.
      const ChunkArray cells = _world.get_blocks(home.cx + dx, home.cy + dy);
      if (!cells) continue;
      for (int x = 0; x < CHUNK; ++x)
        for (int y = 0; y < CHUNK; ++y) {
          const BlockId* column = &cells->ids[static_cast<std::size_t>(ChunkCells::index(x, y, 0))];
          // Adds one per column however many street blocks it holds, so thick paving counts no
          // more than a single layer.
          columns += std::any_of(column + z0, column + z1, is_street);
        }
    }
  // The divisor stays at nine chunks even when some were skipped, so absent chunks lower the
  // density.
  return columns / double(9 * CHUNK * CHUNK);
}

double AmbienceMixer::falling_water_at(const glm::dvec3& pos) const {
  const int px = static_cast<int>(std::floor(pos.x)), py = static_cast<int>(std::floor(pos.y));
  const int pz = static_cast<int>(std::floor(pos.z));
  const SplitCell at = split(px, py);
  const ChunkArray cells = _world.get_blocks(at.cx, at.cy);
  if (!cells) return 0.0;
  // The search box is clipped to the player's own chunk, so it shrinks near a chunk border.
  const int x0 = std::max(0, at.lx - 8), x1 = std::min(CHUNK, at.lx + 9);
  const int y0 = std::max(0, at.ly - 8), y1 = std::min(CHUNK, at.ly + 9);
  const int z0 = std::max(1, pz - 10), z1 = std::min(WORLD_H, pz + 12);
  if (z0 >= z1) return 0.0;
  const auto& water = WATER();
  int count = 0;
  for (int x = x0; x < x1; ++x)
    for (int y = y0; y < y1; ++y) {
      const BlockId* column = &cells->ids[static_cast<std::size_t>(ChunkCells::index(x, y, 0))];
      // Counts water cells with air directly beneath. z0 is at least 1, which keeps column[z - 1]
      // inside the column. Six such cells give 0.25, and 24 or more give 1.
      for (int z = z0; z < z1; ++z) count += water[column[z]] && column[z - 1] == AIR;
    }
  return std::min(1.0, count / 24.0);
}

void AmbienceMixer::update_slot(Slot& s, double dt) {
  // The exponential form makes the fade independent of frame rate: two steps of dt / 2 land where
  // one step of dt does.
  const double e = 1.0 - std::exp(-dt / AMBIENCE_FADE_TAU);
  if (s.retiring) {
    s.retiring_level = ease(s.retiring_level, 0.0, e);
    if (s.retiring_level < STOP_LEVEL) {
      s.retiring->stop();
      s.retiring.reset();
      s.retiring_level = 0.0;
    } else {
      s.retiring->set_volume(s.retiring_level);
    }
  }
  if (s.target > START_LEVEL && !s.voice && !s.bank.empty()) start_bed(s);
  if (!s.voice) return;
  s.age += dt;
  // Waiting until the previous bed has gone keeps a slot to one retiring voice, so no fade is cut
  // short.
  if (s.target > ROTATE_LEVEL && s.age > s.rotate_at && s.bank.size() > 1 && !s.retiring) {
    s.retiring = std::move(s.voice);
    // The old bed fades from the loudness it had, while its successor rises from zero, giving a
    // crossfade.
    s.retiring_level = s.level;
    start_bed(s);
    s.level = 0.0;
    if (!s.voice) return;
  }
  s.level = ease(s.level, s.target, e);
  s.voice->set_volume(s.level);
  // Both tests are needed: a new bed starts at level 0, so the level alone would stop it in its
  // first frame.
  if (s.target <= START_LEVEL && s.level < STOP_LEVEL) {
    s.voice->stop();
    s.voice.reset();
    s.level = 0.0;
  }
}

// The bank must not be empty, which both call sites check. The last bed is left out of the draw
// unless it is the only one. On a failed load s.voice stays null, so callers test it afterwards.
void AmbienceMixer::start_bed(Slot& s) {
  std::vector<const fs::path*> choices;
  for (const fs::path& p : s.bank)
    if (!s.last || p != *s.last) choices.push_back(&p);
  if (choices.empty())
    for (const fs::path& p : s.bank) choices.push_back(&p);
  // A copy, not a reference into the bank, because the erase below removes that very element.
  const fs::path path = *choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(_rng)];
  s.last = path;
  s.age = 0.0;
  s.rotate_at = rotate_draw();
  s.voice = _loader.load_sfx(path);
  if (!s.voice) {
    // The engine has said why; trying the file again every frame would only repeat it.
    std::erase(s.bank, path);
    return;
  }
  s.voice->set_loop(true);
  // Silent before play, so the bed is first heard through the fade in update_slot().
  s.voice->set_volume(0.0);
  s.voice->play();
  // Seek right after play: a stopped sound ignores it, and beds must not start in phase.
  if (const double length = s.voice->length(); length > 1.0)
    s.voice->seek(std::uniform_real_distribution<double>(0.0, length)(_rng));
}

std::string AmbienceMixer::debug_line() const {
  // Rain and river both print as R, cave and city both as C; slot order tells them apart. The
  // closing cave figure is the depth factor, not the slot's level.
  std::string line = "amb";
  for (const Slot& s : _slots)
    line += fmt::format(" {}{:4.2f}", static_cast<char>(std::toupper(static_cast<unsigned char>(s.name[0]))),
                        s.level);
  line += fmt::format(" cave{:4.2f}", cave);
  return line;
}

// Cuts voices at once, without a fade. Targets are kept, so a later update() can start beds again
// from level zero.
void AmbienceMixer::stop() {
  for (Slot& s : _slots) {
    if (s.voice) s.voice->stop();
    if (s.retiring) s.retiring->stop();
    s.voice.reset();
    s.retiring.reset();
    s.level = 0.0;
    s.retiring_level = 0.0;
  }
}

}  // namespace qorvale
