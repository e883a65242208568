#pragma once
// The Shift+F1 overlay: what the shipped game owes its sources, one row per credited party
// with its licence; rows whose licence asks for its notice to travel with the game are
// required and drawn amber. It needs no world and works without a player. Widgets are
// built on the first opening. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/gui/widget.h"
#include "engine/scene/node_path.h"

namespace engine {
class Gui;
}

namespace qorvale {

class BlockPicker;
class Player;

struct Credit {
  std::string name;
  std::string detail;
  std::string licence;
  bool required = false;
};

using CreditSection = std::pair<std::string, std::vector<Credit>>;
const std::vector<CreditSection>& SECTIONS();
inline constexpr const char* LICENCE_DOC = "THIRD_PARTY_LICENSES.md";
std::vector<Credit> required_credits();
std::vector<Credit> all_credits();

struct CreditsPeers {
  engine::Gui* gui = nullptr;
  engine::NodePath aspect2d;
  // Each may be empty or answer null: the overlay then leaves that peer alone.
  std::function<Player*()> player;
  std::function<BlockPicker*()> picker;
  // Closes the performance overlay when it is open; empty while there is none.
  std::function<void()> close_perf_overlay;
  // The recorder's state and whether a cinematic move plays; empty while they do not exist.
  std::function<std::string()> recorder_state;
  std::function<bool()> cine_playing;
};

class Credits {
 public:
  explicit Credits(CreditsPeers peers);
  ~Credits();
  Credits(const Credits&) = delete;
  Credits& operator=(const Credits&) = delete;

  // No argument flips; asking for the state it is in does nothing.
  void toggle(std::optional<bool> show = std::nullopt);
  // Closes the overlay while a take is being filmed: nothing of it may show in one.
  void update(double dt);
  void destroy();

  bool visible = false;
  bool freed_pointer = false;  // this overlay freed the pointer and captures it again
  engine::Frame root;
  std::vector<engine::Label> labels;

 private:
  void build();
  engine::Label label(const std::string& name, const std::string& text, glm::vec2 pos, float scale,
                      const glm::vec4& colour, engine::TextNode::Align align);

  CreditsPeers _peers;
};

}  // namespace qorvale
