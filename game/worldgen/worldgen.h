#pragma once
// The terrain generator of one world: column queries, chunk generation, trees and the
// spawn search. Shared by many threads without a lock; its results depend only on the
// seed, the archetype, the installed claims and the coordinates.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/world/chunkkey.h"
#include "game/worldgen/archetype.h"
#include "game/worldgen/noise.h"
#include "game/worldgen/terrainclaim.h"

namespace qorvale {

using ProvinceId = std::int8_t;
inline constexpr ProvinceId PROVINCE_LOWLAND = 0;
inline constexpr ProvinceId PROVINCE_ALPINE = 1;
inline constexpr ProvinceId PROVINCE_MESA = 2;
std::optional<ProvinceId> province_id(std::string_view name);
// Grammar set name -> its province grammars in order; nullptr for an unknown set.
const std::vector<std::string>* grammar_set(std::string_view name);

struct ColumnInfo {
  std::vector<std::int32_t> height;
  std::vector<BiomeId> biome;
};

struct ProvinceField {
  std::vector<ProvinceId> id;
  std::vector<double> weight;
};

struct DressLines {
  std::vector<double> snow, glacier, tree;
};

struct VoxelTree {
  std::int64_t wx, wy;
  int ground, height;
  int kind;  // 0 oak, 1 spruce
};

struct MeshTree {
  std::int64_t wx, wy;
  int ground;
  BlockId bid;
};

struct Spawn {
  std::int64_t wx, wy;
  int height;
};

using ClaimList = std::vector<TerrainClaim>;

template <class T>
class ChunkMemo;

class WorldGen {
 public:
  // Throws std::invalid_argument for a grammar set name that does not exist.
  explicit WorldGen(std::int64_t seed, std::optional<std::string_view> archetype = std::nullopt,
                    std::optional<std::string_view> grammar = std::nullopt);
  ~WorldGen();
  WorldGen(const WorldGen&) = delete;
  WorldGen& operator=(const WorldGen&) = delete;

  std::int64_t seed() const { return _seed; }
  const Archetype& arch() const { return *_arch; }
  const std::string& grammar() const { return _grammar; }
  const std::vector<std::string>& grammars() const { return *_grammars; }

  // Replaces the whole claim sequence in one step and empties the tree caches.
  void set_claims(ClaimList claims);
  std::shared_ptr<const ClaimList> claims() const { return _claims.load(); }

  ColumnInfo column_info(std::span<const std::int64_t> wx, std::span<const std::int64_t> wy,
                         bool rivers = true) const;
  ProvinceField province_field(std::span<const std::int64_t> wx, std::span<const std::int64_t> wy) const;
  std::vector<double> river_field(std::span<const std::int64_t> wx, std::span<const std::int64_t> wy) const;
  DressLines dress_lines(std::span<const std::int64_t> wx, std::span<const std::int64_t> wy) const;
  // The block the installed claims pave each column with; air where none does.
  std::vector<BlockId> paving(std::span<const std::int64_t> wx, std::span<const std::int64_t> wy) const;
  static std::vector<BlockId> paving_with(const ClaimList& claims, std::span<const std::int64_t> wx,
                                          std::span<const std::int64_t> wy);

  std::shared_ptr<ChunkCells> generate_chunk(std::int64_t cx, std::int64_t cy) const;
  // generate_chunk with the cave and ore noise evaluated cell by cell over the whole
  // height range, as the rules read; slow, kept to check the fast path against.
  std::shared_ptr<ChunkCells> generate_chunk_literal(std::int64_t cx, std::int64_t cy) const;

  std::shared_ptr<const std::vector<VoxelTree>> chunk_trees(std::int64_t cx, std::int64_t cy) const;
  std::shared_ptr<const std::vector<MeshTree>> chunk_mesh_trees(std::int64_t cx, std::int64_t cy) const;
  Spawn find_spawn() const;

  const Noise n_cont, n_mount, n_mask, n_temp, n_humid, n_cave, n_tun1, n_tun2, n_ore, n_strata, n_river,
      n_prov;

  // Per contributing claim: the query columns it covers, their weights and snapshots.
  struct ClaimField {
    const TerrainClaim* claim;
    std::vector<std::size_t> index;
    std::vector<double> weight;
    std::vector<ClaimSample> sample;
  };
  static std::vector<ClaimField> claim_fields(const ClaimList& claims, std::span<const std::int64_t> wx,
                                              std::span<const std::int64_t> wy);

 private:
  // Province grammar weights, one row of `grammars().size()` per column.
  std::vector<double> province_weights(std::span<const double> x, std::span<const double> y) const;
  ColumnInfo column_info_with(const ClaimList& claims, std::span<const std::int64_t> wx,
                              std::span<const std::int64_t> wy, bool rivers) const;
  std::vector<double> river_field_with(const ClaimList& claims, std::span<const std::int64_t> wx,
                                       std::span<const std::int64_t> wy) const;
  DressLines dress_lines_with(const ClaimList& claims, std::span<const std::int64_t> wx,
                              std::span<const std::int64_t> wy) const;
  std::shared_ptr<ChunkCells> build_chunk(std::int64_t cx, std::int64_t cy, bool literal) const;
  std::vector<VoxelTree> compute_trees(const ClaimList& claims, std::int64_t cx, std::int64_t cy) const;
  std::vector<MeshTree> compute_mesh_trees(const ClaimList& claims, std::int64_t cx, std::int64_t cy) const;
  void stamp_trees(ChunkCells& cells, std::int64_t cx, std::int64_t cy) const;
  // ring_h: heights of the 18 x 18 columns around and in the chunk; bio: the chunk's own.
  void decorate(ChunkCells& cells, const ClaimList& claims, std::int64_t cx, std::int64_t cy,
                std::span<const std::int32_t> ring_h, std::span<const BiomeId> bio,
                std::span<const BlockId> pave) const;

  std::int64_t _seed;
  const Archetype* _arch;
  std::string _grammar;
  const std::vector<std::string>* _grammars;
  std::atomic<std::shared_ptr<const ClaimList>> _claims;
  std::unique_ptr<ChunkMemo<std::vector<VoxelTree>>> _voxel_cache;
  std::unique_ptr<ChunkMemo<std::vector<MeshTree>>> _mesh_cache;
};

}  // namespace qorvale
