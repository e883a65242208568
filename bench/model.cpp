// Animated models: a skinned file loaded cold and as a cached copy, a blended pose, engine
// (CPU) skinning, and a frame of many characters on the hardware-skinning path.
#include "engine/model/model.h"

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <vector>

#include "bench/percentiles.h"
#include "bench/thread_cpu.h"
#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/shader.h"
#include "engine/model/actor.h"
#include "engine/model/character.h"
#include "tests/engine/model/gltf_fixture.h"

namespace {

namespace fs = std::filesystem;
using engine::NodePath;

void report(benchmark::State& state, std::vector<double>& us) { report_percentiles(state, us, "", "_us"); }

double since_us(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// A tube along glTF's +Y of `rings` rings of `sides` vertices, skinned to a chain of
// `joints` joints (each ring on its two nearest), with two looping clips "Wave" and "Twist".
engine::test::Gltf tube(int rings, int sides, int joints) {
  // Both `rings` and `joints` must be at least 2: the spacing of each divides by one less than its
  // count, and the blend below needs a pair of joints.
  engine::test::Gltf g;
  const float height = 10.0f;
  std::vector<float> pos, nrm, wgt;
  std::vector<uint16_t> jnt;
  for (int r = 0; r < rings; ++r) {
    const float y = height * r / (rings - 1);
    // Height measured in joints, so the whole part picks the lower joint and the fraction is the
    // upper one's weight. The cap keeps the top ring inside the chain: with 40 joints its `along`
    // is 39, `j0` is held at 38 and `f` becomes 1, which puts the ring wholly on joint 39.
    const float along = y / height * (joints - 1);
    const int j0 = std::min(static_cast<int>(along), joints - 2);
    const float f = along - j0;
    for (int s = 0; s < sides; ++s) {
      const float a = 6.2831853f * s / sides;
      pos.insert(pos.end(), {0.3f * std::cos(a), y, 0.3f * std::sin(a)});
      nrm.insert(nrm.end(), {std::cos(a), 0.0f, std::sin(a)});
      jnt.insert(jnt.end(), {static_cast<uint16_t>(j0), static_cast<uint16_t>(j0 + 1), 0, 0});
      // The two weights sum to 1; the last two slots are padding to the four that the attribute
      // holds, and their zero weight cancels the joint 0 they name.
      wgt.insert(wgt.end(), {1.0f - f, f, 0.0f, 0.0f});
    }
  }
  std::vector<uint32_t> index;
  for (int r = 0; r + 1 < rings; ++r)
    for (int s = 0; s < sides; ++s) {
      // The modulo closes the tube by joining a ring's last vertex to its first. With 20 sides, r
      // = 0 and s = 19 give a = 19, b = 0, c = 39, d = 20. No vertex is doubled at the seam.
      const uint32_t a = r * sides + s, b = r * sides + (s + 1) % sides, c = a + sides, d = b + sides;
      index.insert(index.end(), {a, b, d, a, d, c});
    }
  const int p = g.floats(pos, "VEC3", 3);
  const int n = g.floats(nrm, "VEC3", 3);
  // The last argument counts elements, not numbers: four joint indices make one VEC4, so the count
  // equals the number of vertices.
  const int jo = g.accessor(jnt, 5123, "VEC4", jnt.size() / 4);
  const int w = g.floats(wgt, "VEC4", 4);
  const int i = g.accessor(index, 5125, "SCALAR", index.size());
  g.push("meshes", {{"primitives",
                     {{{"attributes", {{"POSITION", p}, {"NORMAL", n}, {"JOINTS_0", jo}, {"WEIGHTS_0", w}}},
                       {"indices", i}}}}});
  std::vector<float> ibm;
  nlohmann::json joint_nodes = nlohmann::json::array();
  const float step = height / (joints - 1);
  for (int j = 0; j < joints; ++j) {
    // Column-major, with the translation in the last row of the list. Each joint sits `step` above
    // its parent, so joint j rests at step * j and its inverse bind moves it back down by that
    // much: about 0.77 for joint 3 of 40.
    const std::vector<float> m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -step * j, 0, 1};
    ibm.insert(ibm.end(), m.begin(), m.end());
    nlohmann::json node = {{"name", "j" + std::to_string(j)}};
    if (j > 0) node["translation"] = {0, step, 0};
    if (j + 1 < joints) node["children"] = {j + 2};  // node numbers: 0 mesh, 1.. joints
    joint_nodes.push_back(node);
  }
  const int ib = g.floats(ibm, "MAT4", 16);
  // The mesh node has to be pushed before the joints. The child links, the skin's joint list, the
  // scene roots and the animation targets all count on it being node 0 and joint j being node j +
  // 1.
  g.push("nodes", {{"name", "tube"}, {"mesh", 0}, {"skin", 0}});
  for (auto& node : joint_nodes) g.push("nodes", node);
  nlohmann::json list = nlohmann::json::array();
  for (int j = 0; j < joints; ++j) list.push_back(j + 1);
  g.push("skins", {{"joints", list}, {"inverseBindMatrices", ib}});
  // The roots are the mesh and the first joint; the other joints are reached through their
  // parents' child links.
  g.doc["scenes"] = {{{"nodes", {0, 1}}}};
  const std::vector<float> times = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f};
  for (const char* name : {"Wave", "Twist"}) {
    nlohmann::json samplers = nlohmann::json::array(), channels = nlohmann::json::array();
    // One time accessor serves every sampler of the clip, so each joint must supply exactly one
    // rotation per entry of `times`.
    const int t = g.times(times);
    for (int j = 0; j < joints; ++j) {
      std::vector<float> q;
      for (size_t k = 0; k < times.size(); ++k) {
        // A quaternion takes the sine and cosine of half the angle, so a joint turns by up to 0.3
        // radians. Adding j shifts the phase along the chain: neighbouring joints hold different
        // angles at the same key.
        const float half = 0.15f * std::sin(static_cast<float>(k + j));
        if (std::string(name) == "Wave") {
          // Stored as x, y, z, w. "Wave" turns about Z, which bends the tube sideways; "Twist"
          // turns about Y, its own length.
          q.insert(q.end(), {0, 0, std::sin(half), std::cos(half)});
        } else {
          q.insert(q.end(), {0, std::sin(half), 0, std::cos(half)});
        }
      }
      samplers.push_back({{"input", t}, {"output", g.floats(q, "VEC4", 4)}});
      // Sampler j is the one just pushed for joint j, so the two arrays must grow in step.
      channels.push_back({{"sampler", j}, {"target", {{"node", j + 1}, {"path", "rotation"}}}});
    }
    g.push("animations", {{"name", name}, {"samplers", samplers}, {"channels", channels}});
  }
  return g;
}

// Owns the folder of test models: they are written when it is constructed and deleted with the
// folder when it is destroyed.
struct Files {
  Files() {
    dir = fs::temp_directory_path() / "qor_bench_model";
    fs::create_directories(dir);
    tube(126, 20, 40).write_glb(dir / "tube5000.glb");  // 2,520 vertices, 5,000 triangles
    tube(100, 20, 40).write_glb(dir / "tube2000.glb");  // 2,000 vertices
    tube(41, 8, 40).write_glb(dir / "tube_small.glb");  // 328 vertices
  }
  ~Files() { fs::remove_all(dir); }
  fs::path dir;
};

const Files& files() {
  // Built on the first call, inside a benchmark's untimed setup or its first use of a path, and
  // kept until the program exits, so the benchmarks share one set of files.
  static const Files f;
  return f;
}

void BM_LoadCold(benchmark::State& state) {
  const fs::path path = files().dir / "tube5000.glb";
  std::vector<double> us;
  for (auto _ : state) {
    // Cleared in every iteration and before the timer starts, so each load misses the model cache
    // and the clearing is not counted.
    engine::clear_model_cache();
    const auto t0 = std::chrono::steady_clock::now();
    NodePath np = engine::load_model(path);
    us.push_back(since_us(t0));
    benchmark::DoNotOptimize(np);
  }
  report(state, us);
}
BENCHMARK(BM_LoadCold)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_LoadCachedCopy(benchmark::State& state) {
  const fs::path path = files().dir / "tube5000.glb";
  engine::clear_model_cache();
  // Fills the cache, so that even the first timed load finds the model there.
  engine::load_model(path);
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    NodePath np = engine::load_model(path);
    us.push_back(since_us(t0));
    benchmark::DoNotOptimize(np);
  }
  report(state, us);
}
BENCHMARK(BM_LoadCachedCopy)->Unit(benchmark::kMicrosecond)->Iterations(500);

// An actor playing both clips at once on a clock moved by hand, so each step advances the
// animation by the same amount however long the work takes. The clock's function captures `this`,
// so an object of this type must stay where it was built.
struct Posed {
  explicit Posed(const fs::path& path) : actor(path, clock) {
    actor.set_blend(true);
    actor.loop("Wave");
    actor.loop("Twist");
    actor.set_control_effect("Wave", 0.7f);
    actor.set_control_effect("Twist", 0.3f);
    character = actor.find("**/+Character").node()->payload_as<engine::Character>();
  }
  void next_frame() {
    // The time moves before the tick, since the clock reads it through `now`.
    now += 1.0 / 60.0;
    clock.tick();
  }
  // Declaration order matters here: members are initialised in this order, and the actor's
  // constructor is given the clock.
  double now = 0.0;
  engine::Clock clock{[this] { return now; }};
  engine::Actor actor;
  engine::Character* character = nullptr;
};

void BM_Pose40JointsTwoClips(benchmark::State& state) {
  Posed p(files().dir / "tube5000.glb");
  std::vector<double> us;
  for (auto _ : state) {
    p.next_frame();
    const auto t0 = std::chrono::steady_clock::now();
    p.character->prepare_pose();
    us.push_back(since_us(t0));
  }
  report(state, us);
}
BENCHMARK(BM_Pose40JointsTwoClips)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_CpuSkinning2000Vertices(benchmark::State& state) {
  Posed p(files().dir / "tube2000.glb");
  const auto& geom = *p.actor.find("**/tube").node()->payload_as<engine::GeomNode>()->get_geom(0);
  p.character->prepare_pose();
  p.character->cpu_posed(geom);  // the first call builds the copy
  std::vector<double> us;
  for (auto _ : state) {
    p.next_frame();
    // Posed before the timer starts, so the figure holds the skinning of the vertices and not the
    // blending of the clips.
    p.character->prepare_pose();
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(p.character->cpu_posed(geom));
    us.push_back(since_us(t0));
  }
  report(state, us);
}
BENCHMARK(BM_CpuSkinning2000Vertices)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Blends the matrices of a vertex's four joints by weight before projecting. The index arrives as
// a float, so 0.5 is added before truncation: 6.999 still selects joint 7. The table has room for
// 128 joints and the tubes use 40.
constexpr const char* SKIN_VERT = R"(#version 330
uniform mat4 p3d_ModelViewProjectionMatrix;
layout(std140) uniform p3d_TransformTable { mat4 joints[128]; };
in vec4 p3d_Vertex;
in vec4 transform_index;
in vec4 transform_weight;
void main() {
  mat4 skin = mat4(0.0);
  for (int i = 0; i < 4; ++i) skin += transform_weight[i] * joints[int(transform_index[i] + 0.5)];
  gl_Position = p3d_ModelViewProjectionMatrix * skin * p3d_Vertex;
})";
constexpr const char* FLAT_FRAG = R"(#version 330
out vec4 colour;
void main() { colour = vec4(0.8, 0.5, 0.2, 1.0); })";

// Main-thread CPU per frame: cull, one pose per character, palette uploads and draws. On
// llvmpipe the frame also holds the driver's vertex shading, which runs on this thread;
// the cull-and-pose figure is the engine's part alone.
void BM_Frame100CharactersGpu(benchmark::State& state) {
  engine::ConfigPages pages;
  pages.load_page("bench",
                  "win-size 160 90\nwindow-type offscreen\nframebuffer-multisample 0\nmultisamples 0");
  engine::MainOutput out(pages);
  engine::SceneRenderer r(out);
  double now = 0.0;
  engine::Clock clock([&] { return now; });
  // Shader and flag are set once on the root that all the characters are parented to.
  r.render.set_shader(engine::Shader::make("skin", SKIN_VERT, FLAT_FRAG));
  r.render.set_shader_flag(engine::ShaderAttrib::F_hardware_skinning, true);
  std::vector<engine::Actor> actors;
  for (int i = 0; i < 100; ++i) {
    engine::Actor a(files().dir / "tube_small.glb", clock);
    a.reparent_to(r.render);
    // A grid of ten by ten, 2 units apart, at depth 40. Character 37 is in column 7 and row 3, so
    // it stands at x = 5, z = -6.
    a.set_pos(static_cast<float>(i % 10) * 2.0f - 9.0f, 40.0f, static_cast<float>(i / 10) * 2.0f - 12.0f);
    a.loop(i % 2 ? "Wave" : "Twist");
    actors.push_back(a);
  }
  // One frame is drawn before the loop, so work done only for the first is left out of the
  // figures.
  out.render_frame();
  std::vector<double> us, engine_us;
  // Kept outside the loop, so the same result object is handed to every cull.
  engine::CullResult culled;
  for (auto _ : state) {
    now += 1.0 / 60.0;
    clock.tick();
    // The engine's own share: the cull, which poses every character once.
    const double c0 = thread_cpu_us();
    engine::cull_camera(r.camera, 160.0f / 90.0f, culled);
    const double c1 = thread_cpu_us();
    out.render_frame();
    // The frame's share plus the cull's. With c0 = 100, c1 = 400 and 900 at the end, this gives
    // 500 + 300 = 800, of which `engine_us` takes the 300.
    us.push_back(thread_cpu_us() - c1 + (c1 - c0));
    engine_us.push_back(c1 - c0);
  }
  report(state, us);
  std::sort(engine_us.begin(), engine_us.end());
  // Both picks need the sorted order and at least one sample. The 200 iterations set below select
  // entries 100 and 180.
  state.counters["cull_pose_median_us"] = engine_us[engine_us.size() / 2];
  state.counters["cull_pose_p90_us"] = engine_us[engine_us.size() * 9 / 10];
  for (auto& a : actors) a.cleanup();
}
BENCHMARK(BM_Frame100CharactersGpu)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
