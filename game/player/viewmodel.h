#pragma once

// The block in the player's hand: a small model in the lower right of the view, drawn by
// the pipeline's held-item camera so it never sinks into walls, bobbing while the player
// walks and swinging on each use. Its root is also where the weapon models hang.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/scene/node_path.h"
#include "engine/scene/render_attribs.h"
#include "game/player/interact.h"
#include "game/world/blocks.h"

namespace engine {
class Texture;
class TextureStage;
}  // namespace engine

namespace qorvale {

class AtlasSet;
class Player;

inline constexpr double VM_NEAR = 0.05;
inline constexpr double VM_FAR = 6.0;

struct ViewModelPeers {
  engine::NodePath camera;  // the main camera; `root` follows it
  // Registers the held-item camera (root, near, far, depth range mode) and returns what
  // unregisters it. Empty: no pipeline, nothing is registered.
  std::function<std::function<void()>(const engine::NodePath& root, double near, double far,
                                      const std::string& depth_mode)>
      register_viewmodel_camera;
  // The pipeline's alpha-mask variant for plants and cutouts; skipped when empty.
  std::function<void(const engine::NodePath& model)> apply_alpha_masks;
};

class ViewModel : public HeldItemView {
 public:
  ViewModel(ViewModelPeers app, const AtlasSet& atlas_set, std::shared_ptr<engine::Texture> atlas_tex,
            std::shared_ptr<engine::Texture> emis_tex, std::shared_ptr<engine::TextureStage> emis_stage);
  ~ViewModel() override;
  ViewModel(const ViewModel&) = delete;
  ViewModel& operator=(const ViewModel&) = delete;

  void set_block(BlockId bid) override;
  void set_weapon_mode(bool on);
  void set_holstered(bool on) override;
  void swing() override;
  void update(double dt, const Player& player);
  void cleanup();

  engine::NodePath root, holder, block_np;
  engine::Material mat;
  std::optional<BlockId> current;
  double swing_clock = 1.0;
  double bob_phase = 0.0;
  bool weapon_mode = false, holstered = false;

 private:
  void apply_visibility();

  ViewModelPeers _app;
  const AtlasSet& _atlas;
  std::shared_ptr<engine::Texture> _atlas_tex, _emis_tex;
  std::shared_ptr<engine::TextureStage> _emis_stage;
  std::function<void()> _unregister;
};

// The block's model centred on its node: crossed quads for plants, a cube otherwise.
engine::NodePath _block_cube(const std::string& name, const Block& block, const AtlasSet& atlas_set);

}  // namespace qorvale
