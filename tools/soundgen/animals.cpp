// Animal calls and herd loops. Calls are one-shots in a folder per stem, which the animals find
// by their species key, shortened part by part ("Pinguin_Adelie" finds "Pinguin", "Deer_Cub"
// finds "Deer"); "Roe_Deer" would shorten to "Roe", never to "Deer", so it has its own. Each
// call is a score of syllables with the length and shape of the animal's own call: a moo that
// opens from a closed mouth and sinks over a second and a half, a howl that glides up and holds
// for three seconds, a roar that starts in a growl, a bleat that trembles, birds' notes in
// phrases. The herd loops are quiet seamless beds of the same calls.

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/soundgen/soundgen.h"

namespace soundgen {

namespace {

constexpr double CALL_PEAK = -1.5;  // dBFS, under the -1 dBFS ceiling after rounding
constexpr double CALL_TAIL = 0.05;  // seconds of silence after the last syllable
constexpr double HERD_LOOP_PEAK = -9.0, HERD_LOOP_SECONDS = 9.0, HERD_LOOP_FADE = 1.0;

constexpr Formants OO{350.0, 800.0, 2300.0}, AA{750.0, 1200.0, 2600.0}, EH{550.0, 1800.0, 2600.0},
    EE{300.0, 2200.0, 3000.0}, OH{500.0, 900.0, 2400.0};
// A closed mouth (the "m" of a moo or a hum), a nasal quack, and a bright brassy blare.
constexpr Formants MM{260.0, 1000.0, 2200.0}, NASAL{450.0, 1900.0, 2700.0}, BRASS{900.0, 1600.0, 3000.0};

enum class Source {
  throat,   // harmonics through the vowel's formants
  whistle,  // a bird's nearly pure note
  hiss      // breath through teeth
};

// One stretch of sound within a call. The pitch runs from `from` up or down to `peak` at
// `peak_at` of the length, holds there for `hold` of it, then runs to `to`. The vowel runs
// from `vowel` to `vowel_to` over the first `glide` of the length, and on to `vowel_end`
// over the rest. `rough` is a growl, strongest at the onset; `tremolo` a trembling of the
// loudness and `vibrato` of the pitch, both at `waver_hz`. The setters let a table line
// name only what differs from the plain voiced syllable.
struct Syllable {
  double at = 0.0, len = 0.3;
  double from = 300.0, peak = 300.0, to = 300.0;
  double peak_at = 0.5, hold = 0.0;
  Formants vowel = AA;
  std::optional<Formants> vowel_to = std::nullopt, vowel_end = std::nullopt;
  double glide = 1.0;
  double attack = 0.02, release = 0.08;
  double rough = 0.0;
  double waver_hz = 0.0, tremolo = 0.0, vibrato = 0.0;
  double breath = 0.3;
  double gain = 1.0;
  Source source = Source::throat;

  Syllable& turn(double share, double held = 0.0) {
    peak_at = share;
    hold = held;
    return *this;
  }
  Syllable& opens(const Formants& to_vowel, std::optional<Formants> end_vowel = std::nullopt,
                  double share = 1.0) {
    vowel_to = to_vowel;
    vowel_end = end_vowel;
    glide = share;
    return *this;
  }
  Syllable& envelope(double rise, double fall) {
    attack = rise;
    release = fall;
    return *this;
  }
  Syllable& growl(double amount) {
    rough = amount;
    return *this;
  }
  Syllable& waver(double hz, double loudness, double pitch = 0.0) {
    waver_hz = hz;
    tremolo = loudness;
    vibrato = pitch;
    return *this;
  }
  Syllable& air(double amount) {
    breath = amount;
    return *this;
  }
  Syllable& loud(double g) {
    gain = g;
    return *this;
  }
  Syllable& from_source(Source kind) {
    source = kind;
    return *this;
  }
};

// A syllable at `at` lasting `len` seconds on `vowel`, its pitch running from, peak, to (Hz).
Syllable syl(double at, double len, double from, double peak, double to, const Formants& vowel = AA) {
  Syllable s;
  s.at = at;
  s.len = len;
  s.from = from;
  s.peak = peak;
  s.to = to;
  s.vowel = vowel;
  return s;
}

using Score = std::vector<Syllable>;

struct Call {
  const char* stem;
  std::function<Score(Gen&)> score;
};

double smooth(double x) {
  x = std::clamp(x, 0.0, 1.0);
  return x * x * (3.0 - 2.0 * x);
}

// Pitches move on a musical (logarithmic) scale.
double glide_hz(double a, double b, double x) { return a * std::pow(b / a, smooth(x)); }

Formants blend(const Formants& a, const Formants& b, double x) {
  const double k = smooth(x);
  return {a.f1 + (b.f1 - a.f1) * k, a.f2 + (b.f2 - a.f2) * k, a.f3 + (b.f3 - a.f3) * k};
}

double pitch_at(const Syllable& s, double t) {
  const double up = s.peak_at * s.len, down = std::min(s.len, up + s.hold * s.len);
  double f = s.peak;
  if (t < up)
    f = glide_hz(s.from, s.peak, t / up);
  else if (t > down && s.len > down)
    f = glide_hz(s.peak, s.to, (t - down) / (s.len - down));
  return f * (1.0 + s.vibrato * std::sin(TAU * s.waver_hz * t));
}

Formants vowel_at(const Syllable& s, double t) {
  const Formants to = s.vowel_to.value_or(s.vowel);
  const double turn = s.glide * s.len;
  if (t < turn) return blend(s.vowel, to, t / turn);
  if (!s.vowel_end || s.len <= turn) return to;
  return blend(to, *s.vowel_end, (t - turn) / (s.len - turn));
}

double loudness_at(const Syllable& s, double t) {
  const double rise = smooth(t / std::max(s.attack, 1e-3));
  const double fall = smooth((s.len - t) / std::max(s.release, 1e-3));
  const double tremble = 1.0 - s.tremolo * (0.5 - 0.5 * std::cos(TAU * s.waver_hz * t));
  return rise * fall * tremble;
}

Buf render_syllable(Gen& g, const Syllable& s) {
  const auto pitch = [&](double t) { return pitch_at(s, t); };
  const auto amp = [&](double t) { return loudness_at(s, t); };
  if (s.source == Source::whistle) {
    // A syrinx note: the fundamental with a faint octave.
    Buf b = tone(s.len, pitch, amp);
    mix(b,
        tone(
            s.len, [&](double t) { return 2.0 * pitch(t); }, amp),
        0.0, 0.12);
    return b;
  }
  if (s.source == Source::hiss) {
    Buf b = g.noise(s.len);
    highpass(b, 1800.0);
    shape(b, amp);
    return b;
  }
  std::function<double(double)> rough;
  if (s.rough > 0.0) rough = [&](double t) { return s.rough * (0.35 + 0.65 * std::exp(-t / 0.3)); };
  return voice(
      g, s.len, pitch, [&](double t) { return vowel_at(s, t); }, amp, s.breath, rough);
}

// The whole call, every time and length scaled by `stretch`.
Buf render(Gen& g, Score score, double stretch = 1.0) {
  double end = 0.0;
  for (Syllable& s : score) {
    s.at *= stretch;
    s.len *= stretch;
    s.attack = std::min(s.attack * stretch, s.len * 0.5);
    s.release = std::min(s.release * stretch, s.len * 0.8);
    end = std::max(end, s.at + s.len);
  }
  Buf out = g.silence(end + CALL_TAIL);
  for (const Syllable& s : score) mix(out, render_syllable(g, s), s.at, s.gain);
  return out;
}

// The building blocks of the table below. Each draws its small variations (length, pitch,
// the number of repeats) from the file's own generator, so the two files of a species differ.

double vary(Gen& g, double v, double spread = 0.07) { return v * g.range(1.0 - spread, 1.0 + spread); }

// A few of `one` in a row, `every` seconds apart, each a little different, the pitch moving
// by `step` (a share) from one to the next.
Score repeat(Gen& g, Syllable one, int count, double every, double step = 0.0) {
  Score out;
  double at = one.at, scale = 1.0;
  for (int i = 0; i < count; ++i) {
    Syllable s = one;
    s.at = at;
    s.len = vary(g, one.len, 0.12);
    const double k = scale * g.range(0.97, 1.03);
    s.from *= k;
    s.peak *= k;
    s.to *= k;
    s.gain = one.gain * g.range(0.8, 1.0);
    out.push_back(s);
    at += vary(g, every, 0.12);
    scale *= 1.0 + step;
  }
  return out;
}

Score join(Score a, const Score& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A moo or a bellow: it opens from a closed mouth, swells and sinks.
Score moo(Gen& g, double f0, double seconds, double rough) {
  const double f = vary(g, f0), len = vary(g, seconds, 0.12);
  return {syl(0.0, len, f * 0.92, f * 1.06, f * 0.66, MM)
              .turn(0.22, 0.15)
              .opens(OO, OH, 0.3)
              .envelope(0.2, len * 0.4)
              .growl(rough)
              .waver(4.5, 0.0, 0.01)
              .air(0.25)};
}

// A bleat: "baa-aa-aa", the loudness trembling several times a second over a sinking pitch.
Score bleat(Gen& g, double f0, double seconds, double waver_hz, double depth) {
  const double f = vary(g, f0), len = vary(g, seconds, 0.12);
  const double hz = vary(g, waver_hz);
  return {syl(0.0, len, f * 1.08, f * 1.12, f * 0.84, EH)
              .turn(0.12)
              .opens(AA, std::nullopt, 0.3)
              .envelope(0.03, len * 0.3)
              .growl(0.15)
              .waver(hz, depth, 0.025)
              .air(0.35)};
}

// Barks, yips and coughs: short calls with a rough onset that drop in pitch.
Score barks(Gen& g, int count, double f0, double len, double every, const Formants& v, double rough) {
  const double f = vary(g, f0);
  const Syllable one =
      syl(0.0, len, f * 1.1, f * 1.2, f * 0.78, v).turn(0.2).envelope(0.008, len * 0.5).growl(rough).air(0.5);
  return repeat(g, one, count + g.pick(2), every);
}

// A roar: a growl that swells in a fraction of a second and settles into a long sinking
// voice; `grunts` short grunts follow it, as a lion's do.
Score roar(Gen& g, double f0, double seconds, double rough, int grunts = 0) {
  const double f = vary(g, f0), len = vary(g, seconds, 0.1);
  Score s{syl(0.0, len, f * 1.15, f * 1.3, f * 0.62, OH)
              .turn(0.14, 0.1)
              .opens(AA, OO, 0.3)
              .envelope(0.06, len * 0.45)
              .growl(rough)
              .air(0.6)};
  if (grunts > 0) {
    const Syllable grunt = syl(len + 0.25, 0.32, f * 0.62, f * 0.66, f * 0.5, OH)
                               .turn(0.2)
                               .envelope(0.03, 0.18)
                               .growl(rough * 0.8)
                               .air(0.6)
                               .loud(0.7);
    s = join(s, repeat(g, grunt, grunts + g.pick(2), 0.55, -0.03));
  }
  return s;
}

// A howl: it swells from a low note, glides up a long way, holds with a slow waver and sinks.
Score howl(Gen& g, double f0, double seconds) {
  const double f = vary(g, f0), len = vary(g, seconds, 0.15);
  return {syl(0.0, len, f * 0.62, f * 1.2, f * 0.78, OO)
              .turn(0.28, 0.35)
              .opens(OH, OO, 0.4)
              .envelope(0.35, len * 0.3)
              .waver(5.0, 0.12, 0.012)
              .air(0.12)};
}

// A meow: "mi-a-ow", the pitch rising to the middle and falling, the mouth opening and closing.
Score meow(Gen& g, double f0, double seconds) {
  const double f = vary(g, f0), len = vary(g, seconds, 0.12);
  return {syl(0.0, len, f * 0.85, f * 1.3, f * 0.8, EE)
              .turn(0.4)
              .opens(AA, OO, 0.45)
              .envelope(0.05, len * 0.3)
              .growl(0.1)
              .air(0.2)};
}

// A blare or honk: a bright, brassy call with a quick onset.
Score honks(Gen& g, int count, double f0, double len, double every, double rise) {
  const double f = vary(g, f0);
  const Syllable one = syl(0.0, len, f * 0.9, f * (1.0 + rise), f * 0.92, BRASS)
                           .turn(0.35)
                           .opens(NASAL)
                           .envelope(0.025, len * 0.35)
                           .growl(0.3)
                           .air(0.3);
  return repeat(g, one, count + g.pick(2), every);
}

// A bird's phrase: quick whistled notes, each a fast sweep, their pitch drifting by `drift`
// from one note to the next.
Score chirps(Gen& g, int count, double f0, double note, double every, double sweep, double drift) {
  const double f = vary(g, f0);
  const Syllable one = syl(0.0, note, f * (1.0 + sweep), f, f * (1.0 - 0.5 * sweep))
                           .turn(0.3)
                           .envelope(0.006, note * 0.4)
                           .from_source(Source::whistle);
  return repeat(g, one, count + g.pick(3), every, drift);
}

const std::vector<Call>& calls() {
  static const std::vector<Call> list{
      {"Chick", [](Gen& g) { return chirps(g, 4, 3800.0, 0.09, 0.2, 0.25, 0.02); }},
      // "buk, buk, buk, ba-GAWK": clucks, then a long rising-falling squawk.
      {"Chicken",
       [](Gen& g) {
         const Syllable cluck =
             syl(0.0, 0.08, 420.0, 460.0, 330.0, EH).turn(0.2).envelope(0.005, 0.05).growl(0.3).air(0.4);
         const int count = 3 + g.pick(2);
         Score s = repeat(g, cluck, count, vary(g, 0.2));
         const double at = s.back().at + 0.25, len = vary(g, 0.55);
         s.push_back(syl(at, len, 380.0, 620.0, 420.0, AA)
                         .turn(0.3)
                         .opens(EH)
                         .envelope(0.02, 0.2)
                         .growl(0.35)
                         .air(0.45));
         return s;
       }},
      {"Duck",
       [](Gen& g) {
         const double f = vary(g, 360.0);
         const Syllable quack = syl(0.0, 0.17, f * 1.1, f * 1.15, f * 0.8, NASAL)
                                    .turn(0.15)
                                    .opens(AA)
                                    .envelope(0.01, 0.08)
                                    .growl(0.45)
                                    .air(0.6);
         return repeat(g, quack, 3 + g.pick(3), 0.24, -0.03);
       }},
      // "roo-COO-coo": soft hummed notes.
      {"Pigeon",
       [](Gen& g) {
         const double f = vary(g, 430.0);
         const Syllable coo = syl(0.0, 0.28, f * 0.9, f, f * 0.85, OO)
                                  .turn(0.3)
                                  .opens(MM)
                                  .envelope(0.06, 0.12)
                                  .air(0.1)
                                  .loud(0.7);
         Score s = repeat(g, coo, 1, 0.0);
         Syllable loud = coo;
         loud.at = 0.38;
         loud.len = 0.5;
         loud.peak = f * 1.25;
         loud.gain = 1.0;
         s.push_back(loud);
         Syllable last = coo;
         last.at = 0.98;
         s.push_back(last);
         return s;
       }},
      {"Kitty", [](Gen& g) { return meow(g, 720.0, 0.6); }},
      {"Cat", [](Gen& g) { return meow(g, 520.0, 0.95); }},
      {"Dog", [](Gen& g) { return barks(g, 2, 330.0, 0.15, 0.32, AA, 0.55); }},
      {"Sheep", [](Gen& g) { return bleat(g, 290.0, 1.0, 7.0, 0.55); }},
      {"Goat", [](Gen& g) { return bleat(g, 360.0, 0.85, 9.0, 0.7); }},
      {"Ram", [](Gen& g) { return bleat(g, 200.0, 1.15, 6.0, 0.5); }},
      // Grunting oinks through the nose.
      {"Pig",
       [](Gen& g) {
         const double f = vary(g, 150.0);
         const Syllable oink = syl(0.0, 0.2, f * 1.1, f * 1.2, f * 0.75, NASAL)
                                   .turn(0.25)
                                   .opens(OH)
                                   .envelope(0.02, 0.1)
                                   .growl(0.6)
                                   .air(0.7);
         return repeat(g, oink, 2 + g.pick(3), 0.3, -0.04);
       }},
      {"Cow", [](Gen& g) { return moo(g, 135.0, 1.6, 0.15); }},
      {"Bull", [](Gen& g) { return moo(g, 100.0, 1.9, 0.4); }},
      {"Bison", [](Gen& g) { return moo(g, 80.0, 1.5, 0.65); }},
      // "hee-haw, hee-haw": a high breathy intake and a low rough blare, in turns.
      {"Donkey",
       [](Gen& g) {
         Score s;
         double at = 0.0;
         const int pairs = 2 + g.pick(2);
         for (int i = 0; i < pairs; ++i) {
           const double hee = vary(g, 0.3);
           s.push_back(syl(at, hee, 520.0, 680.0, 600.0, EE).envelope(0.04, 0.08).air(0.8).loud(0.7));
           at += 0.32;
           const double haw = vary(g, 0.42);
           s.push_back(syl(at, haw, 260.0, 240.0, 180.0, AA)
                           .turn(0.2)
                           .opens(OH)
                           .envelope(0.03, 0.12)
                           .growl(0.55)
                           .air(0.4));
           at += 0.5;
         }
         return s;
       }},
      // A whinny: a high start that shakes its way down.
      {"Horse",
       [](Gen& g) {
         const double len = vary(g, 1.4, 0.12), f = vary(g, 650.0);
         return Score{syl(0.0, len, f, f * 1.1, f * 0.45, EH)
                          .turn(0.1)
                          .opens(AA)
                          .envelope(0.04, len * 0.35)
                          .growl(0.2)
                          .waver(11.0, 0.55, 0.04)
                          .air(0.45)};
       }},
      {"Zebra", [](Gen& g) { return barks(g, 4, 480.0, 0.17, 0.24, AA, 0.5); }},
      {"Wolf", [](Gen& g) { return howl(g, 430.0, 3.0); }},
      {"Fox",
       [](Gen& g) {
         const double f = vary(g, 850.0);
         const Syllable yip = syl(0.0, 0.22, f * 0.9, f * 1.15, f * 0.7, AA)
                                  .turn(0.3)
                                  .opens(EH)
                                  .envelope(0.01, 0.1)
                                  .growl(0.4)
                                  .air(0.45);
         return repeat(g, yip, 2 + g.pick(2), 0.34);
       }},
      // A doe's nasal bleat.
      {"Deer",
       [](Gen& g) {
         const double len = vary(g, 0.6), f = vary(g, 480.0);
         return Score{syl(0.0, len, f * 0.9, f * 1.15, f * 0.8, NASAL)
                          .turn(0.35)
                          .opens(EE)
                          .envelope(0.03, 0.2)
                          .growl(0.1)
                          .air(0.45)};
       }},
      {"Roe_Deer", [](Gen& g) { return barks(g, 2, 380.0, 0.22, 0.55, AA, 0.7); }},
      {"Seal", [](Gen& g) { return barks(g, 3, 300.0, 0.22, 0.36, AA, 0.45); }},
      {"Walrus", [](Gen& g) { return moo(g, 110.0, 1.5, 0.6); }},
      // An Adelie's display: a braying pulse train that speeds up.
      {"Pinguin",
       [](Gen& g) {
         const double f = vary(g, 460.0);
         Score s;
         double at = 0.0, every = 0.22;
         const int pulses = 5 + g.pick(3);
         for (int i = 0; i < pulses; ++i) {
           s.push_back(syl(at, every * 0.7, f, f * 1.1, f * 0.9)
                           .opens(EH)
                           .envelope(0.01, every * 0.3)
                           .growl(0.4)
                           .air(0.5));
           at += every;
           every *= 0.88;
         }
         const double len = vary(g, 0.6);
         s.push_back(
             syl(at, len, f * 0.9, f * 1.2, f * 0.8).turn(0.3).envelope(0.02, 0.25).growl(0.35).air(0.5));
         return s;
       }},
      {"Polar_Bear", [](Gen& g) { return roar(g, 80.0, 1.2, 0.9); }},
      // A moose's long nasal groan, rising then sinking.
      {"Moose",
       [](Gen& g) {
         const double len = vary(g, 1.4, 0.12), f = vary(g, 150.0);
         return Score{syl(0.0, len, f * 0.8, f * 1.15, f * 0.7, NASAL)
                          .turn(0.45)
                          .opens(OO)
                          .envelope(0.15, len * 0.35)
                          .growl(0.3)
                          .air(0.4)};
       }},
      {"Swan", [](Gen& g) { return honks(g, 2, 520.0, 0.32, 0.42, 0.12); }},
      {"Camel",
       [](Gen& g) {
         const double len = vary(g, 1.5, 0.12), f = vary(g, 130.0);
         return Score{syl(0.0, len, f, f * 1.1, f * 0.7)
                          .turn(0.3)
                          .opens(OH)
                          .envelope(0.08, len * 0.3)
                          .growl(0.8)
                          .waver(12.0, 0.4)
                          .air(0.7)};
       }},
      {"Flamingo", [](Gen& g) { return honks(g, 4, 620.0, 0.15, 0.22, 0.05); }},
      {"Tiger", [](Gen& g) { return roar(g, 140.0, 1.6, 0.85); }},
      {"Lion", [](Gen& g) { return roar(g, 190.0, 2.0, 0.9, 3); }},
      {"Bear", [](Gen& g) { return roar(g, 95.0, 1.3, 0.85); }},
      // A churring trill.
      {"Raccoon",
       [](Gen& g) {
         const double len = vary(g, 0.8), f = vary(g, 820.0);
         return Score{syl(0.0, len, f * 0.9, f * 1.1, f * 0.85, EE)
                          .turn(0.3)
                          .opens(EH)
                          .envelope(0.02, 0.15)
                          .growl(0.3)
                          .waver(24.0, 0.9)
                          .air(0.3)};
       }},
      // A long hiss over a low growl.
      {"Crocodile",
       [](Gen& g) {
         const double len = vary(g, 1.2, 0.12);
         return Score{
             syl(0.0, len, 300.0, 300.0, 300.0).envelope(0.1, len * 0.4).from_source(Source::hiss),
             syl(0.0, len, 55.0, 60.0, 45.0, OH).envelope(0.15, len * 0.4).growl(0.9).air(0.3).loud(0.8)};
       }},
      // Hoots that speed up and climb.
      {"Gorilla",
       [](Gen& g) {
         const Syllable hoot =
             syl(0.0, 0.2, 230.0, 260.0, 240.0, OO).envelope(0.03, 0.08).growl(0.2).air(0.35);
         return repeat(g, hoot, 4 + g.pick(2), 0.28, 0.06);
       }},
      {"Kangoroo", [](Gen& g) { return barks(g, 2, 140.0, 0.15, 0.26, OH, 0.5); }},
      // A koala's bellow: a snoring intake and a belching outbreath, twice or three times.
      {"Koala",
       [](Gen& g) {
         Score s;
         double at = 0.0;
         const int breaths = 2 + g.pick(2);
         for (int i = 0; i < breaths; ++i) {
           const double in = vary(g, 0.42);
           s.push_back(syl(at, in, 60.0, 66.0, 58.0, OH).envelope(0.05, 0.1).growl(0.95).air(0.9).loud(0.8));
           at += 0.46;
           const double out = vary(g, 0.3);
           s.push_back(syl(at, out, 95.0, 100.0, 80.0).envelope(0.02, 0.1).growl(0.7).air(0.6));
           at += 0.38;
         }
         return s;
       }},
      // A llama's soft hum.
      {"Lama",
       [](Gen& g) {
         const double len = vary(g, 0.9), f = vary(g, 210.0);
         return Score{syl(0.0, len, f * 0.9, f * 1.1, f * 0.85, MM)
                          .turn(0.4)
                          .envelope(0.1, 0.3)
                          .waver(5.0, 0.0, 0.02)
                          .air(0.2)};
       }},
      // "hoo-hoo-ha-ha", climbing.
      {"Monkey",
       [](Gen& g) {
         const Syllable hoo =
             syl(0.0, 0.12, 520.0, 600.0, 560.0, OO).opens(AA).envelope(0.01, 0.05).growl(0.15).air(0.3);
         return repeat(g, hoo, 5 + g.pick(3), 0.17, 0.09);
       }},
      {"Panda", [](Gen& g) { return bleat(g, 340.0, 0.6, 6.0, 0.3); }},
      {"Tiger_Cub", [](Gen& g) { return meow(g, 560.0, 0.45); }},
      // A trumpeting blare that rises and falls.
      {"Elephant",
       [](Gen& g) {
         const double len = vary(g, 1.5, 0.12), f = vary(g, 430.0);
         return Score{syl(0.0, len, f * 0.85, f * 1.35, f * 1.05, BRASS)
                          .turn(0.3, 0.2)
                          .opens(NASAL, std::nullopt, 0.6)
                          .envelope(0.05, len * 0.3)
                          .growl(0.5)
                          .waver(7.0, 0.0, 0.02)
                          .air(0.35)};
       }},
      // A giraffe's low night hum.
      {"Giraffe",
       [](Gen& g) {
         const double len = vary(g, 1.2, 0.12), f = vary(g, 92.0);
         return Score{syl(0.0, len, f, f * 1.05, f * 0.95, MM).opens(OO).envelope(0.2, 0.4).air(0.5)};
       }},
      // Wheezing honks that sink.
      {"Hippopotamus",
       [](Gen& g) {
         const double f = vary(g, 120.0);
         const Syllable honk = syl(0.0, 0.26, f * 1.1, f * 1.2, f * 0.85, NASAL)
                                   .turn(0.25)
                                   .opens(OH)
                                   .envelope(0.02, 0.1)
                                   .growl(0.6)
                                   .air(0.8);
         return repeat(g, honk, 4 + g.pick(2), 0.32, -0.05);
       }},
      {"Rhinoceros", [](Gen& g) { return barks(g, 2, 100.0, 0.3, 0.4, OH, 0.75); }},
  };
  return list;
}

Clip call_clip(Gen& g, const Call& c) {
  Buf b = render(g, c.score(g));
  highpass(b, 60.0);
  normalize(b, CALL_PEAK);
  return Clip{{std::move(b)}};
}

// A bed of one call scattered over a soft rustle, wrapped into a seamless loop.
Clip herd_loop(Gen& g, const Call& c, int voices, double voice_gain, double rustle_hz) {
  Buf b = g.pink(HERD_LOOP_SECONDS + HERD_LOOP_FADE);
  lowpass(b, rustle_hz);
  for (float& s : b) s *= 0.15f;
  for (int i = 0; i < voices; ++i) {
    // One draw a statement: the order of a call's arguments is the compiler's.
    const double at = g.range(0.0, HERD_LOOP_SECONDS);
    Score score = c.score(g);
    const double stretch = g.range(0.85, 1.15);
    const Buf one = render(g, std::move(score), stretch);
    const double gain = voice_gain * g.range(0.4, 1.0);
    mix(b, one, at, gain);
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

// A sleeping pig: slow rasping breaths in and out.
const Call& snore() {
  static const Call c{
      "snore", [](Gen& g) {
        const double f = vary(g, 70.0), in = vary(g, 1.0), out = vary(g, 0.8);
        return Score{
            syl(0.0, in, f, f * 1.1, f * 0.9, OH).envelope(0.3, 0.35).growl(0.9).air(1.2),
            syl(1.25, out, f * 0.8, f * 0.85, f * 0.7, OO).envelope(0.2, 0.4).growl(0.5).air(1.0).loud(0.5)};
      }};
  return c;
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
               [](Gen& g) { return herd_loop(g, call_of("Sheep"), 6, 0.5, 900.0); }});
  r.push_back({"sounds/animals/loops/hen_house_01.ogg", Format::loop,
               [](Gen& g) { return herd_loop(g, call_of("Chicken"), 8, 0.45, 1600.0); }});
  r.push_back({"sounds/animals/loops/pig_snore_01.ogg", Format::loop,
               [](Gen& g) { return herd_loop(g, snore(), 4, 0.6, 500.0); }});
  return r;
}

}  // namespace soundgen
