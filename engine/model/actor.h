#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scene/node_path.h"

namespace engine {

class Character;
class Clock;

// An animated model and the control of its clips, by name, on every character in it. Clips
// run on the clock's frame time and are sampled continuously between keys. Without blending
// the clip last played, looped or posed drives the pose alone; with blending every active
// clip contributes by its control effect over the sum of the effects.
class Actor : public NodePath {
 public:
  Actor() = default;
  // Loads the model (see `load_model`); an unloadable file gives an empty actor.
  Actor(const std::filesystem::path& path, const Clock& clock, const std::filesystem::path& root = {});
  // Takes a loaded model.
  Actor(const NodePath& model, const Clock& clock);

  // Clip names in file order.
  std::vector<std::string> clip_names() const;
  bool has_clip(std::string_view name) const;
  float get_duration(std::string_view name) const;  // seconds, 0 for an unknown clip

  // Plays a clip once; it holds its last pose when it runs out.
  void play(std::string_view name);
  // Plays a clip over and over; `restart` false continues from where the clip stands.
  void loop(std::string_view name, bool restart = true);
  // Stops a clip or every clip; the pose freezes where it is.
  void stop(std::string_view name);
  void stop();
  // Holds a clip at a time in seconds.
  void pose(std::string_view name, float time);
  bool is_playing(std::string_view name) const;
  // Where the clip stands now, in seconds.
  float get_current_time(std::string_view name) const;

  // Speed of a clip (negative plays backwards); a running clip carries on from where it is.
  void set_play_rate(std::string_view name, float rate);
  float get_play_rate(std::string_view name) const;

  void set_blend(bool on);
  void set_control_effect(std::string_view name, float effect);
  float get_control_effect(std::string_view name) const;

  std::vector<Character*> characters() const;
  // Stops every clip and removes the model.
  void cleanup();

 private:
  template <class F>
  void each_control(std::string_view name, F&& f) const;

  const Clock* _clock = nullptr;
};

}  // namespace engine
