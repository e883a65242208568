/*
 * Makes, filters, shapes and joins buffers of samples. Sources such as noise, tone, bell and voice
 * return a new buffer, while filters, envelopes and reverb rewrite one in place; mix then lays the
 * pieces into a longer buffer. Random values come from the Gen passed along, seeded by the string
 * it was built with, so the number and order of draws are part of the result. The functions of
 * time passed in take seconds from the start of the buffer at hand.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "tools/soundgen/soundgen.h"
#include "util/crc32.h"

namespace soundgen {

namespace {

struct Biquad {
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  // The zeros at 0 Hz and half the rate leave a gain of 1 at the centre whatever q is. The clamp
  // keeps the sine positive, so with a positive q the filter stays stable.
  void set_bandpass(double hz, double q) {
    const double w0 = TAU * std::clamp(hz, 10.0, RATE * 0.45) / RATE;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    b0 = alpha / a0;
    b1 = 0.0;
    b2 = -alpha / a0;
    a1 = -2.0 * std::cos(w0) / a0;
    a2 = (1.0 - alpha) / a0;
  }
  double run(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The step for y += a * (x - y). The clamp holds it to at most 1 - exp(-0.98 pi), about 0.954, so
// y never overshoots its input.
double one_pole(double hz) { return 1.0 - std::exp(-TAU * std::clamp(hz, 1.0, RATE * 0.49) / RATE); }

}  // namespace

Gen::Gen(const std::string& rel) : _rng(util::crc32("qorvale:sound:" + rel)) {}

double Gen::gauss() {
  // Box-Muller from two uniform draws; 1 - u keeps the logarithm finite.
  const double u = 1.0 - uni(), v = uni();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(TAU * v);
}

Buf Gen::noise(double seconds) {
  Buf b(frames(seconds));
  for (float& s : b) s = static_cast<float>(uni() * 2.0 - 1.0);
  return b;
}

Buf Gen::pink(double seconds) {
  // Paul Kellet's economy filter over white noise.
  Buf b(frames(seconds));
  double p0 = 0, p1 = 0, p2 = 0;
  for (float& s : b) {
    const double w = uni() * 2.0 - 1.0;
    p0 = 0.99765 * p0 + w * 0.0990460;
    p1 = 0.96300 * p1 + w * 0.2965164;
    p2 = 0.57000 * p2 + w * 1.0526913;
    s = static_cast<float>((p0 + p1 + p2 + w * 0.1848) * 0.25);
  }
  return b;
}

Buf Gen::brown(double seconds) {
  Buf b(frames(seconds));
  double y = 0.0;
  for (float& s : b) {
    // The leak pulls the random walk back to zero. It settles at an RMS of about 0.58, but single
    // peaks can pass 1.
    y = y * 0.995 + (uni() * 2.0 - 1.0) * 0.1;
    s = static_cast<float>(y);
  }
  return b;
}

void lowpass(Buf& b, double hz) {
  const double a = one_pole(hz);
  double y = 0.0;
  for (float& s : b) s = static_cast<float>(y += a * (s - y));
}

void highpass(Buf& b, double hz) {
  const double a = one_pole(hz);
  double y = 0.0;
  for (float& s : b) {
    y += a * (s - y);
    s = static_cast<float>(s - y);
  }
}

void bandpass(Buf& b, double hz, double q) {
  Biquad f;
  f.set_bandpass(hz, q);
  for (float& s : b) s = static_cast<float>(f.run(s));
}

void bandpass_sweep(Buf& b, const std::function<double(double)>& hz, double q) {
  Biquad f;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Coefficients are refreshed every 32 samples to spare the callback and the trigonometry. The
    // filter's history carries over, and sample 0 sets them before the first run.
    if (i % 32 == 0) f.set_bandpass(hz(static_cast<double>(i) / RATE), q);
    b[i] = static_cast<float>(f.run(b[i]));
  }
}

void lowpass_sweep(Buf& b, const std::function<double(double)>& hz) {
  double y = 0.0, a = 0.0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i % 32 == 0) a = one_pole(hz(static_cast<double>(i) / RATE));
    b[i] = static_cast<float>(y += a * (b[i] - y));
  }
}

void shape(Buf& b, const std::function<double(double)>& gain) {
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<float>(b[i] * gain(static_cast<double>(i) / RATE));
}

double decay(double t, double attack, double tau) {
  if (t < 0.0) return 0.0;
  // With an attack of 0 this branch is never taken, so nothing divides by zero.
  if (t < attack) return t / attack;
  return std::exp(-(t - attack) / tau);
}

// Samples that fall outside the target are dropped, so it must already be long enough. The signed
// index lets a negative start cut off the head.
void mix(Buf& into, const Buf& what, double at_seconds, double gain) {
  const auto start = static_cast<std::ptrdiff_t>(at_seconds * RATE);
  for (std::size_t i = 0; i < what.size(); ++i) {
    const std::ptrdiff_t j = start + static_cast<std::ptrdiff_t>(i);
    if (j >= 0 && j < static_cast<std::ptrdiff_t>(into.size()))
      into[static_cast<std::size_t>(j)] += static_cast<float>(what[i] * gain);
  }
}

double peak(const Buf& b) {
  double p = 0.0;
  for (const float s : b) p = std::max(p, std::abs(static_cast<double>(s)));
  return p;
}

void normalize(Buf& b, double peak_dbfs) {
  const double p = peak(b);
  // Silence has no peak to scale by and stays as it is.
  if (p <= 0.0) return;
  const double k = std::pow(10.0, peak_dbfs / 20.0) / p;
  for (float& s : b) s = static_cast<float>(s * k);
}

// The tail fades out over the head while the head fades in, then is cut off: 10 seconds with a
// fade of 1 become 9. Sample 0 becomes the one that followed the new last sample, which hides the
// join. Square-root weights keep the power even for unrelated material but can raise the peak, so
// normalize afterwards. A buffer of two fades or less is left unchanged.
void make_seamless(Buf& b, double fade) {
  const std::size_t n = Gen::frames(fade);
  if (n == 0 || b.size() <= 2 * n) return;
  const std::size_t length = b.size() - n;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = static_cast<double>(i) / static_cast<double>(n);
    b[i] = static_cast<float>(b[i] * std::sqrt(w) + b[length + i] * std::sqrt(1.0 - w));
  }
  b.resize(length);
}

// Four damped feedback delays run side by side, at unequal lengths so their echoes don't coincide;
// a room of 1 gives 0.1 to about 0.142 seconds. Feedback must stay below 1 or the echoes build up.
// The buffer doesn't grow, so the tail needs silence at its end.
void reverb(Buf& b, double room_seconds, double feedback, double wet) {
  constexpr std::array<double, 4> spread{1.0, 1.137, 1.271, 1.417};
  std::array<Buf, 4> lines;
  std::array<std::size_t, 4> at{};
  std::array<double, 4> damp{};
  for (int k = 0; k < 4; ++k)
    lines[k].assign(std::max<std::size_t>(1, Gen::frames(room_seconds * spread[k] * 0.1)), 0.0f);
  const double a = one_pole(4500.0);
  for (float& s : b) {
    double out = 0.0;
    for (int k = 0; k < 4; ++k) {
      const double delayed = lines[k][at[k]];
      damp[k] += a * (delayed - damp[k]);
      lines[k][at[k]] = static_cast<float>(s + damp[k] * feedback);
      at[k] = (at[k] + 1) % lines[k].size();
      out += delayed;
    }
    s = static_cast<float>(s * (1.0 - wet) + out * 0.25 * wet);
  }
}

Buf tone(double seconds, const std::function<double(double)>& hz, const std::function<double(double)>& amp) {
  Buf b(Gen::frames(seconds));
  double phase = 0.0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const double t = static_cast<double>(i) / RATE;
    b[i] = static_cast<float>(std::sin(phase) * amp(t));
    // Adding up the phase keeps a gliding pitch true; sin(TAU * hz(t) * t) would bend it.
    phase = std::fmod(phase + TAU * hz(t) / RATE, TAU);
  }
  return b;
}

Buf bell(double seconds, double base_hz, const std::vector<Partial>& partials, double detune) {
  Buf b(Gen::frames(seconds));
  // With a detune each partial is a beating pair, as a real casting is never quite round.
  const std::vector<double> offsets =
      detune == 0.0 ? std::vector<double>{0.0} : std::vector<double>{0.0, detune};
  for (const Partial& p : partials)
    for (const double d : offsets) {
      const double step = TAU * base_hz * p.ratio * (1.0 + d) / RATE;
      const double gain = p.amp / static_cast<double>(offsets.size());
      for (std::size_t i = 0; i < b.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        b[i] += static_cast<float>(std::sin(step * static_cast<double>(i)) * gain * decay(t, 0.002, p.tau));
      }
    }
  return b;
}

Buf voice(Gen& g, double seconds, const std::function<double(double)>& pitch, const Formants& vowel,
          const std::function<double(double)>& amp, double breath) {
  return voice(
      g, seconds, pitch, [&](double) { return vowel; }, amp, breath, nullptr);
}

// The pitch must stay above zero, since the harmonic loop ends only when k * f0 reaches 5000: a
// steady 100 Hz sums 49 harmonics.
Buf voice(Gen& g, double seconds, const std::function<double(double)>& pitch,
          const std::function<Formants(double)>& vowel, const std::function<double(double)>& amp,
          double breath, const std::function<double(double)>& rough) {
  Buf b(Gen::frames(seconds));
  const std::array<double, 3> width{110.0, 140.0, 200.0};
  const std::array<double, 3> weight{1.0, 0.55, 0.3};
  const auto formant_gain = [&](const Formants& v, double f) {
    const std::array<double, 3> centre{v.f1, v.f2, v.f3};
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
      // Half the width away from a centre x is 1 and the gain halves, as at 55 Hz from the first
      // formant.
      const double x = (f - centre[k]) / (width[k] * 0.5);
      sum += weight[k] / (1.0 + x * x);
    }
    return sum;
  };
  // The growl's flutter: noise smoothed to a few tens of hertz, scaled to unit spread.
  const double flutter_a = one_pole(35.0);
  // Smoothing unit noise with step a leaves a variance of a / (2 - a), which this undoes.
  const double flutter_scale = 1.0 / std::sqrt(flutter_a / (2.0 - flutter_a));
  double phase = 0.0, jitter = 0.0, flutter = 0.0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const double t = static_cast<double>(i) / RATE;
    const double r = rough ? rough(t) : 0.0;
    // The pitch wanders by about 1.3 percent RMS, and seven times that at a roughness of 1.
    jitter = jitter * 0.999 + g.gauss() * 0.0006 * (1.0 + 6.0 * r);
    const double f0 = pitch(t) * (1.0 + jitter);
    // Wrapping at 64 cycles, not one, keeps the half-speed sine of the growl continuous.
    phase = std::fmod(phase + TAU * f0 / RATE, TAU * 64.0);
    const Formants v = vowel(t);
    double s = 0.0;
    for (int k = 1; k * f0 < 5000.0; ++k)
      s += std::sin(phase * k) * formant_gain(v, k * f0) / std::pow(k, 0.6);
    if (rough) {
      // A rough throat: every other cycle louder (a subharmonic) and a ragged loudness.
      flutter += flutter_a * (g.gauss() - flutter);
      s *= (1.0 + r * 0.8 * std::sin(phase * 0.5)) * std::max(0.0, 1.0 + r * 0.6 * flutter * flutter_scale);
    }
    b[i] = static_cast<float>(s * amp(t));
  }
  Buf air = g.noise(seconds);
  bandpass_sweep(
      air, [&](double t) { return vowel(t).f2; }, 1.2);
  shape(air, amp);
  mix(b, air, 0.0, breath);
  // Even a rough function that returns 0 takes extra draws, here and in the loop above, and so
  // changes what the generator yields next.
  if (rough) {
    Buf grit = g.noise(seconds);
    bandpass_sweep(
        grit, [&](double t) { return vowel(t).f1; }, 1.5);
    shape(grit, [&](double t) { return amp(t) * rough(t); });
    mix(b, grit, 0.0, 0.5);
  }
  return b;
}

}  // namespace soundgen
