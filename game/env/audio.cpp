/*
 * Plays sound effects from banks that the constructor loads, and music from files opened one at a
 * time. One-shots, steps and landings pick a random voice from a bank and end in play_voice, while
 * bells take turns. Each frame update counts down the gates, eases the water loops, fires steps by
 * distance walked, runs the mixer with the hour last given to set_hour, then sets the crackle and
 * the music. The water loops are set before the mixer runs, so they use the falling-water value
 * left by its previous update.
 */
#include "game/env/audio.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/sound.h"
#include "game/player/player.h"
#include "game/stream/lights.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/world/config_sound.h"
#include "game/world/world.h"
#include "util/named_numbers.h"

namespace qorvale {
namespace fs = std::filesystem;

namespace {

// Step classes: the folder of each class's bank (wood and stone load the same folder as
// banks of their own) and its base play rate; a class not listed plays at rate 1.
struct StepClass {
  const char* name;
  const char* folder;
};
// play_class falls back on the key "dirt", so that entry has to stay.
constexpr std::array<StepClass, 5> STEP_CLASSES{{{"dirt", "steps_dirt"},
                                                 {"stone", "steps_stone"},
                                                 {"sand", "steps_sand"},
                                                 {"wood", "steps_stone"},
                                                 {"snow", "steps_sand"}}};
// Multiplied with the rate drawn for each play: breaking wood draws 0.72 to 0.82 and so plays at
// about 0.52 to 0.59.
constexpr std::array<util::NamedNumber, 5> CLASS_RATE{
    {{"dirt", 1.0}, {"stone", 1.0}, {"sand", 1.0}, {"wood", 0.72}, {"snow", 1.25}}};

// Each string is both the folder and the key in _lands, so it must match the literals passed to
// play_land.
constexpr std::array<const char*, 5> LAND_BANKS{"land_soft", "land_medium", "land_hard",
                                                "land_vocals_moderate", "land_vocals_hard"};

// Each string is both the folder under SOUNDS and the name callers pass to play; a name not listed
// here is silently ignored.
constexpr std::array<const char*, 18> ONESHOT_BANKS{"water/enter",
                                                    "water/exit",
                                                    "water/swim",
                                                    "destruction/rubble",
                                                    "destruction/timber_crack",
                                                    "destruction/timber_crash",
                                                    "destruction/collapse",
                                                    "interact/gate_open",
                                                    "interact/gate_close",
                                                    "interact/beacon",
                                                    "interact/lift_ding",
                                                    "ui/tick",
                                                    "ui/success",
                                                    "traffic/horn",
                                                    "traffic/brake",
                                                    "traffic/siren",
                                                    "traffic/passby",
                                                    "traffic/passby_heavy"};

// Seconds in which a water loop covers about 63% of the way to its target.
constexpr double WATER_EASE_TAU = 0.45;
constexpr double CRACKLE_REACH = 11.0;

bool is_sound_file(const fs::path& p) { return p.extension() == ".wav" || p.extension() == ".ogg"; }

// The error_code overloads make a missing or unopenable folder an empty list instead of an
// exception.
std::vector<fs::path> sound_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (is_sound_file(entry.path())) out.push_back(entry.path());
  // Directory order is unspecified; sorting fixes which file _loop and the chime pick first and
  // the order in which the bells take turns.
  std::sort(out.begin(), out.end());
  return out;
}

// Accepts both separators, so "water\enter/big.wav" gives "big.wav". Without this, a match
// substring could hit a folder name and select the whole bank.
std::string base_name(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

Audio::Audio(engine::SoundManager& loader, const World& world, AudioPeers peers, bool enable_music)
    : mixer(loader, world, SOUNDS),
      music_enabled(enable_music),
      _loader(loader),
      _peers(std::move(peers)),
      _rng(std::random_device{}()) {
  for (const StepClass& c : STEP_CLASSES) _steps[c.name] = _bank(c.folder);
  for (const char* name : LAND_BANKS) _lands[name] = _bank(name);
  _bells = _bank("chimes/strike");
  // One strike file still gives two voices, so a strike does not cut the last one's ringing.
  if (_bells.size() == 1) {
    // Reloads by the voice's own name; if that yields nothing, the bank stays at one voice.
    if (Voice twin = _load(_bells.front()->name())) _bells.push_back(std::move(twin));
  }
  // The first file in sorted order that loads becomes the chime; the rest are not loaded.
  for (const fs::path& p : sound_files(SOUNDS / "chimes" / "sequence"))
    if ((_chime = _load(p))) break;
  for (const char* name : ONESHOT_BANKS) _oneshots[name] = _bank(name);
  _submerged = _loop("water/submerged");
  _waterfall = _loop("water/waterfall");
  if (Voice crackle = _load(SOUNDS / "ambience" / "campfire.wav")) {
    crackle->set_loop(true);
    crackle->set_volume(0.0);
    crackle->play();
    _crackle = std::move(crackle);
  }
  _playlist = sound_files(MUSIC);
  std::shuffle(_playlist.begin(), _playlist.end(), _rng);
  // The first track waits 10 to 30 seconds, counted down in music.
  _gap = std::uniform_real_distribution<double>(10.0, 30.0)(_rng);
}

Audio::~Audio() = default;

// A missing "campfire.wav" is retried as "campfire.ogg"; null is returned when neither exists, so
// callers test the result.
Audio::Voice Audio::_load(const fs::path& path) {
  fs::path file = path;
  if (!is_regular(file)) {
    file.replace_extension(".ogg");
    if (!is_regular(file)) return nullptr;
  }
  return _loader.load_sfx(file);
}

// Files that fail to load are left out, so a bank never holds a null voice and the play methods
// dereference without checking.
Audio::Bank Audio::_bank(const std::string& rel) {
  Bank bank;
  for (const fs::path& p : sound_files(SOUNDS / rel))
    if (Voice v = _load(p)) bank.push_back(std::move(v));
  return bank;
}

// Only the first file of the folder is used. The volume is zero until water_voice raises it.
Audio::Voice Audio::_loop(const std::string& rel) {
  Bank bank = _bank(rel);
  if (bank.empty()) return nullptr;
  Voice v = bank.front();
  // Started silent now so that a stream's first-start stall never falls on its fade-in.
  v->set_loop(true);
  v->set_volume(0.0);
  v->play();
  return v;
}

// The two ends may come in either order, since the distribution needs the smaller first; equal
// ends give a fixed rate.
double Audio::draw(Rate rate) {
  if (rate[0] == rate[1]) return rate[0];
  return std::uniform_real_distribution<double>(std::min(rate[0], rate[1]), std::max(rate[0], rate[1]))(_rng);
}

// Voices are reused between plays, so volume and rate are set each time or the previous play's
// values would carry over.
void Audio::play_voice(const Voice& voice, double volume, double rate) {
  voice->set_volume(volume);
  voice->set_play_rate(rate);
  voice->play();
}

void Audio::play(std::string_view bank, double volume, Rate rate, std::span<const std::string> match) {
  const auto it = _oneshots.find(bank);
  if (it == _oneshots.end() || it->second.empty()) return;
  // Holds pointers into the bank, which does not change during the call.
  std::vector<const Voice*> pool;
  if (!match.empty())
    for (const Voice& v : it->second) {
      const std::string base = base_name(v->name());
      if (std::any_of(match.begin(), match.end(),
                      [&](const std::string& part) { return base.find(part) != std::string::npos; }))
        pool.push_back(&v);
    }
  if (pool.empty())
    for (const Voice& v : it->second) pool.push_back(&v);
  const Voice& voice = *pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(_rng)];
  // The cap applies before SFX_VOLUME, so a caller asking for more than 1 gets exactly SFX_VOLUME.
  play_voice(voice, std::min(1.0, volume) * SFX_VOLUME, draw(rate));
}

// Distance is turned into plain volume before play takes over; nothing is panned.
void Audio::play_at(std::string_view bank, const glm::dvec3& pos, double volume, Rate rate, double ref,
                    double audible, std::span<const std::string> match) {
  const std::optional<glm::dvec3> listener = _peers.player_pos ? _peers.player_pos() : std::nullopt;
  if (!listener) return;
  const double d = glm::distance(pos, *listener);
  if (d >= audible) return;
  // Full up to `ref`, then falling as ref / d, with a linear fade that reaches zero at `audible`
  // so there is no step at the edge. With the defaults, 24 units away gives 7/24 * 0.5, about
  // 0.15. The floor of 1 avoids dividing by zero at the listener.
  const double gain = std::min(1.0, ref / std::max(d, 1.0)) * (1.0 - d / audible);
  play(bank, volume * gain, rate, match);
}

const std::string& Audio::class_of(int block_id) const {
  // Static because the function returns a reference that must outlive the call.
  static const std::string dirt = "dirt";
  const Block* b = block(block_id);
  return b ? b->step_sound : dirt;
}

void Audio::play_class(const std::string& cls, double volume, Rate rate) {
  const auto it = _steps.find(cls);
  // An unknown class or an empty bank falls back on dirt, which may itself be empty, hence the
  // next check.
  const Bank* bank = it != _steps.end() && !it->second.empty() ? &it->second : &_steps["dirt"];
  if (bank->empty()) return;
  const Voice& voice = (*bank)[std::uniform_int_distribution<std::size_t>(0, bank->size() - 1)(_rng)];
  // The requested class's rate, even when the dirt bank stands in.
  play_voice(voice, volume * SFX_VOLUME, util::number_for(CLASS_RATE, cls, 1.0) * draw(rate));
}

void Audio::footstep(int block_id, bool running) {
  play_class(class_of(block_id), STEP_VOLUME * (running ? 1.2 : 1.0), {0.92, 1.1});
}

// Breaking and placing reuse the step banks, told apart by pitch: slowed down here, sped up in
// block_place.
void Audio::block_break(int block_id, const std::array<int, 3>&) {
  play_class(class_of(block_id), 1.0, {0.72, 0.82});
}

void Audio::block_place(int block_id, const std::array<int, 3>&) {
  play_class(class_of(block_id), 0.8, {1.15, 1.3});
}

void Audio::play_land(const std::string& bank, double volume, Rate rate) {
  const Bank& voices = _lands[bank];
  if (voices.empty()) return;
  const Voice& voice = voices[std::uniform_int_distribution<std::size_t>(0, voices.size() - 1)(_rng)];
  play_voice(voice, volume * LAND_VOLUME * SFX_VOLUME, draw(rate));
}

// Up to two sounds play together: an impact, and a cry if the fall hurt. Damage decides the impact
// before height does, so a damaging fall gets the hard one at any height from LAND_H_SOFT up.
// Below that height nothing plays, whatever the damage.
void Audio::land(double fall_h, double damage) {
  if (fall_h < LAND_H_SOFT) return;
  if (damage > 0.0)
    play_land("land_hard", 1.0);
  else if (fall_h >= LAND_H_MEDIUM)
    play_land("land_medium", 0.85);
  else
    play_land("land_soft", 0.6);
  if (damage >= LAND_HARD_VOCAL_DMG)
    play_land("land_vocals_hard", 0.9);
  else if (damage > 0.0)
    play_land("land_vocals_moderate", 0.85);
}

void Audio::player_hurt(double amount) {
  // Damage in quick succession gives one cry per HURT_VOCAL_GATE; update counts the gate down. The
  // cries in land neither check nor set it.
  if (_hurt_gate > 0.0) return;
  _hurt_gate = HURT_VOCAL_GATE;
  if (amount >= LAND_HARD_VOCAL_DMG)
    play_land("land_vocals_hard", 0.9);
  else
    play_land("land_vocals_moderate", 0.8);
}

void Audio::player_die() {
  // Death is heard even while the gate is closed, and clearing it lets the next hurt sound at
  // once.
  _hurt_gate = 0.0;
  play_land("land_vocals_hard", 1.0, {0.9, 0.98});
}

void Audio::bell_strike() {
  // Strikes that come before BELL_GATE has run out are dropped, not queued.
  if (_bells.empty() || _chime_gate > 0.0) return;
  _chime_gate = BELL_GATE;
  play_voice(_bells[_bell_index % _bells.size()], 0.9 * SFX_VOLUME, draw({0.97, 1.03}));
  ++_bell_index;
}

void Audio::clock_chime() {
  if (!_chime || _chime->status() == engine::SoundStatus::playing) return;
  _chime->set_volume(0.75 * SFX_VOLUME);
  _chime->play();
}

void Audio::toggle_music() {
  music_enabled = !music_enabled;
  // _gap is left alone: it had run out when this track started, so switching music back on starts
  // the next track on the following update.
  if (!music_enabled && _track) {
    _track->stop();
    _track.reset();
  }
  if (_peers.flash) _peers.flash(music_enabled ? "music on" : "music off");
}

void Audio::suppress_music(bool on) {
  music_suppressed = on;
  if (on && _track) {
    _track->stop();
    _track.reset();
    // The new gap keeps music from returning the moment suppression ends; it does not run down
    // while suppressed.
    _gap = std::uniform_real_distribution<double>(20.0, 60.0)(_rng);
  }
}

void Audio::water_voice(double dt, const Player& player) {
  // Only the change of state splashes. The entry volume grows with vertical speed, reaching its
  // cap of 1 at three quarters of SPLASH_FULL_SPEED.
  if (player.in_water != _was_in_water) {
    _was_in_water = player.in_water;
    if (player.in_water)
      play("water/enter", std::min(1.0, 0.25 + std::abs(player.vel.z) / SPLASH_FULL_SPEED), {0.92, 1.08});
    else
      play("water/exit", 0.7, {0.94, 1.06});
    _swim_mark = player.walked_distance;
  }
  // Strokes count distance walked, like steps. Floating still in deep water takes neither branch
  // and so keeps a half-finished stroke, while wading or leaving the water starts the count
  // afresh.
  if (player.in_water && player.is_moving && !player.on_ground) {
    if (player.walked_distance - _swim_mark >= SWIM_STRIDE) {
      _swim_mark = player.walked_distance;
      play("water/swim", 0.55, {0.9, 1.12});
    }
  } else if (!player.in_water || player.on_ground) {
    _swim_mark = player.walked_distance;
  }
  // The exponential makes the easing independent of frame rate: a dt of 0.45 closes 63% of the
  // gap, and so do many small steps adding up to it.
  const double e = 1.0 - std::exp(-dt / WATER_EASE_TAU);
  _underwater_level += ((player.head_in_water ? SUBMERGED_VOLUME : 0.0) - _underwater_level) * e;
  _waterfall_level += (mixer.falling_water * WATERFALL_VOLUME - _waterfall_level) * e;
  if (_submerged) _submerged->set_volume(_underwater_level * AMBIENCE_VOLUME);
  if (_waterfall) _waterfall->set_volume(_waterfall_level * AMBIENCE_VOLUME);
}

void Audio::music(double dt) {
  if (!music_enabled || music_suppressed || _playlist.empty()) return;
  // A track that has ended is dropped here and a pause of 45 to 140 seconds begins.
  if (_track && _track->status() != engine::SoundStatus::playing) {
    _track.reset();
    _gap = std::uniform_real_distribution<double>(45.0, 140.0)(_rng);
  }
  if (_track) return;
  _gap -= dt;
  if (_gap > 0.0) return;
  const fs::path& next = _playlist[_track_index % _playlist.size()];
  // Advancing before the load skips a file that cannot be opened; as the gap has already run out,
  // the next one is tried on the following update.
  ++_track_index;
  // Music loads a track only when it starts: a playlist costs nothing while it waits.
  if (Voice track = _load(next)) {
    track->set_volume(MUSIC_VOLUME);
    // A looping track would keep the status at playing and never give way to the next.
    track->set_loop(false);
    track->play();
    _track = std::move(track);
  }
}

void Audio::update(double dt, const Player& player, const LightManager& lights) {
  if (_chime_gate > 0.0) _chime_gate -= dt;
  if (_hurt_gate > 0.0) _hurt_gate -= dt;
  water_voice(dt, player);

  // Running shortens the stride, so steps come after 80% of the usual distance.
  const double stride = player.is_running ? 0.8 * STEP_STRIDE : STEP_STRIDE;
  if (player.is_moving && player.on_ground) {
    if (player.walked_distance - _step_mark >= stride) {
      _step_mark = player.walked_distance;
      footstep(player.ground_block(), player.is_running);
    }
  } else {
    // Standing still or leaving the ground clears the partial stride, so the first step comes a
    // full stride after moving on.
    _step_mark = player.walked_distance;
  }

  mixer.update(dt, player.pos, _hour);

  if (_crackle) {
    const std::optional<double> d = lights.nearest_torch_dist({player.pos.x, player.pos.y, player.pos.z});
    if (!d || *d > CRACKLE_REACH) {
      _crackle->set_volume(0.0);
    } else {
      // Squared so the sound swells close to the torch: at 5.5 units g is 0.5 and the gain 0.25 *
      // 0.9 = 0.225. It reaches zero at CRACKLE_REACH, meeting the silent branch without a jump.
      const double g = std::max(0.0, 1.0 - *d / CRACKLE_REACH);
      _crackle->set_volume(g * g * 0.9 * AMBIENCE_VOLUME);
    }
  }
  music(dt);
}

// The loops are stopped but stay loaded; the track is released. Updating afterwards could start
// another track.
void Audio::cleanup() {
  mixer.stop();
  for (const Voice* v : {&_crackle, &_submerged, &_waterfall, &_track})
    if (*v) (*v)->stop();
  _track.reset();
}

}  // namespace qorvale
