// Animal calls and herd loops. Calls are short one-shots in a folder per stem, which the
// animals find by their species key, shortened part by part ("Pinguin_Adelie" finds
// "Pinguin", "Deer_Cub" finds "Deer"); "Roe_Deer" would shorten to "Roe", never to "Deer",
// so it has its own. The herd loops are quiet seamless beds of the same voices.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tools/soundgen/soundgen.h"

namespace soundgen {

namespace {

constexpr double CALL_PEAK = -1.5;  // dBFS, under the -1 dBFS ceiling after rounding
// Calls are cut to this share of a voice's natural length: short calls keep the banks small.
constexpr double CALL_LENGTH = 0.6;
constexpr double HERD_LOOP_PEAK = -9.0, HERD_LOOP_SECONDS = 9.0, HERD_LOOP_FADE = 1.0;

enum class Kind {
  voiced,  // a throat: moo, baa, bark, roar
  chirp,   // a bird: quick pitch sweeps
  hiss,    // breath through teeth
  trumpet  // a bright, rising voiced blare
};

struct Call {
  const char* stem;
  Kind kind;
  double f0;          // base pitch, Hz
  double seconds;     // length of one call
  Formants vowel;     // for voiced calls
  int pulses = 1;     // repeats within the call (barks, clucks, chirps)
  double bend = 0.0;  // pitch change over a pulse, as a share of f0
  double breath = 0.3;
};

constexpr Formants OO{350.0, 800.0, 2300.0}, AA{750.0, 1200.0, 2600.0}, EH{550.0, 1800.0, 2600.0},
    EE{300.0, 2200.0, 3000.0}, OH{500.0, 900.0, 2400.0};

const std::vector<Call>& calls() {
  static const std::vector<Call> list{
      {"Chick", Kind::chirp, 3800.0, 0.35, EE, 3, 0.25},
      {"Chicken", Kind::voiced, 420.0, 0.5, EH, 3, -0.15, 0.4},
      {"Duck", Kind::voiced, 380.0, 0.45, EH, 3, -0.2, 0.6},
      {"Pigeon", Kind::voiced, 310.0, 0.6, OO, 2, 0.1, 0.3},
      {"Kitty", Kind::voiced, 720.0, 0.4, EE, 1, 0.3, 0.2},
      {"Cat", Kind::voiced, 540.0, 0.55, EE, 1, 0.35, 0.2},
      {"Dog", Kind::voiced, 300.0, 0.4, AA, 2, -0.25, 0.5},
      {"Sheep", Kind::voiced, 260.0, 0.6, EH, 1, -0.1, 0.3},
      {"Goat", Kind::voiced, 330.0, 0.55, EH, 1, -0.1, 0.35},
      {"Pig", Kind::voiced, 160.0, 0.45, OH, 3, -0.2, 0.7},
      {"Cow", Kind::voiced, 120.0, 0.8, OO, 1, -0.15, 0.25},
      {"Donkey", Kind::voiced, 260.0, 0.75, AA, 2, 0.4, 0.35},
      {"Horse", Kind::voiced, 380.0, 0.7, EH, 4, -0.3, 0.4},
      {"Bull", Kind::voiced, 95.0, 0.8, OO, 1, -0.2, 0.35},
      {"Bison", Kind::voiced, 80.0, 0.75, OH, 1, -0.15, 0.5},
      {"Wolf", Kind::voiced, 420.0, 0.8, OO, 1, 0.25, 0.2},
      {"Fox", Kind::voiced, 600.0, 0.35, AA, 2, -0.3, 0.5},
      {"Deer", Kind::voiced, 480.0, 0.45, EE, 1, 0.2, 0.4},
      {"Roe_Deer", Kind::voiced, 360.0, 0.35, AA, 2, -0.2, 0.6},
      {"Seal", Kind::voiced, 300.0, 0.5, AA, 2, 0.2, 0.4},
      {"Walrus", Kind::voiced, 110.0, 0.7, OH, 1, -0.1, 0.6},
      {"Pinguin", Kind::voiced, 480.0, 0.5, AA, 3, 0.2, 0.5},
      {"Polar_Bear", Kind::voiced, 85.0, 0.7, AA, 1, -0.15, 0.7},
      {"Moose", Kind::voiced, 140.0, 0.7, OO, 1, 0.2, 0.4},
      {"Swan", Kind::trumpet, 520.0, 0.45, EH, 2, 0.1, 0.3},
      {"Camel", Kind::voiced, 150.0, 0.7, AA, 1, -0.2, 0.7},
      {"Ram", Kind::voiced, 210.0, 0.6, EH, 1, -0.1, 0.35},
      {"Zebra", Kind::voiced, 450.0, 0.55, EH, 4, -0.2, 0.5},
      {"Flamingo", Kind::trumpet, 620.0, 0.4, AA, 3, 0.0, 0.3},
      {"Tiger", Kind::voiced, 95.0, 0.8, AA, 1, -0.3, 0.8},
      {"Lion", Kind::voiced, 85.0, 0.9, AA, 1, -0.35, 0.8},
      {"Bear", Kind::voiced, 90.0, 0.7, OH, 1, -0.2, 0.8},
      {"Raccoon", Kind::chirp, 1600.0, 0.35, EE, 4, -0.2},
      {"Crocodile", Kind::hiss, 0.0, 0.6, AA},
      {"Gorilla", Kind::voiced, 110.0, 0.55, OH, 3, -0.1, 0.6},
      {"Kangoroo", Kind::voiced, 180.0, 0.35, OH, 2, -0.1, 0.7},
      {"Koala", Kind::voiced, 130.0, 0.6, OH, 4, 0.2, 0.8},
      {"Lama", Kind::voiced, 400.0, 0.5, EE, 1, 0.1, 0.6},
      {"Monkey", Kind::voiced, 700.0, 0.45, EE, 4, 0.4, 0.3},
      {"Panda", Kind::voiced, 300.0, 0.4, EH, 2, 0.2, 0.5},
      {"Tiger_Cub", Kind::voiced, 330.0, 0.35, AA, 2, -0.2, 0.5},
      {"Elephant", Kind::trumpet, 300.0, 0.8, AA, 1, 0.4, 0.4},
      {"Giraffe", Kind::voiced, 70.0, 0.6, OO, 1, 0.0, 0.9},
      {"Hippopotamus", Kind::voiced, 75.0, 0.7, OH, 3, -0.1, 0.7},
      {"Rhinoceros", Kind::voiced, 90.0, 0.5, OH, 2, -0.2, 0.8},
  };
  return list;
}

// One voice of a call, drawn afresh for each file: the pitch and length vary a little.
Buf call_voice(Gen& g, const Call& c, double scale = 1.0) {
  const double len = c.seconds * g.range(0.85, 1.1) * scale;
  const int n = std::max(1, c.pulses);
  const double pulse = len / n;
  Buf out = g.silence(len);
  for (int i = 0; i < n; ++i) {
    const double p_len = pulse * g.range(0.65, 0.85);
    const double f0 = c.f0 * g.range(0.93, 1.07);
    Buf b;
    if (c.kind == Kind::hiss) {
      b = g.noise(p_len);
      highpass(b, 1800.0);
      shape(b, [=](double t) { return std::min(1.0, t / 0.05) * std::exp(-t / (p_len * 0.6)); });
    } else if (c.kind == Kind::chirp) {
      b = tone(
          p_len, [=](double t) { return f0 * (1.0 + c.bend * t / p_len); },
          [=](double t) { return std::sin(3.14159265 * t / p_len); });
    } else {
      const Formants v =
          c.kind == Kind::trumpet ? Formants{c.vowel.f1 * 1.4, c.vowel.f2 * 1.3, c.vowel.f3 * 1.2} : c.vowel;
      const double attack = c.kind == Kind::trumpet ? 0.04 : 0.02;
      b = voice(
          g, p_len, [=](double t) { return f0 * (1.0 + c.bend * t / p_len); }, v,
          [=](double t) {
            return std::min(1.0, t / attack) * std::exp(-std::max(0.0, t - p_len * 0.3) / (p_len * 0.35));
          },
          c.breath);
    }
    mix(out, b, i * pulse, 1.0);
  }
  return out;
}

Clip call_clip(Gen& g, const Call& c) {
  Buf b = call_voice(g, c, CALL_LENGTH);
  highpass(b, 60.0);
  normalize(b, CALL_PEAK);
  return Clip{{std::move(b)}};
}

// A bed of one voice scattered over a soft rustle, wrapped into a seamless loop.
Clip herd_loop(Gen& g, const Call& c, int voices, double voice_gain, double rustle_hz) {
  Buf b = g.pink(HERD_LOOP_SECONDS + HERD_LOOP_FADE);
  lowpass(b, rustle_hz);
  for (float& s : b) s *= 0.15f;
  for (int i = 0; i < voices; ++i) {
    const double at = g.range(0.0, HERD_LOOP_SECONDS);
    mix(b, call_voice(g, c, g.range(0.8, 1.2)), at, voice_gain * g.range(0.4, 1.0));
  }
  make_seamless(b, HERD_LOOP_FADE);
  normalize(b, HERD_LOOP_PEAK);
  return Clip{{std::move(b)}};
}

const Call& call_of(const std::string& stem) {
  for (const auto& c : calls())
    if (stem == c.stem) return c;
  return calls().front();
}

}  // namespace

std::vector<Recipe> animal_recipes() {
  std::vector<Recipe> r;
  for (const Call& c : calls())
    for (int i = 1; i <= 2; ++i) {
      const std::string stem = c.stem;
      r.push_back({"sounds/animals/" + stem + "/" + stem + "_0" + std::to_string(i) + ".wav", Format::wav,
                   [c](Gen& g) { return call_clip(g, c); }});
    }
  r.push_back({"sounds/animals/loops/sheep_herd_01.ogg", Format::loop,
               [](Gen& g) { return herd_loop(g, call_of("Sheep"), 7, 0.5, 900.0); }});
  r.push_back({"sounds/animals/loops/hen_house_01.ogg", Format::loop,
               [](Gen& g) { return herd_loop(g, call_of("Chicken"), 14, 0.45, 1600.0); }});
  // A snore: slow breaths of low voiced rasp, in and out, under the rustle.
  r.push_back({"sounds/animals/loops/pig_snore_01.ogg", Format::loop, [](Gen& g) {
                 Call snore = call_of("Pig");
                 snore.f0 = 70.0;
                 snore.seconds = 1.1;
                 snore.pulses = 1;
                 snore.breath = 1.2;
                 return herd_loop(g, snore, 6, 0.6, 500.0);
               }});
  return r;
}

}  // namespace soundgen
