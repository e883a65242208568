// Loops, nature beds and music: long sounds made seamless, well under the one-shots' level.

#include <array>
#include <cmath>

#include "tools/soundgen/soundgen.h"

namespace soundgen {

namespace {

// Builds each sound by layering: filtered noise gets a slowly moving gain, short events such as
// drops, chirps or pops are mixed in at random times, and the sum becomes a clip. The loops and
// beds run FADE seconds longer than their nominal length and end in seamless, while music fades in
// and out and sets its own level. Random values come from the Gen passed in, so adding or moving a
// draw changes whatever is drawn after it in the same clip. The recipe lists at the end pair
// output paths with these functions, which run only when a recipe is called.
constexpr double LOOP_PEAK = -9.0, BED_PEAK = -12.0, MUSIC_PEAK = -4.0;  // dBFS
constexpr double BED_SECONDS = 46.0, FADE = 2.0;
constexpr double PI = 3.141592653589793;

// The level is set after the join is made, because the crossfade can move the peak. Callers add
// FADE to their length because the same FADE is spent here.
Clip seamless(Buf b, double peak_db) {
  make_seamless(b, FADE);
  normalize(b, peak_db);
  return Clip{{std::move(b)}};
}

// A smooth random gain between lo and hi that changes about every `period` seconds; sums of
// sines with drawn phases, so it wraps with the bed's crossfade.
std::function<double(double)> drift(Gen& g, double period, double lo, double hi) {
  // The phases are drawn once, when drift is called, and copied into the returned function, which
  // outlives this call and gives the same value for the same t.
  std::array<double, 3> ph{g.range(0, 2 * PI), g.range(0, 2 * PI), g.range(0, 2 * PI)};
  return [=](double t) {
    const double w = 2 * PI / period;
    // The divisor 1.9 is the sum of the weights 1, 0.6 and 0.3, so s stays within -1 to 1 and the
    // result within lo to hi. With lo 0.6 and hi 1.0, s = 0 gives 0.8. Changing a weight means
    // changing the divisor too.
    const double s = (std::sin(w * t + ph[0]) + 0.6 * std::sin(w * 2.31 * t + ph[1]) +
                      0.3 * std::sin(w * 4.17 * t + ph[2])) /
                     1.9;
    return lo + (hi - lo) * (0.5 + 0.5 * s);
  };
}

// The pitch glides from hz to hz * (1 + sweep) over the note, with a vibrato of up to 8 percent on
// top. The half-sine gain is zero at both ends, so notes start and stop without a click, and the
// min keeps it from going negative past len.
Buf chirp(Gen& g, double hz, double len, double sweep) {
  const double vib = g.range(20.0, 60.0), depth = g.range(0.0, 0.08);
  return tone(
      len, [=](double t) { return hz * (1.0 + sweep * t / len + depth * std::sin(2 * PI * vib * t)); },
      [=](double t) { return std::sin(PI * std::min(1.0, t / len)); });
}

Buf drops(Gen& g, double seconds, double per_second, double lo_hz, double hi_hz) {
  Buf b(Gen::frames(seconds), 0.0f);
  // The count is fixed by length and rate, and only the positions are random: the waterfall's 12
  // seconds at 40 per second give 480 drops.
  const int n = static_cast<int>(seconds * per_second);
  for (int i = 0; i < n; ++i) {
    Buf d = g.noise(0.012);
    bandpass(d, g.range(lo_hz, hi_hz), 2.0);
    // The gain falls by a factor e every 3 ms, so a drop is down to about 2 percent when its 12 ms
    // buffer ends and the cut is not heard.
    shape(d, [](double t) { return std::exp(-t / 0.003); });
    mix(b, d, g.range(0.0, seconds), g.range(0.2, 1.0));
  }
  return b;
}

Clip submerged(Gen& g) {
  const double len = 12.0 + FADE;
  Buf b = g.brown(len);
  lowpass(b, 220.0);
  shape(b, drift(g, 4.0, 0.6, 1.0));
  for (int i = 0; i < 18; ++i) {
    // A bubble's pitch doubles over its length, for example from 300 to 600 Hz. l must stay the
    // tone's own length, or the sine gain would not end at zero.
    const double hz = g.range(200.0, 600.0), l = g.range(0.03, 0.08);
    Buf bub = tone(
        l, [=](double t) { return hz * (1.0 + t / l); }, [=](double t) { return std::sin(PI * t / l); });
    lowpass(bub, 900.0);
    mix(b, bub, g.range(0.0, len), 0.05);
  }
  return seamless(std::move(b), LOOP_PEAK);
}

Clip waterfall(Gen& g) {
  const double len = 10.0 + FADE;
  Buf b = g.pink(len);
  highpass(b, 180.0);
  lowpass(b, 5000.0);
  // The narrow range of 0.8 to 1.0 keeps the roar nearly steady.
  shape(b, drift(g, 1.7, 0.8, 1.0));
  mix(b, drops(g, len, 40.0, 1500.0, 4500.0), 0.0, 0.15);
  return seamless(std::move(b), LOOP_PEAK);
}

Clip campfire(Gen& g) {
  const double len = 10.0 + FADE;
  Buf b = g.brown(len);
  lowpass(b, 400.0);
  shape(b, drift(g, 2.0, 0.4, 0.8));
  // 12 seconds at 14 per second give 168 pops. About 8 in 100 are made three times louder, which
  // gives the odd sharp crack among the small ones.
  for (int i = 0; i < static_cast<int>(len * 14.0); ++i) {
    Buf pop = g.noise(0.01);
    bandpass(pop, g.range(1800.0, 6000.0), 1.5);
    shape(pop, [](double t) { return std::exp(-t / 0.0015); });
    mix(b, pop, g.range(0.0, len), g.range(0.5, 3.0) * (g.uni() < 0.08 ? 3.0 : 1.0));
  }
  return seamless(std::move(b), LOOP_PEAK);
}

// Pink noise kept between lo and hi at a constant gain. Callers that want movement shape the
// result again, and the two gains multiply.
Buf air(Gen& g, double len, double lo, double hi, double gain) {
  Buf b = g.pink(len);
  highpass(b, lo);
  lowpass(b, hi);
  shape(b, [gain](double) { return gain; });
  return b;
}

Buf song(Gen& g, double base_hz) {
  const int notes = 3 + g.pick(6);
  // The buffer has to hold the last note. With 8 notes it is 1.16 s long, while the last one
  // starts by 7 * 0.13 = 0.91 s and lasts at most 0.11 s. Wider spacing or longer notes need more
  // room here.
  Buf b(Gen::frames(notes * 0.12 + 0.2), 0.0f);
  // One sweep is shared by the whole song, so its notes all glide the same way while their pitches
  // differ.
  const double sweep = g.range(-0.4, 0.5);
  for (int k = 0; k < notes; ++k) {
    const double hz = base_hz * g.range(0.8, 1.3);
    mix(b, chirp(g, hz, g.range(0.04, 0.11), sweep), k * g.range(0.08, 0.13), g.range(0.5, 1.0));
  }
  return b;
}

Clip forest(Gen& g) {
  const double len = BED_SECONDS + FADE;
  Buf b = air(g, len, 500.0, 6000.0, 1.0);
  shape(b, drift(g, 9.0, 0.25, 1.0));  // gusts through leaves
  Buf low = air(g, len, 60.0, 400.0, 0.6);
  shape(low, drift(g, 13.0, 0.3, 1.0));
  mix(b, low, 0.0, 1.0);
  // Songs start 4 to 9 seconds apart and stop starting one second before the end of the bed.
  for (double t = g.range(1.0, 4.0); t < len - 1.0; t += g.range(4.0, 9.0)) {
    Buf s = song(g, g.range(2200.0, 3600.0));
    lowpass(s, 4000.0);
    mix(b, s, t, 0.12);
  }
  return seamless(std::move(b), BED_PEAK);
}

Clip birds(Gen& g) {
  const double len = BED_SECONDS + FADE;
  Buf b = air(g, len, 300.0, 3000.0, 0.25);
  // The three base pitches are drawn once per clip, so the same few voices keep returning. A song
  // can outlast the shortest gap of 0.8 s, so songs may overlap.
  const std::array<double, 3> voices{g.range(2500.0, 3200.0), g.range(3400.0, 4200.0),
                                     g.range(4500.0, 5500.0)};
  for (double t = g.range(0.2, 1.0); t < len - 1.0; t += g.range(0.8, 3.0))
    mix(b, song(g, voices[static_cast<std::size_t>(g.pick(3))]), t, g.range(0.3, 1.0));
  return seamless(std::move(b), BED_PEAK);
}

Clip insect(Gen& g) {
  const double len = BED_SECONDS + FADE;
  Buf b = air(g, len, 200.0, 2500.0, 0.2);
  for (int c = 0; c < 3; ++c) {
    // Each of the three insects has its own pitch, chirp rate and stroke rate, and its phase
    // shifts its chirps against the others.
    const double hz = g.range(3800.0, 5200.0), rate = g.range(2.0, 3.5), pulse = g.range(25.0, 40.0);
    const double phase = g.range(0.0, 1.0), gain = g.range(0.3, 0.7);
    // Chirps of four wing strokes; the chirp rate divides the bed length, so it wraps.
    const double cycle = len / std::round(len * rate);
    mix(b,
        tone(
            len, [hz](double) { return hz; },
            [=](double t) {
              // in_chirp is the time in seconds since the current chirp began. Four strokes at 40
              // per second sound for 0.1 s, then the gain is zero until the next cycle. The
              // squared sine brings every stroke to zero at its ends, so the gating does not
              // click.
              const double in_chirp = std::fmod(t / cycle + phase, 1.0) * cycle;
              if (in_chirp > 4.0 / pulse) return 0.0;
              return gain * std::pow(std::sin(PI * std::fmod(in_chirp * pulse, 1.0)), 2.0);
            }),
        0.0, 1.0);
  }
  Buf buzz = g.noise(len);
  bandpass(buzz, g.range(6000.0, 7500.0), 3.0);
  shape(buzz, drift(g, 11.0, 0.0, 0.3));
  mix(b, buzz, 0.0, 1.0);
  return seamless(std::move(b), BED_PEAK);
}

Clip ocean(Gen& g) {
  const double len = BED_SECONDS + FADE;
  Buf b = g.pink(len);
  // Waves: each swell opens the filter and the gain, then the wash drains away.
  std::vector<std::pair<double, double>> waves;
  for (double t = g.range(0.0, 2.0); t < len; t += g.range(5.5, 9.0)) waves.push_back({t, g.range(0.6, 1.0)});
  // A wave rises over the two seconds before its time, peaks at its size and then falls by a
  // factor e every 1.8 s. The window skips the parts too faint to matter. Overlapping waves add
  // up, and the cap of 1.2 bounds both the gain and the filter.
  const auto swell = [waves](double t) {
    double s = 0.15;
    for (const auto& [at, size] : waves) {
      const double u = t - at;
      if (u > -2.0 && u < 7.0) s += size * (u < 0.0 ? std::exp(u * 1.5) : std::exp(-u / 1.8));
    }
    return std::min(1.2, s);
  };
  // The cutoff follows the same curve as the gain, from 675 Hz at the resting 0.15 to 3300 Hz at
  // the cap, so louder water is also brighter.
  lowpass_sweep(b, [&](double t) { return 300.0 + 2500.0 * swell(t); });
  shape(b, swell);
  Buf rumble = g.brown(len);
  lowpass(rumble, 120.0);
  mix(b, rumble, 0.0, 0.5);
  return seamless(std::move(b), BED_PEAK);
}

Clip rain(Gen& g) {
  const double len = BED_SECONDS + FADE;
  Buf b = air(g, len, 400.0, 9000.0, 1.0);
  shape(b, drift(g, 15.0, 0.75, 1.0));
  mix(b, drops(g, len, 90.0, 1500.0, 5000.0), 0.0, 0.5);
  Buf low = g.brown(len);
  lowpass(low, 200.0);
  mix(b, low, 0.0, 0.3);
  return seamless(std::move(b), BED_PEAK);
}

Clip river(Gen& g) {
  const double len = BED_SECONDS + FADE;
  Buf b(Gen::frames(len), 0.0f);
  // Five noise bands wander separately in pitch and loudness. The wobble is a factor on the
  // centre, so a band at 1000 Hz moves between 700 and 1400 Hz.
  for (int k = 0; k < 5; ++k) {
    Buf n = g.noise(len);
    const double centre = g.range(400.0, 2400.0);
    const auto wobble = drift(g, g.range(0.3, 0.9), 0.7, 1.4);
    bandpass_sweep(
        n, [=](double t) { return centre * wobble(t); }, 3.0);
    shape(n, drift(g, g.range(0.4, 1.2), 0.2, 1.0));
    mix(b, n, 0.0, 1.0);
  }
  mix(b, drops(g, len, 25.0, 600.0, 2000.0), 0.0, 0.3);
  return seamless(std::move(b), BED_PEAK);
}

Clip cave(Gen& g) {
  const double len = BED_SECONDS + FADE;
  Buf b = g.brown(len);
  lowpass(b, 110.0);
  shape(b, drift(g, 17.0, 0.5, 1.0));
  for (double t = g.range(0.5, 3.0); t < len - 1.0; t += g.range(1.5, 5.0)) {
    const double hz = g.range(900.0, 2200.0);
    Buf drip = tone(
        0.06, [hz](double u) { return hz * (1.0 + 4.0 * u); },
        [](double u) { return decay(u, 0.001, 0.015); });
    mix(b, drip, t, g.range(0.3, 1.0));
  }
  // The reverb runs over the whole bed before the join is made, so the echoes take part in the
  // crossfade.
  reverb(b, 1.2, 0.78, 0.6);
  return seamless(std::move(b), BED_PEAK);
}

Clip wind(Gen& g) {
  const double len = BED_SECONDS + FADE;
  Buf b = g.noise(len);
  // Here drift yields a filter centre in Hz, not a gain. The loudness below has a drift of its
  // own, so pitch and strength do not move in step.
  const auto howl = drift(g, 12.0, 250.0, 900.0);
  bandpass_sweep(b, howl, 2.5);
  shape(b, drift(g, 8.0, 0.2, 1.0));
  Buf hiss = air(g, len, 1500.0, 7000.0, 0.15);
  shape(hiss, drift(g, 6.0, 0.3, 1.0));
  mix(b, hiss, 0.0, 1.0);
  return seamless(std::move(b), BED_PEAK);
}

Clip city(Gen& g) {
  const double len = BED_SECONDS + FADE;
  Buf b = g.brown(len);
  lowpass(b, 350.0);
  std::vector<double> cars;
  for (double t = g.range(0.0, 3.0); t < len; t += g.range(3.0, 7.0)) cars.push_back(t);
  Buf pass = g.pink(len);
  bandpass(pass, 700.0, 0.6);
  // Each car adds a bell-shaped swell around its time, about half strength one second away and 7
  // percent at two. The 0.1 keeps distant traffic audible between cars.
  shape(pass, [cars](double t) {
    double s = 0.1;
    for (const double c : cars) s += std::exp(-(t - c) * (t - c) / 1.5);
    return s;
  });
  mix(b, pass, 0.0, 0.8);
  mix(b,
      tone(
          len, [](double) { return 110.0; }, [](double) { return 0.03; }),
      0.0, 1.0);
  return seamless(std::move(b), BED_PEAK);
}

// Music: slow pads over a chord cycle with a sparse bell melody, in stereo.
struct Track {
  // root_hz is the pitch that both chords and scale count from, and bar_seconds is how long one
  // chord lasts.
  double root_hz, bar_seconds, seconds;
  std::array<std::array<int, 3>, 4> chords;  // semitones above the root
  std::array<int, 5> scale;                  // the melody's pentatonic steps
};

// Twelve steps double the pitch, and negative n goes below hz. Dividing by 12.0 matters, since
// integer division would drop the fraction.
double semitone(double hz, int n) { return hz * std::pow(2.0, n / 12.0); }

Clip music(Gen& g, const Track& tr) {
  const std::size_t n = Gen::frames(tr.seconds);
  // A single cycle of a soft pad wave, read by phase: cheap enough for minutes of chords.
  constexpr int TABLE = 4096;
  std::vector<float> table(TABLE);
  for (int i = 0; i < TABLE; ++i) {
    double s = 0.0;
    // The k-th harmonic is weighted 1 / (0.6 k² + 0.4), so the first has weight 1, the second
    // about 0.36 and the third about 0.17, which keeps the tone soft.
    for (int k = 1; k <= 7; ++k) s += std::sin(2 * PI * k * i / TABLE) / (k * k * 0.6 + 0.4);
    table[static_cast<std::size_t>(i)] = static_cast<float>(s);
  }
  // Blends the two nearest table entries. The phase must not be negative. At 0.9999 x is about
  // 4095.59, so entry 4095 is blended with entry 0, and the modulo joins the end of the cycle to
  // its start.
  const auto lookup = [&](double phase) {
    const double x = phase * TABLE;
    const auto i = static_cast<std::size_t>(x) % TABLE;
    const double f = x - std::floor(x);
    return table[i] * (1.0 - f) + table[(i + 1) % TABLE] * f;
  };
  Clip clip{{Buf(n, 0.0f), Buf(n, 0.0f)}};
  // Three slightly detuned copies of each note beat slowly against each other: 196 Hz becomes
  // about 195.2, 196 and 196.9. The right channel flips the signs, so the two sides differ.
  const std::array<double, 3> detune{-0.004, 0.0, 0.0045};
  std::array<std::array<double, 3>, 4> chord_hz{};
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t v = 0; v < 3; ++v) chord_hz[k][v] = semitone(tr.root_hz, tr.chords[k][v]);
  for (int c = 0; c < 2; ++c) {
    // One running phase for each of the 3 notes times 3 copies. The phases carry on across chord
    // changes, so a new pitch continues the wave where it stood instead of jumping.
    std::array<double, 9> phase{};
    for (double& p : phase) p = g.uni();
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / RATE;
      const double bar = t / tr.bar_seconds;
      // The four chords repeat in order, so bar 5 plays chord 1 again.
      const int chord = static_cast<int>(bar) % 4;
      const double in_bar = bar - std::floor(bar);
      // Each chord swells in and overlaps the next a little.
      const double swell = std::min(1.0, in_bar / 0.25) * std::min(1.0, (1.0 - in_bar) / 0.15 + 0.2);
      double s = 0.0;
      for (int v = 0; v < 3; ++v) {
        const double hz = chord_hz[static_cast<std::size_t>(chord)][static_cast<std::size_t>(v)];
        for (int d = 0; d < 3; ++d) {
          double& p = phase[static_cast<std::size_t>(v * 3 + d)];
          p += hz * (1.0 + detune[static_cast<std::size_t>(d)] * (c == 0 ? 1.0 : -1.0)) / RATE;
          p -= std::floor(p);
          s += lookup(p);
        }
      }
      // The factor sets the pad against the bells mixed in later. The overall level is fixed at
      // the end, so this changes only the balance.
      clip.channels[static_cast<std::size_t>(c)][i] = static_cast<float>(s * swell * 0.05);
    }
    // Filtered before the bells are mixed in, so only the pad is dulled.
    lowpass(clip.channels[static_cast<std::size_t>(c)], 1800.0);
  }
  const std::vector<Partial> glass{{1.0, 1.0, 1.6}, {2.0, 0.3, 0.8}, {3.01, 0.12, 0.5}, {4.2, 0.05, 0.3}};
  // Notes start after the first bar and move on by one to three quarter bars, which is 2, 4 or 6 s
  // with 8 s bars. None starts in the last 10 seconds, so the melody ends as the final fade sets
  // in.
  for (double t = tr.bar_seconds; t < tr.seconds - 10.0; t += tr.bar_seconds / 4.0 * (1 + g.pick(3))) {
    // A skipped note still moves t on, so it leaves a rest.
    if (g.uni() < 0.35) continue;
    // Lifts the scale step one or two octaves above the root: step 7 with two octaves is 31
    // semitones, about 1175 Hz over a root of 196 Hz.
    const int step = tr.scale[static_cast<std::size_t>(g.pick(5))] + 12 * (1 + g.pick(2));
    Buf note = bell(2.4, semitone(tr.root_hz, step), glass);
    const double pan = g.range(0.2, 0.8);
    mix(clip.channels[0], note, t, 0.18 * (1.0 - pan));
    mix(clip.channels[1], note, t, 0.18 * pan);
  }
  for (std::size_t c = 0; c < 2; ++c) {
    reverb(clip.channels[c], c == 0 ? 1.5 : 1.63, 0.8, 0.45);
    // The fades come after the reverb so that its tail fades as well: 4 s in from silence and 8 s
    // out, reaching zero at the track's end.
    shape(clip.channels[c],
          [&](double t) { return std::min(1.0, t / 4.0) * std::min(1.0, (tr.seconds - t) / 8.0); });
  }
  // Both channels are scaled by one factor taken from the louder of them. Scaling each by its own
  // peak would shift the stereo balance.
  const double p = std::max(peak(clip.channels[0]), peak(clip.channels[1]));
  const double k = std::pow(10.0, MUSIC_PEAK / 20.0) / p;
  for (Buf& ch : clip.channels)
    for (float& s : ch) s = static_cast<float>(s * k);
  return clip;
}

}  // namespace

std::vector<Recipe> loop_recipes() {
  return {{"sounds/water/submerged/submerged.ogg", Format::loop, submerged},
          {"sounds/water/waterfall/waterfall.ogg", Format::loop, waterfall},
          {"sounds/ambience/campfire.ogg", Format::loop, campfire}};
}

std::vector<Recipe> bed_recipes() {
  const std::vector<std::pair<std::string, std::function<Clip(Gen&)>>> slots{
      {"forest", forest}, {"birds", birds}, {"insect", insect}, {"ocean", ocean}, {"rain", rain},
      {"river", river},   {"cave", cave},   {"wind", wind},     {"city", city}};
  std::vector<Recipe> r;
  // Both variants of a slot use the same function, so they differ only as far as the Gen each one
  // receives differs. Forest gives forest_01.ogg and forest_02.ogg in its own folder.
  for (const auto& [slot, make] : slots)
    for (int i = 1; i <= 2; ++i)
      r.push_back(
          {"sounds/nature/" + slot + "/" + slot + "_0" + std::to_string(i) + ".ogg", Format::loop, make});
  return r;
}

std::vector<Recipe> music_recipes() {
  const std::array<Track, 3> tracks{{
      {196.0, 8.0, 128.0, {{{0, 7, 16}, {-3, 4, 12}, {5, 9, 12}, {2, 7, 11}}}, {0, 2, 4, 7, 9}},
      {220.0, 9.0, 135.0, {{{0, 3, 7}, {-4, 3, 8}, {-2, 5, 10}, {-5, 2, 7}}}, {0, 3, 5, 7, 10}},
      {174.61, 7.5, 122.0, {{{0, 4, 11}, {5, 9, 16}, {2, 9, 14}, {7, 11, 14}}}, {0, 2, 4, 7, 9}},
  }};
  std::vector<Recipe> r;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // The track is copied into the recipe because the array is local and is gone by the time the
    // recipe runs.
    const Track tr = tracks[i];
    r.push_back({"music/drift_0" + std::to_string(i + 1) + ".ogg", Format::music,
                 [tr](Gen& g) { return music(g, tr); }});
  }
  return r;
}

}  // namespace soundgen
