// Road traffic: pass-bys, brakes, horns and sirens as one-shots, and the engine idle loops. The
// file names carry the words the cars pick their sounds by ("fast", "squeal", "taxi"...).

#include <algorithm>
#include <cmath>

#include "tools/soundgen/soundgen.h"

namespace soundgen {

namespace {

// An engine: a firing pulse train at `hz(t)` with a few harmonics, and some road noise.
Buf engine_tone(Gen& g, double seconds, const std::function<double(double)>& hz, double rough) {
  Buf b(Gen::frames(seconds), 0.0f);
  double phase = 0.0;
  const double h2 = g.range(0.4, 0.7), h3 = g.range(0.2, 0.4);
  for (std::size_t i = 0; i < b.size(); ++i) {
    const double t = double(i) / RATE;
    phase += TAU * hz(t) / RATE;
    b[i] = float(std::sin(phase) + h2 * std::sin(2.0 * phase + 0.3) + h3 * std::sin(3.0 * phase + 1.1));
  }
  Buf n = g.brown(seconds);
  lowpass(n, 600.0);
  mix(b, n, 0.0, rough);
  lowpass(b, 1800.0);
  return b;
}

// A car going by: the pitch falls through the pass (Doppler), the level swells and fades.
Clip passby(Gen& g, double seconds, double base_hz, double tyre) {
  const double mid = seconds * g.range(0.45, 0.55), shift = g.range(0.12, 0.2);
  Buf b = engine_tone(
      g, seconds, [=](double t) { return base_hz * (1.0 + shift * std::tanh((mid - t) * 3.0)); }, 0.3);
  Buf hiss = g.pink(seconds);
  bandpass(hiss, 900.0, 0.6);
  mix(b, hiss, 0.0, tyre);
  shape(b, [=](double t) {
    const double x = (t - mid) / (seconds * 0.22);
    return 1.0 / (1.0 + x * x);
  });
  return mono(std::move(b));
}

Clip brake(Gen& g, double seconds, double squeal_hz, double squeal) {
  Buf b = g.noise(seconds);
  bandpass(b, g.range(500.0, 900.0), 0.8);
  const double wobble = g.range(5.0, 9.0);
  Buf s = tone(
      seconds, [=](double t) { return squeal_hz * (1.0 + 0.01 * std::sin(TAU * wobble * t)); },
      [=](double t) { return std::min(1.0, t / 0.05) * std::exp(-t / (seconds * 0.6)); });
  mix(b, s, 0.0, squeal);
  shape(b, [=](double t) { return std::min(1.0, t / 0.03) * std::max(0.0, 1.0 - t / seconds); });
  return mono(std::move(b));
}

// Horn blasts: two detuned square-ish tones gated into `count` blasts.
Clip horn(Gen& g, double hz, int count, double blast, double gap) {
  const double seconds = count * (blast + gap) + 0.1;
  const double detune = g.range(1.24, 1.27);
  Buf b = tone(
      seconds, [=](double) { return hz; }, [](double) { return 1.0; });
  mix(b,
      tone(
          seconds, [=](double) { return hz * detune; }, [](double) { return 0.8; }),
      0.0, 1.0);
  for (float& x : b) x = float(std::tanh(3.0 * x));
  lowpass(b, 3500.0);
  shape(b, [=](double t) {
    const double k = std::fmod(t, blast + gap);
    const int n = int(t / (blast + gap));
    if (n >= count || k > blast) return 0.0;
    return std::min({1.0, k / 0.01, (blast - k) / 0.02});
  });
  return mono(std::move(b));
}

Clip siren(Gen& g, double seconds, double lo, double hi, double rate, double far) {
  Buf b = tone(
      seconds, [=](double t) { return lo + (hi - lo) * (0.5 - 0.5 * std::cos(TAU * rate * t)); },
      [](double) { return 1.0; });
  for (float& x : b) x = float(std::tanh(2.0 * x));
  lowpass(b, far > 0.0 ? 1200.0 : 4000.0);
  Buf room = b;
  reverb(room, 0.08, 0.5, 1.0);
  mix(b, room, 0.0, far);
  shape(b, [=](double t) { return std::min({1.0, t / 0.1, (seconds - t) / 0.3}); });
  (void)g;
  return mono(std::move(b));
}

// An idle: a steady low firing rate with a slight lope, seamless so it can loop. Kept as WAV:
// the codec's error at a stream's ends would click at every wrap of so rough a tone.
Clip idle(Gen& g, double hz, double lope, double rough) {
  const double seconds = 7.0, lope_hz = g.range(0.7, 1.3);
  Buf b = engine_tone(
      g, seconds, [=](double t) { return hz * (1.0 + lope * std::sin(TAU * lope_hz * t)); }, rough);
  make_seamless(b, 0.5);
  // Loops sit well under the one-shots, as the ambience's do.
  normalize(b, -9.0);
  return Clip{{std::move(b)}};
}

}  // namespace

std::vector<Recipe> traffic_recipes() {
  const std::string t = "sounds/traffic/";
  const auto w = Format::wav;
  return {
      {t + "passby/passby_fast_01.wav", w, [](Gen& g) { return passby(g, 2.2, 95.0, 0.5); }},
      {t + "passby/passby_fast_multi_02.wav", w, [](Gen& g) { return passby(g, 2.6, 110.0, 0.6); }},
      {t + "passby/passby_med_01.wav", w, [](Gen& g) { return passby(g, 3.0, 75.0, 0.35); }},
      {t + "passby/passby_drive_02.wav", w, [](Gen& g) { return passby(g, 3.2, 70.0, 0.3); }},
      {t + "passby/passby_slow_01.wav", w, [](Gen& g) { return passby(g, 4.0, 55.0, 0.2); }},
      {t + "passby_heavy/bus_01.wav", w, [](Gen& g) { return passby(g, 3.8, 42.0, 0.45); }},
      {t + "passby_heavy/truck_01.wav", w, [](Gen& g) { return passby(g, 3.6, 36.0, 0.55); }},
      {t + "brake/brake_squeal_01.wav", w, [](Gen& g) { return brake(g, 1.4, 2900.0, 0.6); }},
      {t + "brake/brake_med_02.wav", w, [](Gen& g) { return brake(g, 1.0, 2400.0, 0.35); }},
      {t + "brake/brake_lite_01.wav", w, [](Gen& g) { return brake(g, 0.6, 2100.0, 0.1); }},
      {t + "brake/brake_stutter_02.wav", w, [](Gen& g) { return brake(g, 0.7, 1900.0, 0.15); }},
      {t + "horn/horn_beep_01.wav", w, [](Gen& g) { return horn(g, 410.0, 1, 0.18, 0.05); }},
      {t + "horn/horn_tap_02.wav", w, [](Gen& g) { return horn(g, 440.0, 1, 0.1, 0.05); }},
      {t + "horn/horn_single_03.wav", w, [](Gen& g) { return horn(g, 395.0, 1, 0.5, 0.05); }},
      {t + "horn/horn_double_01.wav", w, [](Gen& g) { return horn(g, 420.0, 2, 0.16, 0.09); }},
      {t + "horn/horn_triple_01.wav", w, [](Gen& g) { return horn(g, 430.0, 3, 0.14, 0.08); }},
      {t + "horn/horn_multiple_01.wav", w, [](Gen& g) { return horn(g, 415.0, 6, 0.12, 0.06); }},
      {t + "horn/horn_taxi_01.wav", w, [](Gen& g) { return horn(g, 470.0, 2, 0.1, 0.07); }},
      {t + "horn/horn_truck_01.wav", w, [](Gen& g) { return horn(g, 185.0, 1, 0.9, 0.05); }},
      {t + "siren/siren_wail_near_01.wav", w, [](Gen& g) { return siren(g, 3.0, 650.0, 1450.0, 0.35, 0.0); }},
      {t + "siren/siren_yelp_far_01.wav", w, [](Gen& g) { return siren(g, 3.0, 700.0, 1500.0, 3.0, 0.6); }},
      {t + "engine_idle/truck_01.wav", w, [](Gen& g) { return idle(g, 24.0, 0.02, 0.5); }},
      {t + "engine_idle/bus_01.wav", w, [](Gen& g) { return idle(g, 28.0, 0.015, 0.4); }},
      {t + "engine_idle/car_01.wav", w, [](Gen& g) { return idle(g, 38.0, 0.03, 0.25); }},
      {t + "engine_idle/car_02.wav", w, [](Gen& g) { return idle(g, 44.0, 0.02, 0.2); }},
      {t + "engine_idle/car_03.wav", w, [](Gen& g) { return idle(g, 33.0, 0.04, 0.3); }},
  };
}

}  // namespace soundgen
