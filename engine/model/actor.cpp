/*
 * Carries each clip command, by name, to the characters under the model and edits their
 * AnimControl entries in place; the poses themselves are computed by Character. The characters are
 * looked up afresh on each call, so no list can go stale. A running clip stores no current time:
 * it follows from start_time, start_at and rate against the clock, so code that stops a clip or
 * changes its rate must first work out where it stands.
 */
#include "engine/model/actor.h"

#include <algorithm>

#include "engine/model/character.h"
#include "engine/model/model.h"

namespace engine {

namespace {

// A clip with a negative rate begins at its end: at rate -1 a clip of 2 seconds runs from 2 down
// to 0.
float start_of(const AnimControl& c) { return c.rate < 0.0f ? c.clip->duration : 0.0f; }

}  // namespace

Actor::Actor(const std::filesystem::path& path, const Clock& clock, const std::filesystem::path& root)
    : Actor(load_model(path, root), clock) {}

// The clock is kept by address and must outlive its use here. Characters that join the model later
// are not given it.
Actor::Actor(const NodePath& model, const Clock& clock) : NodePath(model), _clock(&clock) {
  for (Character* c : characters()) c->set_clock(&clock);
}

// An empty actor gives an empty list, which turns the named commands into no-ops. A character on
// the model's own node is put first, so getters that answer from the first match ask it first.
std::vector<Character*> Actor::characters() const {
  std::vector<Character*> out;
  if (is_empty()) return out;
  for (const NodePath& np : find_all_matches("**/+Character"))
    if (auto* c = np.node()->payload_as<Character>()) out.push_back(c);
  if (auto* c = node()->payload_as<Character>()) out.insert(out.begin(), c);
  return out;
}

// Runs f on the named control of each character that has the clip and then reports the change,
// even if f left the control alone. f holds a reference into the control list, so it must not
// resize that list.
template <class F>
void Actor::each_control(std::string_view name, F&& f) const {
  for (Character* c : characters()) {
    const int i = c->find_control(name);
    if (i < 0) continue;
    f(*c, i, c->controls()[i]);
    c->controls_changed();
  }
}

std::vector<std::string> Actor::clip_names() const {
  std::vector<std::pair<int, std::string>> found;
  for (const Character* c : characters())
    for (const auto& ctl : c->controls()) {
      const auto same = [&](const auto& e) { return e.second == ctl.clip->name; };
      // A name shared by several characters is listed once, with the file index of the first one
      // found.
      if (std::none_of(found.begin(), found.end(), same))
        found.emplace_back(ctl.clip->file_index, ctl.clip->name);
    }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

bool Actor::has_clip(std::string_view name) const {
  for (const Character* c : characters())
    if (c->find_control(name) >= 0) return true;
  return false;
}

float Actor::get_duration(std::string_view name) const {
  for (const Character* c : characters())
    if (const int i = c->find_control(name); i >= 0) return c->controls()[i].clip->duration;
  return 0.0f;
}

void Actor::play(std::string_view name) {
  each_control(name, [](Character& ch, int i, AnimControl& c) {
    // This loop clears the chosen control too, so its own flags have to be set afterwards.
    if (!ch.blend())
      for (auto& other : ch.controls()) other.active = other.playing = false;
    c.active = c.playing = true;
    c.looping = false;
    c.start_time = ch.now();
    c.start_at = start_of(c);
    ch.set_current(i);
  });
}

void Actor::loop(std::string_view name, bool restart) {
  each_control(name, [restart](Character& ch, int i, AnimControl& c) {
    const double now = ch.now();
    // Read before any flag or start time changes, because control_time depends on them. A clip
    // stopped at 0.6 seconds loops on from 0.6 when `restart` is false.
    const float from = restart ? start_of(c) : ch.control_time(c, now);
    if (!ch.blend())
      for (size_t k = 0; k < ch.controls().size(); ++k)
        if (static_cast<int>(k) != i) ch.controls()[k].active = ch.controls()[k].playing = false;
    c.active = c.playing = c.looping = true;
    c.start_time = now;
    c.start_at = from;
    ch.set_current(i);
  });
}

void Actor::stop(std::string_view name) {
  each_control(name, [](Character& ch, int, AnimControl& c) {
    if (!c.playing) return;
    // The time has to be taken while `playing` is still set; after that control_time only returns
    // frozen_at. `active` stays set, so the frozen clip goes on driving the pose.
    c.frozen_at = ch.control_time(c, ch.now());
    c.playing = false;
  });
}

void Actor::stop() {
  for (Character* ch : characters()) {
    for (auto& c : ch->controls()) {
      if (!c.playing) continue;
      c.frozen_at = ch->control_time(c, ch->now());
      c.playing = false;
    }
    ch->controls_changed();
  }
}

void Actor::pose(std::string_view name, float time) {
  each_control(name, [time](Character& ch, int i, AnimControl& c) {
    if (!ch.blend())
      for (auto& other : ch.controls()) other.active = other.playing = false;
    c.active = true;
    c.playing = false;
    // A time outside the clip is held at its nearest end.
    c.frozen_at = std::clamp(time, 0.0f, c.clip->duration);
    ch.set_current(i);
  });
}

bool Actor::is_playing(std::string_view name) const {
  bool playing = false;
  for (Character* ch : characters())
    if (const int i = ch->find_control(name); i >= 0) {
      AnimControl& c = ch->controls()[i];
      ch->control_time(c, ch->now());  // a clip played once stops at its end
      playing = playing || c.playing;
    }
  return playing;
}

float Actor::get_current_time(std::string_view name) const {
  for (Character* ch : characters())
    if (const int i = ch->find_control(name); i >= 0) return ch->control_time(ch->controls()[i], ch->now());
  return 0.0f;
}

void Actor::set_play_rate(std::string_view name, float rate) {
  each_control(name, [rate](Character& ch, int, AnimControl& c) {
    if (c.playing) {
      const double now = ch.now();
      // The time reached so far becomes the new start, or the new rate would apply to the past as
      // well. Two seconds into a clip at rate 1, a change to 2 gives 2 + 1 * 2 = 4 a second later,
      // not 3 * 2 = 6.
      c.start_at = ch.control_time(c, now);
      c.start_time = now;
    }
    c.rate = rate;
  });
}

float Actor::get_play_rate(std::string_view name) const {
  for (const Character* ch : characters())
    if (const int i = ch->find_control(name); i >= 0) return ch->controls()[i].rate;
  return 1.0f;
}

void Actor::set_blend(bool on) {
  for (Character* ch : characters()) ch->set_blend(on);
}

void Actor::set_control_effect(std::string_view name, float effect) {
  // Negative effects count as 0, which takes the clip out of the blend.
  each_control(name, [effect](Character&, int, AnimControl& c) { c.effect = std::max(0.0f, effect); });
}

float Actor::get_control_effect(std::string_view name) const {
  for (const Character* ch : characters())
    if (const int i = ch->find_control(name); i >= 0) return ch->controls()[i].effect;
  return 0.0f;
}

void Actor::cleanup() {
  // The clips are stopped first, while the clock can still tell where they stand, and the
  // characters are detached from it before the node that leads to them is let go.
  stop();
  for (Character* ch : characters()) ch->set_clock(nullptr);
  if (!is_empty()) remove_node();
  _node.reset();
  _clock = nullptr;
}

}  // namespace engine
