// One-shots: footsteps, landings, grunts, bells, water, destruction, interaction, interface
// and weapons. Each peaks at ONESHOT_PEAK.

#include <cmath>

#include "tools/soundgen/soundgen.h"

namespace soundgen {

// The last step of every maker here. Because the final level is set at this point, the gains
// inside a maker only balance its layers against each other; they do not make the file louder or
// quieter.
Clip mono(Buf b) {
  normalize(b, ONESHOT_PEAK);
  return Clip{{std::move(b)}};
}

namespace {

// A tiny noise click of `seconds`, coloured by a band around `hz`.
Buf grain(Gen& g, double seconds, double hz, double q = 1.5) {
  Buf b = g.noise(seconds);
  bandpass(b, hz, q);
  // The fade follows the grain's length: a 10 ms grain gets a time constant of 3 ms.
  shape(b, [seconds](double t) { return decay(t, 0.0005, seconds * 0.3); });
  return b;
}

// A falling sine thump.
Buf thump(double seconds, double from_hz, double to_hz, double tau) {
  // The pitch closes in on to_hz with a time constant of 0.7 tau, so it settles sooner than the
  // level fades. From 160 to 80 Hz with tau 0.02, it has come down to about 109 Hz after 14 ms.
  return tone(
      seconds, [=](double t) { return to_hz + (from_hz - to_hz) * std::exp(-t / (tau * 0.7)); },
      [=](double t) { return decay(t, 0.002, tau); });
}

// A rising bubble: the pitch of a closing air pocket.
Buf bubble(Gen& g, double hz) {
  // The pitch climbs in a straight line to rise times hz at the end: with hz 1000, rise 1.5 and a
  // length of 40 ms, it passes 1250 Hz at 20 ms.
  const double len = g.range(0.02, 0.05), rise = g.range(1.3, 2.0);
  return tone(
      len, [=](double t) { return hz * (1.0 + (rise - 1.0) * t / len); },
      [=](double t) { return decay(t, 0.001, len * 0.4); });
}

// Sprinkles count grains over a buffer, each with its own start, length, colour and level. The
// range from..to, in seconds, limits the starts only, so a grain may sound up to 12 ms past it. A
// count of zero adds nothing.
void scatter(Gen& g, Buf& into, int count, double from, double to, double lo_hz, double hi_hz, double gain) {
  for (int i = 0; i < count; ++i) {
    const double at = g.range(from, to);
    mix(into, grain(g, g.range(0.003, 0.012), g.range(lo_hz, hi_hz)), at, gain * g.range(0.4, 1.0));
  }
}

Clip step_dirt(Gen& g) {
  Buf b = g.noise(0.28);
  lowpass(b, g.range(900.0, 1400.0));
  // tau is drawn in the capture, once for the whole clip. Drawn in the body, it would change at
  // every call and turn the envelope itself into noise.
  shape(b, [tau = g.range(0.04, 0.06)](double t) { return decay(t, 0.004, tau); });
  mix(b, thump(0.2, g.range(100.0, 130.0), 55.0, 0.035), 0.0, 0.5);
  scatter(g, b, 8, 0.005, 0.09, 1500.0, 3500.0, 0.25);
  return mono(std::move(b));
}

Clip step_stone(Gen& g) {
  Buf b = g.noise(0.2);
  highpass(b, 400.0);
  bandpass(b, g.range(2000.0, 3000.0), 1.2);
  shape(b, [tau = g.range(0.018, 0.03)](double t) { return decay(t, 0.001, tau); });
  // Drawn once and captured, so the ring keeps one steady pitch within a step and differs between
  // steps.
  const double ring = g.range(1700.0, 2600.0);
  mix(b,
      tone(
          0.12, [ring](double) { return ring; }, [](double t) { return decay(t, 0.001, 0.018); }),
      0.0, 0.15);
  mix(b, thump(0.12, 160.0, 80.0, 0.02), 0.0, 0.35);
  return mono(std::move(b));
}

// What sets this step apart from dirt and stone is its numbers: a wider, higher band of noise with
// a slower onset, 30 grains over 0.2 s where dirt has 8 in under 0.1 s, and only a faint thump.
Clip step_sand(Gen& g) {
  Buf b = g.noise(0.34);
  bandpass(b, g.range(2800.0, 4200.0), 0.7);
  shape(b, [tau = g.range(0.06, 0.09)](double t) { return decay(t, 0.02, tau); });
  scatter(g, b, 30, 0.0, 0.2, 2500.0, 6000.0, 0.2);
  mix(b, thump(0.15, 90.0, 50.0, 0.03), 0.0, 0.2);
  return mono(std::move(b));
}

Clip landing(Gen& g, double weight) {
  const double len = 0.3 + 0.4 * weight;
  Buf b = thump(len, g.range(100.0, 120.0), 40.0, 0.06 + 0.12 * weight);
  Buf dust = g.noise(len);
  lowpass(dust, 500.0 + 900.0 * weight);
  shape(dust, [weight](double t) { return decay(t, 0.003, 0.04 + 0.1 * weight); });
  mix(b, dust, 0.0, 0.5 + 0.3 * weight);
  scatter(g, b, static_cast<int>(4 + 20 * weight), 0.005, 0.05 + 0.25 * weight, 1200.0, 3500.0,
          0.1 + 0.2 * weight);
  return mono(std::move(b));
}

constexpr Formants UH{600.0, 1150.0, 2400.0};
constexpr Formants AH{780.0, 1250.0, 2650.0};

Clip grunt(Gen& g) {
  const double len = g.range(0.25, 0.34), f0 = g.range(120.0, 150.0);
  // The pitch sags by a quarter over the clip. The level ramps up in 25 ms, holds until 60 ms and
  // then dies away; the max keeps the exponential at 1 during the hold, where a negative time
  // would push it above 1.
  Buf b = voice(
      g, len, [=](double t) { return f0 * (1.0 - 0.25 * t / len); }, UH,
      [=](double t) { return std::min(1.0, t / 0.025) * std::exp(-std::max(0.0, t - 0.06) / (len * 0.35)); },
      0.25);
  return mono(std::move(b));
}

Clip pain(Gen& g) {
  const double len = g.range(0.45, 0.6), f0 = g.range(190.0, 230.0);
  // The pitch starts 15% high, an excess that fades within a few hundredths of a second, while a
  // straight slope takes it down to 70%. With f0 at 200 Hz the cry starts at 230 Hz and ends near
  // 140 Hz.
  Buf b = voice(
      g, len, [=](double t) { return f0 * (1.0 + 0.15 * std::exp(-t / 0.05)) * (1.0 - 0.3 * t / len); }, AH,
      [=](double t) { return std::min(1.0, t / 0.02) * std::exp(-std::max(0.0, t - 0.1) / (len * 0.3)); },
      0.4);
  return mono(std::move(b));
}

const std::vector<Partial>& bell_partials() {
  // Built on the first call and only read afterwards. Initialising a static local is thread-safe
  // in C++, which matters because recipes run on parallel workers.
  static const std::vector<Partial> p{{0.5, 0.55, 2.6}, {1.0, 1.0, 1.9},   {1.19, 0.5, 1.5},
                                      {1.5, 0.3, 1.2},  {2.0, 0.45, 1.0},  {2.51, 0.25, 0.7},
                                      {2.66, 0.2, 0.6}, {3.01, 0.15, 0.5}, {4.07, 0.08, 0.35}};
  return p;
}

Buf struck_bell(Gen& g, double hz, double seconds) {
  Buf b = bell(seconds, hz, bell_partials(), 0.0012);
  // The clapper's hit: a very short burst of noise around six times the bell's pitch, so a 392 Hz
  // bell gets it near 2350 Hz. It scales with hz and keeps the same relation to every note.
  Buf clang = g.noise(0.05);
  bandpass(clang, hz * 6.0, 2.0);
  shape(clang, [](double t) { return decay(t, 0.0005, 0.006); });
  mix(b, clang, 0.0, 0.5);
  return b;
}

Clip strike(Gen& g, double hz) {
  Buf b = struck_bell(g, hz, 2.8);
  reverb(b, 0.6, 0.55, 0.25);
  return mono(std::move(b));
}

Clip chime_sequence(Gen& g) {
  Buf b(Gen::frames(5.6), 0.0f);
  const double notes[] = {523.25, 440.0, 392.0, 293.66};
  for (int i = 0; i < 4; ++i) mix(b, struck_bell(g, notes[i], 3.0), 0.8 * i, 1.0);
  reverb(b, 0.7, 0.6, 0.3);
  // The last note starts at 2.4 s and runs 3 s, to 5.4 s. This fade holds full level until 5.2 s,
  // is at half by 5.4 s and reaches zero at 5.6 s, where the buffer ends. It has to follow the
  // reverb, whose tail would otherwise be cut off with a click.
  shape(b, [](double t) { return t > 5.2 ? std::max(0.0, 1.0 - (t - 5.2) / 0.4) : 1.0; });
  return mono(std::move(b));
}

Clip splash(Gen& g) {
  Buf b = g.noise(0.8);
  highpass(b, 300.0);
  // The band opens from 800 to 3400 Hz in the first 0.12 s and stays there.
  bandpass_sweep(
      b, [](double t) { return 800.0 + 2600.0 * std::min(1.0, t / 0.12); }, 0.8);
  shape(b, [](double t) { return decay(t, 0.006, 0.1); });
  // The bubbles go in after the envelope above. Mixed in earlier, the late ones, which start as
  // far in as 0.6 s, would fade away with the noise.
  for (int i = 0; i < 14; ++i)
    mix(b, bubble(g, g.range(400.0, 1300.0)), g.range(0.04, 0.6), g.range(0.1, 0.35));
  mix(b, thump(0.3, 140.0, 60.0, 0.05), 0.0, 0.4);
  return mono(std::move(b));
}

Clip water_exit(Gen& g) {
  Buf b = g.noise(0.6);
  lowpass(b, 2400.0);
  // The 0.4 holds the wash of noise down so that the few bubbles stand out in front of it.
  shape(b, [](double t) { return decay(t, 0.02, 0.15) * 0.4; });
  for (int i = 0; i < 5; ++i)
    mix(b, bubble(g, g.range(700.0, 1600.0)), g.range(0.02, 0.45), g.range(0.3, 0.6));
  return mono(std::move(b));
}

Clip swim(Gen& g) {
  const double len = 0.45;
  Buf b = g.noise(len);
  bandpass_sweep(
      b, [=](double t) { return 500.0 + 1100.0 * std::sin(3.14159 * t / len); }, 0.9);
  // The min stops the sine at the end of its first half turn. A negative sine raised to 1.5 would
  // be NaN and spoil the buffer; 3.14159 lies just below pi, so even the end point stays positive.
  shape(b, [=](double t) { return std::pow(std::sin(3.14159 * std::min(1.0, t / len)), 1.5); });
  for (int i = 0; i < 4; ++i) mix(b, bubble(g, g.range(500.0, 1100.0)), g.range(0.1, 0.4), 0.15);
  return mono(std::move(b));
}

Clip rubble(Gen& g) {
  Buf b = g.noise(0.9);
  lowpass(b, 2500.0);
  shape(b, [](double t) { return decay(t, 0.01, 0.22); });
  for (int i = 0; i < 45; ++i) {
    // The power crowds the pieces towards the start and thins them out later: a draw of 0.5 lands
    // at about 0.2 s instead of 0.35 s.
    const double at = 0.7 * std::pow(g.uni(), 1.8);
    mix(b, grain(g, g.range(0.004, 0.015), g.range(900.0, 4200.0)), at, g.range(0.3, 0.8));
  }
  mix(b, thump(0.4, 110.0, 45.0, 0.08), 0.0, 0.6);
  return mono(std::move(b));
}

Clip timber_crack(Gen& g) {
  Buf b = g.noise(0.7);
  highpass(b, 1000.0);
  shape(b, [](double t) { return decay(t, 0.0005, 0.008); });
  const double creak = g.range(170.0, 240.0);
  // Here g is captured by reference on purpose: each pitch call draws a new offset of up to 6 Hz,
  // which roughens the tone. The level stays at zero for the first 40 ms, so the groan follows the
  // snap instead of covering it.
  Buf groan = tone(
      0.6,
      [&g, creak](double t) { return creak * (1.0 + 0.2 * t) + 8.0 * std::sin(t * 90.0) + g.range(-6, 6); },
      [](double t) { return t < 0.04 ? 0.0 : decay(t - 0.04, 0.03, 0.18); });
  bandpass(groan, 700.0, 0.8);
  mix(b, groan, 0.0, 0.8);
  scatter(g, b, 20, 0.0, 0.35, 1500.0, 5000.0, 0.5);
  return mono(std::move(b));
}

Clip timber_crash(Gen& g) {
  // The layers take different parts of the spectrum: the thump falls from 80 towards 32 Hz, the
  // crunch stays mostly below 1800 Hz and the leaves mostly above 3000 Hz, so none of them hides
  // the others.
  Buf b = thump(1.4, 80.0, 32.0, 0.3);
  Buf crunch = g.noise(1.4);
  lowpass(crunch, 1800.0);
  shape(crunch, [](double t) { return decay(t, 0.01, 0.35); });
  mix(b, crunch, 0.0, 0.8);
  Buf leaves = g.noise(1.4);
  highpass(leaves, 3000.0);
  shape(leaves, [](double t) { return decay(t, 0.05, 0.45); });
  mix(b, leaves, 0.02, 0.25);
  scatter(g, b, 30, 0.0, 0.8, 600.0, 3000.0, 0.4);
  return mono(std::move(b));
}

Clip collapse(Gen& g) {
  // Brown noise carries most of its energy in the lows, which gives the rumble its weight even
  // under a 300 Hz lowpass; the grit layer puts back the middle range that this filter removes.
  Buf b = g.brown(1.8);
  lowpass(b, 300.0);
  shape(b, [](double t) { return decay(t, 0.12, 0.6); });
  Buf grit = g.noise(1.8);
  lowpass(grit, 2000.0);
  shape(grit, [](double t) { return decay(t, 0.05, 0.5) * 0.3; });
  mix(b, grit, 0.0, 1.0);
  for (int i = 0; i < 60; ++i)
    mix(b, grain(g, g.range(0.005, 0.02), g.range(500.0, 3000.0)), 1.3 * std::pow(g.uni(), 1.5), 0.4);
  return mono(std::move(b));
}

Clip creak(Gen& g, bool opening) {
  const double len = opening ? 0.55 : 0.4, f0 = g.range(260.0, 320.0);
  Buf b = tone(
      len,
      [=](double t) {
        // Opening climbs from f0 to 1.4 f0 and closing falls from 1.3 f0 to f0, both with a 12 Hz
        // wobble on top.
        return f0 * (opening ? 1.0 + 0.4 * t / len : 1.3 - 0.3 * t / len) + 12.0 * std::sin(t * 70.0);
      },
      [=](double t) { return std::sin(3.14159 * std::min(1.0, t / len)) * 0.6; });
  Buf rasp = g.noise(len);
  bandpass(rasp, 1200.0, 1.5);
  shape(rasp, [=](double t) { return std::sin(3.14159 * std::min(1.0, t / len)) * 0.25; });
  mix(b, rasp, 0.0, 1.0);
  Buf latch = grain(g, 0.03, 2600.0, 3.0);
  // The latch lets go at the start of an opening but falls shut at the end of a closing, 0.36 s
  // into the 0.4 s clip; the 30 ms grain fits in what is left.
  mix(b, latch, opening ? 0.0 : len - 0.04, 1.2);
  if (!opening) mix(b, thump(0.15, 140.0, 70.0, 0.03), len - 0.04, 1.0);
  return mono(std::move(b));
}

Buf soft_note(double hz, double seconds, double tau) {
  return tone(
      seconds, [hz](double) { return hz; }, [tau](double t) { return decay(t, 0.005, tau); });
}

// The unused generator is there so that the function fits Maker.
Clip beacon(Gen&) {
  Buf b(Gen::frames(1.1), 0.0f);
  const double notes[] = {523.25, 659.26, 783.99, 1046.5};
  for (int i = 0; i < 4; ++i) {
    mix(b, soft_note(notes[i], 0.9, 0.35), 0.09 * i, 0.5);
    // An octave above each note, much quieter and shorter, so the brightness fades before the note
    // does.
    mix(b, soft_note(notes[i] * 2.0, 0.6, 0.2), 0.09 * i, 0.12);
  }
  reverb(b, 0.4, 0.5, 0.3);
  return mono(std::move(b));
}

Clip lift_ding(Gen&) {
  Buf b(Gen::frames(1.3), 0.0f);
  const std::vector<Partial> p{{1.0, 1.0, 0.6}, {2.0, 0.25, 0.3}, {3.0, 0.08, 0.2}};
  mix(b, bell(1.0, 659.26, p), 0.0, 0.6);
  // The lower second note starts at 0.3 s and lasts 1 s, which fills the 1.3 s buffer exactly.
  mix(b, bell(1.0, 523.25, p), 0.3, 0.6);
  return mono(std::move(b));
}

Clip tick(Gen& g) {
  Buf b = soft_note(2400.0, 0.04, 0.006);
  mix(b, grain(g, 0.01, 5000.0), 0.0, 0.4);
  return mono(std::move(b));
}

Clip success(Gen&) {
  Buf b(Gen::frames(0.8), 0.0f);
  const double notes[] = {783.99, 987.77, 1174.66};
  for (int i = 0; i < 3; ++i) {
    mix(b, soft_note(notes[i], 0.5, 0.18), 0.1 * i, 0.5);
    mix(b, soft_note(notes[i] * 2.0, 0.3, 0.1), 0.1 * i, 0.15);
  }
  return mono(std::move(b));
}

// A higher bright thins the crack and shortens it: 0.4 gives a 270 Hz highpass and a 24 ms fade,
// 1.0 gives 450 Hz and 12 ms. Thump and tail are mixed in after that highpass, so the shot keeps
// its low end.
Clip gunshot(Gen& g, double len, double bright) {
  Buf b = g.noise(len);
  highpass(b, 150.0 + 300.0 * bright);
  shape(b, [=](double t) { return decay(t, 0.0005, 0.012 + 0.02 * (1.0 - bright)); });
  mix(b, thump(len, 140.0, 50.0, 0.05), 0.0, 0.8);
  Buf tail = g.noise(len);
  lowpass(tail, 1200.0);
  shape(tail, [](double t) { return decay(t, 0.01, 0.12); });
  mix(b, tail, 0.0, 0.5);
  return mono(std::move(b));
}

Buf metal_click(Gen& g, double hz) {
  Buf b = grain(g, 0.03, hz, 4.0);
  mix(b, soft_note(hz * 1.3, 0.06, 0.01), 0.0, 0.2);
  return b;
}

// Plays one click at each time in at, in seconds from the start, over a faint sliding noise. Each
// click moves up to 15% from hz, so repeated ones don't sound like copies.
Clip clicks(Gen& g, double len, std::vector<double> at, double hz) {
  Buf b(Gen::frames(len), 0.0f);
  for (const double a : at) mix(b, metal_click(g, hz * g.range(0.85, 1.15)), a, 1.0);
  Buf slide = g.noise(len);
  bandpass(slide, 1800.0, 1.0);
  shape(slide, [](double t) { return 0.05 * std::exp(-t / 0.4); });
  mix(b, slide, 0.0, 1.0);
  return mono(std::move(b));
}

Clip whirr(Gen& g) {
  const double len = 1.2;
  // The motor spins up from 180 to 630 Hz in 0.8 s and then holds its pitch while the half-sine
  // level dies down; the click at 0.95 s falls into that fade.
  Buf b = tone(
      len, [=](double t) { return 180.0 + 450.0 * std::min(1.0, t / 0.8); },
      [=](double t) { return 0.4 * std::sin(3.14159 * std::min(1.0, t / len)); });
  Buf hiss = g.noise(len);
  bandpass(hiss, 2000.0, 1.0);
  shape(hiss, [=](double t) { return 0.1 * std::sin(3.14159 * std::min(1.0, t / len)); });
  mix(b, hiss, 0.0, 1.0);
  mix(b, metal_click(g, 2200.0), 0.95, 1.0);
  return mono(std::move(b));
}

Clip launch(Gen& g) {
  Buf b = g.noise(0.9);
  // The band's centre drops from 3500 Hz towards 500 Hz and is near 1600 Hz after 0.25 s.
  bandpass_sweep(
      b, [](double t) { return 3000.0 * std::exp(-t / 0.25) + 500.0; }, 0.9);
  shape(b, [](double t) { return decay(t, 0.01, 0.25); });
  mix(b, thump(0.5, 120.0, 45.0, 0.08), 0.0, 1.0);
  return mono(std::move(b));
}

Clip boom(Gen& g, double len, double size) {
  Buf b = g.brown(len);
  lowpass(b, 200.0 + 200.0 * size);
  shape(b, [=](double t) { return decay(t, 0.01, 0.35 + 0.4 * size); });
  Buf blast = g.noise(len);
  // The blast starts bright and closes down from 6200 towards 200 Hz. Size slows this, with a time
  // constant of 0.18 s at size 1 and 0.14 s at 0.6, so a bigger explosion stays bright for longer.
  lowpass_sweep(blast, [=](double t) { return 200.0 + 6000.0 * std::exp(-t / (0.08 + 0.1 * size)); });
  shape(blast, [=](double t) { return decay(t, 0.002, 0.25 + 0.3 * size); });
  mix(b, blast, 0.0, 1.2);
  mix(b, thump(len, 70.0, 28.0, 0.3 + 0.3 * size), 0.0, 0.9);
  scatter(g, b, 25, 0.05, len * 0.6, 500.0, 3000.0, 0.15);
  return mono(std::move(b));
}

using Maker = std::function<Clip(Gen&)>;

// Adds count recipes that share one maker, such as sounds/steps_dirt/dirt_01.wav to dirt_06.wav.
// They differ only through the generator each receives, so a maker that ignores its generator gets
// a count of 1. The fixed 0 in the name suits counts up to 9.
void bank(std::vector<Recipe>& out, const std::string& folder, const std::string& stem, int count,
          Maker make) {
  for (int i = 1; i <= count; ++i)
    out.push_back({"sounds/" + folder + "/" + stem + "_0" + std::to_string(i) + ".wav", Format::wav, make});
}

}  // namespace

// Only lists paths and makers; no sound is made until a recipe's make is called with a generator.
std::vector<Recipe> oneshot_recipes() {
  std::vector<Recipe> r;
  bank(r, "steps_dirt", "dirt", 6, step_dirt);
  bank(r, "steps_stone", "stone", 6, step_stone);
  bank(r, "steps_sand", "sand", 6, step_sand);
  bank(r, "land_soft", "soft", 3, [](Gen& g) { return landing(g, 0.0); });
  bank(r, "land_medium", "medium", 3, [](Gen& g) { return landing(g, 0.45); });
  bank(r, "land_hard", "hard", 3, [](Gen& g) { return landing(g, 1.0); });
  bank(r, "land_vocals_moderate", "grunt", 3, grunt);
  bank(r, "land_vocals_hard", "pain", 3, pain);
  // Added one by one and not through bank, because the two strikes have different pitches.
  r.push_back({"sounds/chimes/strike/strike_01.wav", Format::wav, [](Gen& g) { return strike(g, 392.0); }});
  r.push_back({"sounds/chimes/strike/strike_02.wav", Format::wav, [](Gen& g) { return strike(g, 349.23); }});
  r.push_back({"sounds/chimes/sequence/sequence_01.wav", Format::wav, chime_sequence});
  bank(r, "water/enter", "splash", 3, splash);
  bank(r, "water/exit", "exit", 2, water_exit);
  bank(r, "water/swim", "stroke", 3, swim);
  bank(r, "destruction/rubble", "rubble", 3, rubble);
  bank(r, "destruction/timber_crack", "crack", 2, timber_crack);
  bank(r, "destruction/timber_crash", "crash", 2, timber_crash);
  bank(r, "destruction/collapse", "collapse", 2, collapse);
  bank(r, "interact/gate_open", "open", 2, [](Gen& g) { return creak(g, true); });
  bank(r, "interact/gate_close", "close", 2, [](Gen& g) { return creak(g, false); });
  bank(r, "interact/beacon", "beacon", 1, beacon);
  bank(r, "interact/lift_ding", "ding", 1, lift_ding);
  bank(r, "ui/tick", "tick", 1, tick);
  bank(r, "ui/success", "success", 1, success);
  bank(r, "weapons/pistol_fire", "shot", 2, [](Gen& g) { return gunshot(g, 0.5, 0.4); });
  bank(r, "weapons/pistol_reload", "reload", 1, [](Gen& g) {
    return clicks(g, 0.8, {0.0, 0.35, 0.6}, 3200.0);
  });
  bank(r, "weapons/pistol_draw", "draw", 1, [](Gen& g) { return clicks(g, 0.4, {0.22}, 2600.0); });
  bank(r, "weapons/gatling_fire", "shot", 2, [](Gen& g) { return gunshot(g, 0.18, 1.0); });
  bank(r, "weapons/gatling_reload", "reload", 1, whirr);
  bank(r, "weapons/launcher_fire", "launch", 1, launch);
  bank(r, "weapons/launcher_reload", "reload", 1, [](Gen& g) { return clicks(g, 0.9, {0.1, 0.6}, 1400.0); });
  bank(r, "weapons/launcher_explosion", "blast", 2, [](Gen& g) { return boom(g, 2.0, 1.0); });
  bank(r, "weapons/explosions", "boom", 2, [](Gen& g) { return boom(g, 1.8, 0.6); });
  bank(r, "weapons/weapon_select", "select", 1, [](Gen& g) { return clicks(g, 0.15, {0.0, 0.05}, 3800.0); });
  return r;
}

}  // namespace soundgen
