// libFuzzer target over the model loader: any bytes, as a .glb when they start like one and
// as a .gltf otherwise, must load or be refused with its line, never crash or read astray.
// Built with -DQORVALE_FUZZ=ON by clang; not a test. QOR_FUZZ_SEEDS=<dir> writes a seed
// corpus (the test fixtures) into <dir> and exits.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/model/model.h"
#include "tests/engine/model/gltf_fixture.h"

namespace {

std::filesystem::path work_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("qor_model_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    // A side file the text form may name.
    const auto bar = engine::test::two_bone_bar();
    std::ofstream(d / "bar.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bar.bin.data()), static_cast<std::streamsize>(bar.bin.size()));
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* seeds = std::getenv("QOR_FUZZ_SEEDS")) {
    const std::filesystem::path dir(seeds);
    std::filesystem::create_directories(dir);
    const auto bar = engine::test::two_bone_bar();
    bar.write_glb(dir / "bar.glb");
    bar.write_gltf(dir / "bar.gltf");
    std::ofstream(dir / "bar_side.gltf") << bar.finished("bar.bin").dump();
    std::exit(0);
  }
  // The loader prints a line per refused file; keep the fuzzer's output readable.
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  work_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool glb = size >= 4 && std::memcmp(data, "glTF", 4) == 0;
  const auto path = work_dir() / (glb ? "in.glb" : "in.gltf");
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  engine::clear_model_cache();
  engine::NodePath np = engine::load_model(path);
  if (!np.is_empty()) np.remove_node();
  return 0;
}
