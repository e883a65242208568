/*
 * Paints the block tiles as 16 x 16 RGBA pictures in code, and derives glow pictures from finished
 * art. A tile name leads through TILE_PAINTERS to a painter, which usually seeds a generator from
 * a fixed key, draws on a signed Canvas and hands it to _clip for the final bytes. EMISSION maps
 * some of the same names to functions that take the tile's art, at whatever size, and return a
 * picture of equal size. The painters share no changing state, so a tile does not depend on which
 * others were painted before. Within one painter the sequence of random draws is part of the
 * picture: adding, dropping or moving a draw changes what follows it.
 */
#include "game/art/painters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <vector>

#include "util/crc32.h"

namespace qorvale {

// The seed is the checksum of the prefix and key, for example "qorvale:stone", so the same key
// always gives the same stream and renaming a key repaints its tile.
TerrainRng _rng(std::string_view key) {
  std::string text = "qorvale:";
  text += key;
  return TerrainRng(util::crc32(text));
}

namespace {

// Tile side in pixels. Many coordinates below are literal and assume 16, so this cannot be changed
// alone.
constexpr int N = 16;

// integer(a, b) of the recipes: both ends inclusive.
int integer(TerrainRng& g, int a, int b) {
  // The generator's upper bound is exclusive, hence the + 1, done in 64 bits so that it cannot
  // overflow an int.
  return static_cast<int>(g.integers(a, static_cast<std::int64_t>(b) + 1));
}

// Plain ints, so a recipe can add jitter to a channel and go below 0 or above 255 for the moment.
struct Rgb {
  int r, g, b;
};

// Painters work in signed 16-bit channels so shading may overshoot; `_clip` clamps at the end.
struct Canvas {
  // Zero-filled, so an untouched pixel is fully transparent.
  std::array<std::int16_t, N * N * 4> px{};

  // There is no bounds check: callers must keep x and y within 0 to 15 or pass them through wrap()
  // first.
  std::int16_t* at(int x, int y) { return &px[static_cast<std::size_t>((y * N + x) * 4)]; }
  // Replaces alpha as well, with 255 by default, so drawing on a transparent pixel makes it solid.
  void set(int x, int y, Rgb c, int alpha = 255) {
    std::int16_t* p = at(x, y);
    p[0] = static_cast<std::int16_t>(c.r);
    p[1] = static_cast<std::int16_t>(c.g);
    p[2] = static_cast<std::int16_t>(c.b);
    p[3] = static_cast<std::int16_t>(alpha);
  }
  // Shades the colour and leaves alpha alone, so shading a transparent pixel does not make it
  // visible.
  void add(int x, int y, int dr, int dg, int db) {
    std::int16_t* p = at(x, y);
    p[0] = static_cast<std::int16_t>(p[0] + dr);
    p[1] = static_cast<std::int16_t>(p[1] + dg);
    p[2] = static_cast<std::int16_t>(p[2] + db);
  }
  void add(int x, int y, int d) { add(x, y, d, d, d); }
  // True for a partly transparent pixel too, as any alpha above zero counts.
  bool opaque(int x, int y) { return at(x, y)[3] > 0; }
  // Both corners are included: 0 to N - 1 covers a whole row, and equal coordinates give a line
  // one pixel wide.
  void fill_rect(int x0, int y0, int x1, int y1, Rgb c, int alpha = 255) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) set(x, y, c, alpha);
  }
  void add_rect(int x0, int y0, int x1, int y1, int d) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) add(x, y, d);
  }
  void border(Rgb c) {
    for (int i = 0; i < N; ++i) {
      set(i, 0, c);
      set(i, N - 1, c);
      set(0, i, c);
      set(N - 1, i, c);
    }
  }
};

// The remainder of a negative int is negative in C++, so N is added before the second one: -1
// becomes 15, and 16 becomes 0.
int wrap(int v) { return ((v % N) + N) % N; }

// With a generator and a non-zero jitter it draws one number per pixel, 256 in all, row by row;
// otherwise it draws none and the colour is flat.
Canvas _base(Rgb c, int jitter = 0, TerrainRng* g = nullptr) {
  Canvas t;
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      t.set(x, y, c);
      // One number goes to all three channels, so the pixel gets lighter or darker without a shift
      // in hue.
      if (g && jitter != 0) t.add(x, y, integer(*g, -jitter, jitter));
    }
  return t;
}

Canvas _clear() { return Canvas{}; }

// Makes three draws per speck. Specks may land on each other, so `n` is the highest number of
// pixels changed, not the exact one.
void _speckle(Canvas& t, TerrainRng& g, std::initializer_list<Rgb> colours, int n) {
  const std::vector<Rgb> cs(colours);
  for (int i = 0; i < n; ++i) {
    // The draws go into named values because C++ does not fix the order in which function
    // arguments are evaluated; drawing inside the call could swap x and y between compilers.
    const int x = integer(g, 0, N - 1);
    const int y = integer(g, 0, N - 1);
    const Rgb c = cs[static_cast<std::size_t>(integer(g, 0, static_cast<int>(cs.size()) - 1))];
    // Passes the old alpha back in, since set() would otherwise make the pixel solid.
    t.set(x, y, c, t.at(x, y)[3]);
  }
}

// Makes soft patches: around each of `n` centres, 3 x size picks within a square of reach `size`
// pull a pixel towards `c`. Picks wrap round the edges, so a patch continues on the neighbouring
// tile.
void _blotch(Canvas& t, TerrainRng& g, Rgb c, int n, int size) {
  for (int i = 0; i < n; ++i) {
    const int cx = integer(g, 0, N - 1);
    const int cy = integer(g, 0, N - 1);
    for (int k = 0; k < 3 * size; ++k) {
      const int dx = integer(g, -size, size);
      const int dy = integer(g, -size, size);
      std::int16_t* p = t.at(wrap(cx + dx), wrap(cy + dy));
      // Floor division: the channels are non-negative here, but keep it exact anyway.
      p[0] = static_cast<std::int16_t>(std::floor((2 * p[0] + c.r) / 3.0));
      // Each hit moves the channel a third of the way: 127 pulled towards 108 gives (254 + 108) /
      // 3 = 120 after rounding down. Repeated hits come closer still, which leaves the middle of a
      // patch strongest on average.
      p[1] = static_cast<std::int16_t>(std::floor((2 * p[1] + c.g) / 3.0));
      p[2] = static_cast<std::int16_t>(std::floor((2 * p[2] + c.b) / 3.0));
    }
  }
}

// The one step from signed channels to bytes. Without the clamp a channel of 260 would wrap to 4
// and show as a dark speck.
util::Image _clip(const Canvas& t) {
  util::Image img(N, N, 4);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x)
      for (int c = 0; c < 4; ++c) {
        const int v = t.px[static_cast<std::size_t>((y * N + x) * 4 + c)];
        pixel(img, x, y)[c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      }
  return img;
}

// Builds keys such as "log(87, 69, 44)", so variants of a recipe get their own streams. The spaces
// and brackets are part of the seed, and changing the colour changes the pattern too.
std::string colour_key(std::string_view prefix, Rgb c) {
  return fmt::format("{}({}, {}, {})", prefix, c.r, c.g, c.b);
}

// --- recipes shared by several tiles ---------------------------------------------------

Canvas paint_cobble() {
  // Divides the tile among 16 stones: each pixel belongs to the nearest of 16 jittered centres,
  // takes that stone's shade, and turns into mortar where the owner changes.
  TerrainRng g = _rng("cobble");
  Canvas t = _base({118, 118, 118}, 6, &g);
  int ox[4][4], oy[4][4], shade[16];
  // All x offsets are drawn first, then all y offsets, then the shades; merging these loops would
  // change the tile.
  for (auto& row : ox)
    for (int& v : row) v = integer(g, -1, 1);
  for (auto& row : oy)
    for (int& v : row) v = integer(g, -1, 1);
  for (int& s : shade) s = integer(g, -14, 17);
  int owner[N][N];
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      int best = std::numeric_limits<int>::max(), who = 0;
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
          // Centres sit on a grid of 4-pixel cells, moved by at most one pixel: column 1 with
          // offset 1 gives 4 + 2 + 1 = 7.
          const int cx = 4 * j + 2 + ox[i][j];
          const int cy = 4 * i + 2 + oy[i][j];
          // Distance on the torus, so stones continue across tile edges.
          for (int sx = -N; sx <= N; sx += N)
            for (int sy = -N; sy <= N; sy += N) {
              const int dx = x - (cx + sx), dy = y - (cy + sy);
              const int d = dx * dx + dy * dy;
              // The strict comparison leaves a tie with the stone found first, so the outcome is
              // fixed.
              if (d < best) {
                best = d;
                who = i * 4 + j;
              }
            }
        }
      // Owners are stored for the whole tile before colouring, because the mortar test looks at
      // neighbours, including wrapped ones on the far edge.
      owner[y][x] = who;
    }
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      t.add(x, y, shade[owner[y][x]]);
      // Comparing only with the pixel above and the one to the left marks one side of each
      // boundary, which keeps joints thin.
      if (owner[y][x] != owner[wrap(y - 1)][x] || owner[y][x] != owner[y][wrap(x - 1)])
        t.set(x, y, {78, 78, 78});
    }
  return t;
}

Canvas paint_bricks() {
  TerrainRng g = _rng("bricks");
  // The flat base is the mortar; it stays visible wherever no brick is drawn.
  Canvas t = _base({188, 180, 174});
  // Four courses of four rows each: three of brick and one of mortar. Odd courses are shifted by
  // 4, half of the 8-pixel brick pitch.
  for (int c = 0; c < 4; ++c) {
    const int shift = (c % 2) ? 4 : 0;
    // Starts one brick to the left so that shifted courses begin with a cut brick: with shift 4 it
    // spans -4 to 2, and columns 0 to 2 show. A brick wholly outside still uses its three colour
    // draws.
    for (int b = -1; b <= 2; ++b) {
      const int start = 8 * b + shift;
      const int br = 150 + integer(g, -12, 12);
      const int bg = 72 + integer(g, -12, 12);
      const int bb = 56 + integer(g, -12, 12);
      for (int y = 4 * c; y <= 4 * c + 2; ++y)
        for (int x = start; x <= start + 6; ++x) {
          // Skipped before the pixel's draws, so hidden pixels use up no numbers.
          if (x < 0 || x >= N) continue;
          const int dr = integer(g, -6, 6), dg = integer(g, -6, 6), db = integer(g, -6, 6);
          t.set(x, y, {br + dr, bg + dg, bb + db});
        }
    }
  }
  return t;
}

// Dirt with a ragged coloured fringe on top. The key holds the top colour, so the grassy and snowy
// sides have different dirt as well.
Canvas paint_grass_side(Rgb top, Rgb fleck) {
  TerrainRng g = _rng(colour_key("grass_side", top));
  Canvas t = _base({134, 96, 67}, 10, &g);
  _speckle(t, g, {{110, 78, 52}, {152, 112, 80}}, 22);
  // Rows of fringe per column, 3 to 5; column 3 covers rows 0 to 4.
  static constexpr int depth[N] = {3, 4, 3, 5, 4, 3, 4, 5, 3, 4, 4, 3, 5, 4, 3, 4};
  for (int x = 0; x < N; ++x)
    for (int y = 0; y < depth[x]; ++y) {
      const int dr = integer(g, -8, 8), dg = integer(g, -8, 8), db = integer(g, -8, 8);
      t.set(x, y, {top.r + dr, top.g + dg, top.b + db});
    }
  for (int i = 0; i < 6; ++i) {
    const int x = integer(g, 0, N - 1);
    // Rows 0 to 2 lie inside the shallowest fringe, so a fleck cannot land on the dirt.
    const int y = integer(g, 0, 2);
    t.set(x, y, fleck);
  }
  return t;
}

// Panel glass built in layers: a vertical gradient, grain, a slanted reflection, and the frame
// last so that it covers them at the edges.
Canvas paint_curtain(std::string_view key, Rgb panel, Rgb frame) {
  TerrainRng g = _rng(key);
  Canvas t = _base(panel);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      // Brightens the top and darkens the bottom: row 0 gets 10, row 7 gets 0 and row 15 gets -12.
      t.add(x, y, static_cast<int>((7 - y) * 1.5));  // cast truncates toward zero
      t.add(x, y, integer(g, -5, 5));
      // A diagonal band where x + y is 17 to 21; blue is raised most, which makes it read as sky.
      if (std::abs(x + y - 19) <= 2) t.add(x, y, 14, 16, 18);
    }
  t.border(frame);
  return t;
}

Canvas paint_log_side(Rgb dark, Rgb mid, Rgb light) {
  TerrainRng g = _rng(colour_key("log", dark));
  Canvas t;
  bool is_dark[N];
  // Whole columns are chosen as dark before any pixel is drawn, which gives the bark its vertical
  // grain; about a third turn out dark.
  for (bool& d : is_dark) d = g.uniform() < 0.35;
  for (int x = 0; x < N; ++x)
    for (int y = 0; y < N; ++y) {
      const Rgb c = is_dark[x] ? dark : mid;
      const int dr = integer(g, -7, 7), dg = integer(g, -7, 7), db = integer(g, -7, 7);
      t.set(x, y, {c.r + dr, c.g + dg, c.b + db});
    }
  // Five vertical streaks of 2 to 4 pixels, drawn over the grain.
  for (int i = 0; i < 5; ++i) {
    const int x = integer(g, 0, N - 1);
    const int y = integer(g, 0, N - 1);
    const int len = integer(g, 2, 4);
    // Wrapping keeps the streaks seamless where logs stack.
    for (int k = 0; k < len; ++k) t.set(x, wrap(y + k), light);
  }
  return t;
}

Canvas paint_leaves(Rgb base, Rgb dark, Rgb hole) {
  TerrainRng g = _rng(colour_key("leaves", base));
  Canvas t = _base(base, 10, &g);
  // Capped here, though _clip would also cap it, so a bright base gives a valid colour from the
  // start.
  const Rgb light{std::min(base.r + 20, 255), std::min(base.g + 20, 255), std::min(base.b + 20, 255)};
  _speckle(t, g, {dark, light}, 40);
  for (int i = 0; i < 9; ++i) {
    const int x = integer(g, 0, N - 1);
    const int y = integer(g, 0, N - 1);
    // The gaps are a dark solid colour with full alpha, so leaf tiles have no see-through pixels.
    t.set(x, y, hole);
  }
  return t;
}

Canvas paint_stone() {
  TerrainRng g = _rng("stone");
  Canvas t = _base({127, 127, 127}, 7, &g);
  // Darker patches go first and lighter ones over them; where they overlap the lighter colour has
  // the stronger say.
  _blotch(t, g, {108, 108, 108}, 6, 3);
  _blotch(t, g, {144, 144, 144}, 5, 2);
  return t;
}

// The background comes from paint_stone with its own generator, so an ore tile matches plain stone
// pixel for pixel except at the ore; `key` only places the ore.
Canvas paint_ore(std::string_view key, Rgb colour, Rgb outline) {
  Canvas t = paint_stone();
  TerrainRng g = _rng(key);
  for (int i = 0; i < 5; ++i) {
    // Keeping to 2 to 13 means the four neighbours set below lie within 1 to 14 and need no
    // wrapping.
    const int x = integer(g, 2, 13);
    const int y = integer(g, 2, 13);
    t.set(x, y, colour);
    static constexpr int side[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (const auto& d : side) {
      // Each side is filled with probability 0.7, and a second number, drawn only then, picks ore
      // colour or outline. A skipped side therefore uses one draw and a filled one two.
      if (g.uniform() >= 0.7) continue;
      t.set(x + d[0], y + d[1], g.uniform() < 0.6 ? colour : outline);
    }
  }
  return t;
}

Canvas paint_flower(Rgb petal, Rgb centre) {
  TerrainRng g = _rng(colour_key("flower", petal));
  Canvas t = _clear();
  for (int y = 8; y <= 15; ++y) t.set(8, y, {74, 128, 44});
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      // Only the four corners of the 3 x 3 head can be missing. The generator comes last in the
      // condition, so the centre and straight sides use no draws.
      if (dx != 0 && dy != 0 && g.uniform() < 0.4) continue;
      t.set(8 + dx, 6 + dy, petal);
    }
  // Set after the petals, which also cover this pixel.
  t.set(8, 6, centre);
  return t;
}

Canvas paint_pennant(Rgb cloth, Rgb shade) {
  Canvas t = _clear();
  for (int y = 1; y <= 15; ++y) t.set(3, y, {104, 78, 48});
  t.set(3, 1, {196, 162, 84});
  for (int x = 4; x <= 13; ++x) {
    // The cloth tapers in steps: half-height 3 for columns 4 to 6, 2 for 7 to 9, 1 for 10 to 12,
    // and 0 at column 13, where the tip is a single pixel in the shade colour.
    const int h = std::max(0, 3 - (x - 4) / 3);
    for (int y = 4 - h; y <= 4 + h; ++y) t.set(x, y, (y == 4 - h || y == 4 + h) ? shade : cloth);
  }
  return t;
}

// Cloth fills rows 0 to 12, a fringe rows 13 and 14, and row 15 stays transparent. The word serves
// only to build the seed key.
Canvas paint_tapestry(std::string_view word, Rgb cloth, Rgb border, Rgb motif) {
  TerrainRng g = _rng(std::string("tapestry_") + std::string(word));
  Canvas t = _clear();
  for (int y = 0; y <= 12; ++y)
    for (int x = 0; x < N; ++x) {
      t.set(x, y, cloth);
      t.add(x, y, integer(g, -7, 7));
    }
  for (int y = 1; y <= 11; y += 2) t.add_rect(0, y, N - 1, y, -6);
  // The rod, borders and side strips overlap on purpose: the sides start at row 1, so the rod on
  // row 0 keeps its full width.
  t.fill_rect(0, 0, N - 1, 0, {96, 72, 44});
  t.fill_rect(0, 1, N - 1, 1, border);
  t.fill_rect(0, 12, N - 1, 12, border);
  t.fill_rect(0, 1, 0, 12, border);
  t.fill_rect(N - 1, 1, N - 1, 12, border);
  for (int y = 0; y <= 12; ++y)
    for (int x = 0; x < N; ++x) {
      // Distance in steps from a centre lying between pixels, so the values are whole numbers. 1
      // fills the core, 2 is left as cloth, and 3 and 4 form the diamond ring, which stays inside
      // rows 3 to 10 and clear of the borders.
      const double s = std::abs(x - 7.5) + std::abs(y - 6.5);
      if ((s >= 2.6 && s <= 4.0) || s <= 1.2) t.set(x, y, motif);
    }
  // Threads hang from odd columns only; their lower pixel is 18 darker.
  for (int x = 1; x < N; x += 2) {
    t.set(x, 13, border);
    t.set(x, 14, {border.r - 18, border.g - 18, border.b - 18});
  }
  return t;
}

// Stiles and rails of a door leaf; the inner line gives the frame its depth.
void joinery_frame(Canvas& t, Rgb face, Rgb edge, bool centre_stile) {
  t.fill_rect(0, 0, 1, N - 1, face);
  t.fill_rect(N - 2, 0, N - 1, N - 1, face);
  t.fill_rect(0, 0, N - 1, 1, face);
  t.fill_rect(0, N - 2, N - 1, N - 1, face);
  // Drawn before the edge lines, so those run unbroken across the centre stile.
  if (centre_stile) t.fill_rect(7, 0, 8, N - 1, face);
  // The edge colour covers the inner pixel of each two-pixel frame member, on the square from 1 to
  // 14.
  t.fill_rect(1, 1, 1, N - 2, edge);
  t.fill_rect(N - 2, 1, N - 2, N - 2, edge);
  t.fill_rect(1, 1, N - 2, 1, edge);
  t.fill_rect(1, N - 2, N - 2, N - 2, edge);
}

// Occupies columns 12 and 13 of rows 2 and 3, so it must be drawn after the panel that lies there.
void door_handle(Canvas& t) {
  t.fill_rect(12, 2, 13, 3, {196, 168, 92});
  t.set(12, 3, {222, 196, 118});
}

// The two halves have their own keys, so their grain differs; only the lower one carries the
// handle.
Canvas paint_door_wood(std::string_view key, bool bottom) {
  TerrainRng g = _rng(key);
  Canvas t = _base({150, 118, 72}, 6, &g);
  joinery_frame(t, {140, 110, 66}, {122, 94, 56}, true);
  // Panels of five columns, 2 to 6 and 9 to 13, on either side of the stile at 7 and 8. Dark top
  // and left lines with a light bottom line make them look sunk; the light line starts one column
  // in to leave the left shadow whole.
  for (int x0 : {2, 9}) {
    t.fill_rect(x0, 2, x0 + 4, 13, {128, 98, 58});
    t.fill_rect(x0, 2, x0 + 4, 2, {106, 80, 46});
    t.fill_rect(x0, 2, x0, 13, {106, 80, 46});
    t.fill_rect(x0 + 1, 13, x0 + 4, 13, {164, 130, 80});
  }
  for (int y = 2; y <= 13; ++y)
    if (g.uniform() < 0.4) t.set(integer(g, 3, 12), y, {118, 90, 52});
  if (bottom) door_handle(t);
  return t;
}

// --- the painters -------------------------------------------------------------------

util::Image dirt() {
  TerrainRng g = _rng("dirt");
  Canvas t = _base({134, 96, 67}, 10, &g);
  _speckle(t, g, {{110, 78, 52}, {152, 112, 80}, {98, 70, 48}}, 34);
  return _clip(t);
}

util::Image grass_top() {
  TerrainRng g = _rng("grass_top");
  Canvas t = _base({104, 162, 62}, 9, &g);
  _speckle(t, g, {{88, 140, 52}, {122, 182, 74}, {76, 126, 46}}, 40);
  // Seven bright flecks go on after the speckle so that it cannot cover them.
  for (int i = 0; i < 7; ++i) {
    const int x = integer(g, 0, N - 1);
    const int y = integer(g, 0, N - 1);
    t.set(x, y, {134, 196, 86});
  }
  return _clip(t);
}

// The fringe and fleck colours are the base and fleck of grass_top, so the side meets the top
// without a visible change of colour.
util::Image grass_side() { return _clip(paint_grass_side({104, 162, 62}, {134, 196, 86})); }
util::Image snowy_grass_side() { return _clip(paint_grass_side({235, 241, 248}, {250, 252, 255})); }
util::Image stone() { return _clip(paint_stone()); }
util::Image cobble() { return _clip(paint_cobble()); }

util::Image stone_bricks() {
  TerrainRng g = _rng("stone_bricks");
  Canvas t = _base({122, 122, 122}, 6, &g);
  for (int qy : {0, 8})
    for (int qx : {0, 8}) t.add_rect(qx, qy, qx + 7, qy + 7, integer(g, -10, 11));
  for (int y : {0, 7}) t.fill_rect(0, y, N - 1, y, {88, 88, 88});
  for (int y : {8, 15}) t.fill_rect(0, y, N - 1, y, {150, 150, 150});
  // Drawn after the horizontal lines, so the vertical joints win where they cross.
  for (int x : {0, 7, 8, 15}) t.fill_rect(x, 0, x, N - 1, {92, 92, 92});
  return _clip(t);
}

util::Image bricks() { return _clip(paint_bricks()); }

util::Image bedrock() {
  TerrainRng g = _rng("bedrock");
  Canvas t = _base({72, 72, 72}, 12, &g);
  _blotch(t, g, {36, 36, 36}, 7, 3);
  _blotch(t, g, {110, 110, 110}, 5, 2);
  return _clip(t);
}

util::Image sand() {
  TerrainRng g = _rng("sand");
  Canvas t = _base({219, 205, 158}, 8, &g);
  _speckle(t, g, {{202, 188, 140}, {232, 220, 176}, {196, 180, 130}}, 30);
  return _clip(t);
}

util::Image gravel() {
  TerrainRng g = _rng("gravel");
  Canvas t = _base({132, 126, 122}, 10, &g);
  _speckle(t, g, {{96, 90, 86}, {160, 154, 148}, {114, 106, 100}, {86, 82, 80}}, 46);
  return _clip(t);
}

util::Image sandstone() {
  TerrainRng g = _rng("sandstone");
  Canvas t = _base({216, 202, 156}, 5, &g);
  t.fill_rect(0, 0, N - 1, 0, {226, 213, 170});
  // Darkens rows 5 to 10 as a band, and the picks below stay within it.
  t.add_rect(0, 5, N - 1, 10, -12);
  for (int i = 0; i < 8; ++i) {
    const int x = integer(g, 0, N - 1);
    const int y = integer(g, 5, 10);
    // Uses add rather than set, so two hits on one pixel build up: -12 - 18 - 18 = -48.
    t.add(x, y, -18);
  }
  t.fill_rect(0, N - 1, N - 1, N - 1, {198, 184, 138});
  return _clip(t);
}

util::Image sandstone_top() {
  TerrainRng g = _rng("sandstone_top");
  Canvas t = _base({222, 208, 162}, 5, &g);
  _speckle(t, g, {{210, 196, 150}, {230, 217, 172}}, 18);
  return _clip(t);
}

util::Image snow() {
  TerrainRng g = _rng("snow");
  Canvas t = _base({237, 243, 250}, 4, &g);
  _speckle(t, g, {{228, 235, 244}, {246, 250, 255}}, 16);
  return _clip(t);
}

util::Image log_side() { return _clip(paint_log_side({87, 69, 44}, {105, 84, 52}, {126, 102, 66})); }
util::Image spruce_log_side() { return _clip(paint_log_side({58, 44, 28}, {74, 57, 36}, {92, 72, 46})); }

util::Image log_top() {
  TerrainRng g = _rng("log_top");
  static constexpr Rgb rings[8] = {{196, 164, 108}, {162, 132, 84}, {186, 152, 98}, {150, 120, 76},
                                   {172, 140, 90},  {140, 110, 70}, {160, 128, 82}, {105, 84, 52}};
  Canvas t;
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      // The larger of the two distances gives square rings. It runs from 0.5 to 7.5 and is cut to
      // 0 to 7, which is exactly the range of `rings`.
      const int k = static_cast<int>(std::max(std::abs(x - 7.5), std::abs(y - 7.5)));
      const Rgb c = rings[k];
      const int dr = integer(g, -6, 6), dg = integer(g, -6, 6), db = integer(g, -6, 6);
      t.set(x, y, {c.r + dr, c.g + dg, c.b + db});
    }
  return _clip(t);
}

util::Image leaves() { return _clip(paint_leaves({60, 122, 38}, {44, 96, 28}, {24, 52, 16})); }
util::Image spruce_leaves() { return _clip(paint_leaves({44, 88, 52}, {32, 68, 40}, {16, 36, 22})); }

util::Image planks() {
  TerrainRng g = _rng("planks");
  Canvas t;
  for (int board = 0; board < 4; ++board) {
    const int y0 = 4 * board;
    // One colour offset per board, so boards differ as a whole, while the grain below moves the
    // three channels together.
    const int br = 178 + integer(g, -8, 8), bg = 142 + integer(g, -8, 8), bb = 88 + integer(g, -8, 8);
    for (int y = y0; y < y0 + 3; ++y)
      for (int x = 0; x < N; ++x) {
        const int grain = integer(g, -6, 6);
        t.set(x, y, {br + grain, bg + grain, bb + grain});
      }
    // The fourth row of each board is the gap; the knot goes on the board's middle row, away from
    // the tile's sides.
    t.fill_rect(0, y0 + 3, N - 1, y0 + 3, {128, 100, 60});
    t.set(integer(g, 2, 13), y0 + 1, {108, 84, 50});
  }
  return _clip(t);
}

util::Image coal_ore() { return _clip(paint_ore("coal_ore", {44, 44, 44}, {28, 28, 28})); }
util::Image iron_ore() { return _clip(paint_ore("iron_ore", {216, 175, 147}, {176, 140, 116})); }
util::Image gold_ore() { return _clip(paint_ore("gold_ore", {250, 234, 80}, {206, 188, 62})); }
util::Image diamond_ore() { return _clip(paint_ore("diamond_ore", {98, 226, 218}, {72, 186, 180})); }

util::Image cactus_side() {
  TerrainRng g = _rng("cactus_side");
  Canvas t = _base({58, 126, 34}, 6, &g);
  for (int x : {2, 6, 10, 14}) t.fill_rect(x, 0, x, N - 1, {44, 100, 26});
  for (int i = 0; i < 6; ++i) {
    // Spines fall on columns 0, 4, 8 and 12, midway between the ribs at 2, 6, 10 and 14.
    const int x = 4 * integer(g, 0, 3);
    const int y = integer(g, 0, N - 1);
    t.set(x, y, {206, 224, 178});
  }
  return _clip(t);
}

util::Image cactus_top() {
  TerrainRng g = _rng("cactus_top");
  Canvas t = _base({66, 138, 40}, 6, &g);
  t.fill_rect(6, 6, 9, 9, {94, 168, 62});
  return _clip(t);
}

util::Image glass() {
  Canvas t = _clear();
  t.border({222, 240, 246});
  for (int i = 3; i <= 6; ++i) {
    // Two short glints slanting the same way, one from (6, 3) to (3, 6) and one from (10, 7) to
    // (7, 10); the rest of the pane stays transparent.
    t.set(9 - i, i, {238, 250, 253});
    t.set(13 - i, i + 4, {238, 250, 253});
  }
  return _clip(t);
}

util::Image tall_grass() {
  TerrainRng g = _rng("tall_grass");
  Canvas t = _clear();
  for (int blade = 0; blade < 9; ++blade) {
    // Roots between 1 and 14 leave room for a lean of one pixel either way, so the blade stays on
    // the canvas.
    const int x = integer(g, 1, 14);
    const int height = integer(g, 6, 12);
    const int lean = integer(g, -1, 1);
    const int dr = integer(g, -14, 14), dg = integer(g, -14, 14), db = integer(g, -14, 14);
    // Grows upwards from row 15 and bends at half height: a blade of height 9 is straight for k =
    // 0 to 3 and shifted from k = 4 on.
    for (int k = 0; k < height; ++k)
      t.set(k >= height / 2 ? x + lean : x, N - 1 - k, {96 + dr, 156 + dg, 56 + db});
  }
  return _clip(t);
}

util::Image flower_red() { return _clip(paint_flower({214, 48, 42}, {30, 26, 22})); }
util::Image flower_yellow() { return _clip(paint_flower({248, 224, 66}, {208, 178, 40})); }

util::Image torch() {
  Canvas t = _clear();
  for (int y = 6; y < N; ++y)
    for (int x : {7, 8}) t.set(x, y, y % 3 == 0 ? Rgb{128, 100, 58} : Rgb{150, 118, 70});
  t.set(7, 4, {255, 232, 160});
  t.set(8, 4, {255, 214, 120});
  t.set(7, 5, {252, 188, 88});
  t.set(8, 5, {255, 232, 160});
  return _clip(t);
}

util::Image glowstone() {
  TerrainRng g = _rng("glowstone");
  Canvas t = _base({124, 92, 58}, 8, &g);
  for (int i = 0; i < 9; ++i) {
    const int x = integer(g, 0, N - 1);
    const int y = integer(g, 0, N - 1);
    t.set(x, y, {255, 214, 130});
    static constexpr int nb[3][2] = {{1, 0}, {0, 1}, {1, 1}};
    // Each bright core spills to the right, below and diagonally, with probability 0.7 each;
    // wrapping carries the spill over the tile's edges.
    for (const auto& d : nb)
      if (g.uniform() < 0.7) t.set(wrap(x + d[0]), wrap(y + d[1]), {238, 186, 104});
  }
  return _clip(t);
}

util::Image lava() {
  TerrainRng g = _rng("lava");
  Canvas t = _base({205, 72, 18}, 10, &g);
  _blotch(t, g, {252, 158, 38}, 7, 3);
  _blotch(t, g, {255, 216, 90}, 4, 2);
  // The dark patches come last and cool parts of the bright ones beneath.
  _blotch(t, g, {128, 34, 8}, 5, 2);
  return _clip(t);
}

util::Image water() {
  TerrainRng g = _rng("water");
  Canvas t = _base({52, 96, 188}, 6, &g);
  _speckle(t, g, {{64, 112, 202}, {44, 86, 172}}, 22);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) t.at(x, y)[3] = 168;
  return _clip(t);
}

// The flora models point their texture coordinates at this flat white, so their vertex
// colours show unchanged.
util::Image flora_white() { return _clip(_base({255, 255, 255})); }

util::Image bush() {
  TerrainRng g = _rng("bush");
  Canvas t = _clear();
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x)
      if ((x - 8) * (x - 8) / 42.0 + (y - 9.5) * (y - 9.5) / 26.0 <= 1.0) t.set(x, y, {74, 118, 62});
  for (int i = 0; i < 30; ++i) {
    const int x = integer(g, 2, 13);
    const int y = integer(g, 2, 13);
    // The opacity test keeps leaves and berries inside the outline, and a miss also skips the
    // colour draw.
    if (t.opaque(x, y)) t.set(x, y, g.uniform() < 0.6 ? Rgb{92, 140, 76} : Rgb{58, 96, 50});
  }
  for (int i = 0; i < 4; ++i) {
    const int x = integer(g, 4, 11);
    const int y = integer(g, 4, 11);
    if (t.opaque(x, y)) t.set(x, y, {176, 52, 44});
  }
  return _clip(t);
}

util::Image mushroom() {
  Canvas t = _clear();
  // Stopping at row 8 cuts the ellipse just below its centre, leaving a domed cap with a flat
  // underside for the stalk.
  for (int y = 0; y <= 8; ++y)
    for (int x = 0; x < N; ++x)
      if ((x - 8) * (x - 8) / 30.0 + (y - 7) * (y - 7) / 12.0 <= 1.0) t.set(x, y, {172, 62, 48});
  t.fill_rect(7, 8, 9, 13, {218, 206, 186});
  return _clip(t);
}

util::Image treat() {
  TerrainRng g = _rng("treat");
  Canvas t = _base({198, 150, 76}, 10, &g);
  _speckle(t, g, {{168, 120, 54}, {224, 180, 106}}, 24);
  // Row, column and radius of each disc: one large pad and three toes. Radius 1 gives a plus of
  // five pixels.
  static constexpr int pads[4][3] = {{10, 8, 3}, {6, 4, 1}, {5, 8, 1}, {6, 12, 1}};
  for (const auto& p : pads)
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x)
        if ((y - p[0]) * (y - p[0]) + (x - p[1]) * (x - p[1]) <= p[2] * p[2]) t.set(x, y, {126, 84, 42});
  return _clip(t);
}

util::Image banner() {
  TerrainRng g = _rng("banner");
  Canvas t = _base({150, 38, 50}, 8, &g);
  t.border({208, 162, 62});
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      // The heart is two discs side by side joined to a triangle that narrows by one on each side
      // per row, from columns 3 to 13 on row 7 to column 8 alone on row 12.
      const bool lobe =
          (y - 6) * (y - 6) + (x - 6) * (x - 6) <= 5 || (y - 6) * (y - 6) + (x - 10) * (x - 10) <= 5;
      const bool point = y >= 7 && y <= 12 && std::abs(x - 8) <= 12 - y;
      if (lobe || point) t.set(x, y, {232, 188, 84});
    }
  return _clip(t);
}

util::Image home_beacon() {
  TerrainRng g = _rng("home_beacon");
  Canvas t = _base({58, 66, 74}, 6, &g);
  t.border({44, 132, 148});
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const int d = std::abs(x - 8) + std::abs(y - 9);
      // A small roof above the diamond: column 8 on row 3, widening to columns 6 to 10 on row 5.
      const bool chevron = y >= 3 && y <= 5 && std::abs(x - 8) <= y - 3;
      if (d <= 3 || chevron) t.set(x, y, {96, 220, 236});
      // Not an else branch: the core lies inside the diamond and has to overwrite it.
      if (d <= 1) t.set(x, y, {225, 250, 255});
    }
  return _clip(t);
}

// Near-white, so the paint blocks' tints give their colour.
util::Image paint() {
  TerrainRng g = _rng("paint");
  Canvas t = _base({226, 224, 219}, 3, &g);
  for (int y : {0, 4, 8, 12}) t.add_rect(0, y, N - 1, y, -4);
  return _clip(t);
}

util::Image clock_face() {
  Canvas t = _base({214, 208, 192});
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const double r = std::hypot(x - 7.5, y - 7.5);
      if (r > 7.5)
        t.set(x, y, {52, 50, 48});
      else if (r >= 6.2)
        t.set(x, y, {60, 58, 54});
    }
  for (int k = 0; k < 12; ++k) {
    const double a = k * 30.0 * M_PI / 180.0;
    // Sine is subtracted because rows count downwards: k = 0 puts a mark at the right, column 13,
    // and k = 3 one at the top, row 2.
    const int row = static_cast<int>(std::nearbyint(7.5 - 5.6 * std::sin(a)));
    const int col = static_cast<int>(std::nearbyint(7.5 + 5.6 * std::cos(a)));
    t.set(col, row, {70, 66, 60});
  }
  // The casts cut rather than round, so this hand goes from (7, 7) to (11, 5); the shorter one
  // below ends at (5, 5).
  for (int i = 0; i <= 4; ++i)
    t.set(static_cast<int>(7.5 + 0.9 * i), static_cast<int>(7.5 - 0.45 * i), {40, 38, 36});
  for (int i = 0; i <= 3; ++i)
    t.set(static_cast<int>(7.5 - 0.55 * i), static_cast<int>(7.5 - 0.8 * i), {40, 38, 36});
  // Placed last, as both hands begin on this pixel.
  t.set(7, 7, {30, 28, 26});
  return _clip(t);
}

util::Image iron_grille() {
  Canvas t = _clear();
  t.border({44, 44, 50});
  for (int x : {4, 8, 12}) t.fill_rect(x, 1, x, 14, {44, 44, 50});
  t.fill_rect(1, 8, 14, 8, {38, 38, 44});
  // Highlights on the crossbar, halfway between the uprights at 4, 8 and 12.
  for (int x : {2, 6, 10, 14}) t.set(x, 8, {72, 70, 78});
  return _clip(t);
}

util::Image curtain_glass_blue() {
  return _clip(paint_curtain("curtain_glass_blue", {96, 138, 172}, {52, 62, 72}));
}
util::Image curtain_glass_dark() {
  return _clip(paint_curtain("curtain_glass_dark", {46, 54, 64}, {26, 30, 36}));
}
util::Image curtain_glass_green() {
  return _clip(paint_curtain("curtain_glass_green", {86, 132, 112}, {46, 58, 54}));
}
util::Image curtain_glass_bronze() {
  return _clip(paint_curtain("curtain_glass_bronze", {132, 100, 64}, {64, 50, 38}));
}

util::Image gold_leaf() {
  TerrainRng g = _rng("gold_leaf");
  Canvas t = _base({240, 198, 92});
  for (int sy = 0; sy < N; sy += 4)
    for (int sx = 0; sx < N; sx += 4) {
      const int tone = integer(g, -16, 19);
      // Rounds down for negative tones: -5 gives -3, where integer division would give -2. Blue
      // moves half as far as red and green, which keeps the shading golden.
      const int half = static_cast<int>(std::floor(tone / 2.0));
      for (int y = sy; y < sy + 4; ++y)
        for (int x = sx; x < sx + 4; ++x) t.add(x, y, tone, tone, half);
    }
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      // Counts the seams through a pixel, so a crossing is darkened twice, by 44.
      const int lines = (y % 4 == 0) + (x % 4 == 0);
      if (lines) t.add(x, y, -22 * lines);
    }
  _speckle(t, g, {{248, 216, 116}, {172, 132, 56}}, 10);
  return _clip(t);
}

util::Image pennant_red() { return _clip(paint_pennant({168, 46, 40}, {120, 30, 28})); }
util::Image pennant_gold() { return _clip(paint_pennant({198, 152, 46}, {146, 108, 30})); }
util::Image pennant_blue() { return _clip(paint_pennant({58, 84, 150}, {38, 58, 112})); }
util::Image pennant_green() { return _clip(paint_pennant({52, 112, 62}, {34, 80, 44})); }

util::Image keel() {
  TerrainRng g = _rng("keel");
  Canvas t = _base({50, 58, 72}, 5, &g);
  t.fill_rect(0, 0, N - 1, 0, {38, 44, 56});
  t.fill_rect(0, N - 1, N - 1, N - 1, {38, 44, 56});
  for (int y : {1, 14})
    for (int x : {1, 4, 7, 10, 13}) t.set(x, y, {86, 96, 112});
  const Rgb gold{208, 168, 76};
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const int d = (y - 4) * (y - 4) + (x - 8) * (x - 8);
      // Distance 0 is left out, so the ring around (8, 4) keeps a hole; with the shaft, crossbar
      // and upturned arms below it the figure is an anchor.
      if (d >= 1 && d <= 3) t.set(x, y, gold);
    }
  t.fill_rect(8, 5, 8, 11, gold);
  t.fill_rect(6, 7, 10, 7, gold);
  t.fill_rect(5, 11, 11, 11, gold);
  t.set(5, 10, gold);
  t.set(11, 10, gold);
  return _clip(t);
}

util::Image lantern() {
  Canvas t = _base({46, 44, 48});
  // This colour and the highlight below pass the test in emit_lamp_window while the bars and frame
  // fail it, so only the panes glow. New colours have to stay on the right side of that limit.
  t.fill_rect(2, 2, 13, 13, {250, 204, 118});
  t.fill_rect(7, 2, 8, 13, {60, 56, 58});
  t.fill_rect(2, 7, 13, 8, {60, 56, 58});
  t.fill_rect(3, 3, 5, 5, {255, 232, 168});
  return _clip(t);
}

util::Image window_glass() {
  Canvas t = _clear();
  t.border({186, 190, 196});
  return _clip(t);
}

util::Image lift_button() {
  TerrainRng g = _rng("lift_button");
  Canvas t = _base({132, 134, 140}, 4, &g);
  // Faint vertical lines every third column, like brushed metal.
  for (int x = 0; x < N; x += 3) t.add_rect(x, 0, x, N - 1, 6);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const double r = std::hypot(x - 7.5, y - 7.5);
      // The ring is the one colour here bright enough for emit_lamp_window; the plate and the
      // arrows stay dark.
      if (r >= 4.8 && r <= 6.4) t.set(x, y, {255, 198, 112});
    }
  const Rgb dark{40, 42, 46};
  // Three rows that widen form an up arrow; the three further down narrow into a down arrow.
  t.fill_rect(7, 4, 8, 4, dark);
  t.fill_rect(6, 5, 9, 5, dark);
  t.fill_rect(5, 6, 10, 6, dark);
  t.fill_rect(5, 9, 10, 9, dark);
  t.fill_rect(6, 10, 9, 10, dark);
  t.fill_rect(7, 11, 8, 11, dark);
  return _clip(t);
}

util::Image limestone() {
  TerrainRng g = _rng("limestone");
  Canvas t = _base({196, 188, 172}, 5, &g);
  _blotch(t, g, {184, 174, 156}, 4, 3);
  _blotch(t, g, {206, 198, 184}, 3, 2);
  return _clip(t);
}

util::Image wall_sconce() {
  Canvas t = _base({50, 46, 44});
  t.fill_rect(4, 3, 11, 11, {248, 196, 108});
  t.fill_rect(7, 3, 8, 11, {64, 58, 54});
  t.fill_rect(4, 7, 11, 8, {64, 58, 54});
  t.fill_rect(5, 4, 7, 6, {255, 230, 160});
  t.fill_rect(6, 12, 9, 13, {58, 54, 52});
  return _clip(t);
}

util::Image bookshelf() {
  TerrainRng g = _rng("bookshelf");
  Canvas t = _base({118, 88, 52}, 6, &g);
  static constexpr Rgb spines[8] = {{120, 48, 40}, {58, 74, 110}, {96, 92, 48},   {52, 82, 58},
                                    {110, 70, 34}, {86, 52, 86},  {140, 120, 92}, {70, 60, 46}};
  for (int top : {2, 9}) {
    const int floor_row = top + 4;
    // Fills the shelf opening with a dark back, which shows through wherever a gap or a short book
    // leaves it uncovered.
    t.fill_rect(1, top, 14, floor_row, {34, 26, 18});
    int x = 1;
    while (x < 15) {
      // About one step in ten leaves a column empty; a gap uses one draw, a book four.
      if (g.uniform() < 0.1) {
        ++x;
        continue;
      }
      const int w = integer(g, 1, 2);
      const int h = integer(g, 4, 5);
      const Rgb c = spines[integer(g, 0, 7)];
      // Clipped so that a two-pixel book starting at column 14 does not run over the case's side.
      for (int bx = x; bx < std::min(x + w, 15); ++bx) {
        for (int y = floor_row - h + 1; y <= floor_row; ++y) t.set(bx, y, c);
        // Lightens the top pixel of the spine. A height of 5 reaches the top of the opening, and 4
        // leaves one dark row above.
        t.set(bx, floor_row - h + 1,
              {std::min(c.r + 26, 255), std::min(c.g + 26, 255), std::min(c.b + 26, 255)});
      }
      x += w;
    }
  }
  return _clip(t);
}

util::Image bell() {
  TerrainRng g = _rng("bell");
  Canvas t = _base({198, 150, 74}, 5, &g);
  for (int x : {3, 4, 11, 12}) t.add_rect(x, 0, x, N - 1, 14);
  // Both sets of bands are added, so where they cross the change is 14 - 16 = -2.
  for (int y : {0, 5, 10, 15}) t.add_rect(0, y, N - 1, y, -16);
  _speckle(t, g, {{152, 110, 50}, {228, 188, 106}}, 8);
  return _clip(t);
}

util::Image tapestry_red() {
  return _clip(paint_tapestry("red", {126, 36, 30}, {156, 122, 52}, {172, 136, 58}));
}
util::Image tapestry_gold() {
  return _clip(paint_tapestry("gold", {164, 128, 52}, {104, 32, 26}, {120, 38, 30}));
}

util::Image sign_post() {
  TerrainRng g = _rng("sign_post");
  Canvas t = _base({52, 42, 30});
  t.fill_rect(7, 0, 8, N - 1, {96, 74, 46});
  t.fill_rect(7, 8, 7, N - 1, {84, 64, 40});
  for (int y = 1; y <= 7; ++y)
    for (int x = 0; x < N; ++x) {
      t.set(x, y, {148, 120, 74});
      t.add(x, y, integer(g, -6, 6));
    }
  for (int y : {2, 4, 6}) t.add_rect(0, y, N - 1, y, -8);
  t.fill_rect(0, 1, N - 1, 1, {108, 84, 50});
  t.fill_rect(0, 7, N - 1, 7, {100, 78, 46});
  t.fill_rect(0, 1, 0, 7, {104, 80, 48});
  t.fill_rect(N - 1, 1, N - 1, 7, {104, 80, 48});
  const Rgb carve{58, 40, 24};
  t.fill_rect(3, 4, 11, 4, carve);
  // Pairs are row, then column, hence the swapped indices in the loop; with the line on row 4 they
  // make an arrow pointing right, its tip at column 12.
  static constexpr int head[5][2] = {{3, 11}, {5, 11}, {2, 10}, {6, 10}, {4, 12}};
  for (const auto& p : head) t.set(p[1], p[0], carve);
  return _clip(t);
}

util::Image wall_plaque() {
  TerrainRng g = _rng("wall_plaque");
  Canvas t = _base({40, 36, 30});
  for (int y = 4; y <= 11; ++y)
    for (int x = 3; x <= 12; ++x) {
      t.set(x, y, {168, 128, 64});
      t.add(x, y, integer(g, -6, 6));
    }
  const Rgb edge{120, 88, 44};
  t.fill_rect(3, 4, 12, 4, edge);
  t.fill_rect(3, 11, 12, 11, edge);
  t.fill_rect(3, 4, 3, 11, edge);
  t.fill_rect(12, 4, 12, 11, edge);
  // Three dark bars stand in for lines of writing; the two light pixels below are pins in the
  // upper corners.
  for (int y : {6, 8, 10}) t.fill_rect(5, y, 10, y, {112, 82, 42});
  t.set(4, 5, {204, 164, 92});
  t.set(11, 5, {204, 164, 92});
  return _clip(t);
}

util::Image rope_barrier() {
  TerrainRng g = _rng("rope_barrier");
  Canvas t = _base({44, 38, 30});
  t.fill_rect(7, 0, 8, N - 1, {72, 56, 38});
  t.fill_rect(7, 0, 7, N - 1, {64, 50, 34});
  t.fill_rect(5, 5, 10, 6, {196, 158, 82});
  t.fill_rect(5, 6, 10, 6, {168, 132, 66});
  for (int y = 7; y <= 9; ++y)
    for (int x = 0; x < N; ++x) {
      t.set(x, y, {138, 114, 74});
      t.add(x, y, integer(g, -8, 8));
    }
  // The dark strand steps through rows 7, 8 and 9 and starts again every three columns, which
  // reads as a twist.
  for (int x = 0; x < N; ++x) t.set(x, 7 + x % 3, {112, 90, 56});
  return _clip(t);
}

util::Image net_mesh() {
  Canvas t = _clear();
  // Spaced by 4 from 1 to 13, so the next cord would be at 17, column 1 of the neighbouring tile,
  // and the net repeats evenly.
  static constexpr int cords[4] = {1, 5, 9, 13};
  for (int c : cords) {
    t.fill_rect(0, c, N - 1, c, {64, 60, 50});
    t.fill_rect(c, 0, c, N - 1, {64, 60, 50});
  }
  for (int y : cords)
    for (int x : cords) t.set(x, y, {82, 78, 66});
  return _clip(t);
}

util::Image hay_side() {
  TerrainRng g = _rng("hay_side");
  Canvas t = _base({138, 110, 52}, 7, &g);
  for (int y = 0; y < N; ++y) {
    // Each row is filled with its own run of straws 2 to 4 wide and gaps 1 to 3 wide; the random
    // start keeps rows from lining up.
    int x = integer(g, 0, 3);
    while (x < N) {
      const int w = integer(g, 2, 4);
      const Rgb c = g.uniform() < 0.5 ? Rgb{118, 92, 42} : Rgb{160, 132, 66};
      for (int sx = x; sx < std::min(x + w, N); ++sx) t.set(sx, y, c);
      x += w + integer(g, 1, 3);
    }
  }
  for (int x : {3, 4, 11, 12}) t.fill_rect(x, 0, x, N - 1, {100, 74, 38});
  // Darkens the left column of each binding, so this must follow the line above.
  for (int x : {3, 11}) t.fill_rect(x, 0, x, N - 1, {88, 64, 32});
  return _clip(t);
}

util::Image hay_top() {
  TerrainRng g = _rng("hay_top");
  Canvas t = _base({122, 96, 46}, 6, &g);
  _speckle(t, g, {{156, 128, 62}, {94, 72, 34}}, 44);
  _speckle(t, g, {{170, 142, 74}}, 10);
  return _clip(t);
}

util::Image door_wood_bottom() { return _clip(paint_door_wood("door_wood_bottom", true)); }
util::Image door_wood_top() { return _clip(paint_door_wood("door_wood_top", false)); }

util::Image door_shop_bottom() {
  TerrainRng g = _rng("door_shop_bottom");
  Canvas t = _base({64, 82, 66}, 4, &g);
  joinery_frame(t, {58, 76, 62}, {46, 60, 50}, false);
  t.fill_rect(2, 2, 13, 13, {52, 68, 56});
  t.fill_rect(2, 2, 13, 2, {40, 52, 44});
  t.fill_rect(2, 2, 2, 13, {40, 52, 44});
  t.fill_rect(3, 13, 13, 13, {78, 98, 80});
  door_handle(t);
  return _clip(t);
}

util::Image door_shop_top() {
  Canvas t = _base({58, 76, 62});
  joinery_frame(t, {58, 76, 62}, {46, 60, 50}, false);
  t.fill_rect(2, 2, 13, 13, {0, 0, 0}, 0);  // the glazing is see-through
  for (int i = 4; i <= 7; ++i) {
    // set() restores full alpha, so the two glints stay visible on the clear pane.
    t.set(15 - i, i, {238, 250, 253});
    t.set(12 - i, i + 5, {222, 240, 246});
  }
  return _clip(t);
}

// --- emission masks -------------------------------------------------------------------

util::Image black_like(const util::Image& art) {
  // Writes only alpha, so the black depends on a new Image starting out as zeros.
  util::Image out(art.width(), art.height(), 4);
  for (int y = 0; y < art.height(); ++y)
    for (int x = 0; x < art.width(); ++x) pixel(out, x, y)[3] = 255;
  return out;
}

void copy_pixel(util::Image& out, const util::Image& art, int x, int y) {
  for (int c = 0; c < 4; ++c) pixel(out, x, y)[c] = pixel(art, x, y)[c];
}

// Dims the colour and keeps alpha. The product is cut, not rounded: 255 at 0.3 gives 76.
util::Image scaled(const util::Image& art, double f) {
  util::Image out(art.width(), art.height(), 4);
  for (int y = 0; y < art.height(); ++y)
    for (int x = 0; x < art.width(); ++x) {
      for (int c = 0; c < 3; ++c)
        pixel(out, x, y)[c] =
            static_cast<std::uint8_t>(std::clamp(static_cast<int>(pixel(art, x, y)[c] * f), 0, 255));
      pixel(out, x, y)[3] = pixel(art, x, y)[3];
    }
  return out;
}

// Copies the pixels that `keep` accepts, by looking at their RGBA bytes, and leaves the rest
// black. Choosing by colour and not by position makes it work for art of any size.
template <class Keep>
util::Image picked(const util::Image& art, Keep keep) {
  util::Image out = black_like(art);
  for (int y = 0; y < art.height(); ++y)
    for (int x = 0; x < art.width(); ++x)
      if (keep(pixel(art, x, y))) copy_pixel(out, art, x, y);
  return out;
}

// Positions below are in the 16-pixel layout; art of another size is addressed in
// proportion, so a 32- or 128-pixel torch never reads outside its image.
int layout_px(int pos16, int size) { return pos16 * size / N; }

util::Image emit_banner(const util::Image& a) { return scaled(a, 0.3); }
util::Image emit_glowstone(const util::Image& a) { return scaled(a, 0.9); }
util::Image emit_lava(const util::Image& a) { return scaled(a, 0.85); }

util::Image emit_torch(const util::Image& a) {
  util::Image out = black_like(a);
  // The end bounds are exclusive. At 16 pixels this is rows 4 and 5, columns 6 to 9; at 32 it is
  // rows 8 to 11, columns 12 to 19.
  const int y0 = layout_px(4, a.height()), y1 = layout_px(6, a.height());
  const int x0 = layout_px(6, a.width()), x1 = layout_px(10, a.width());
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) copy_pixel(out, a, x, y);
  return out;
}

util::Image emit_beacon_glyph(const util::Image& a) {
  // The painted glyph's colours, such as {96, 220, 236}, pass both limits, while the border {44,
  // 132, 148} fails on blue and stays dark.
  return picked(a, [](const std::uint8_t* p) { return p[2] > 180 && p[1] > 120; });
}

util::Image emit_lamp_window(const util::Image& a) {
  return picked(a, [](const std::uint8_t* p) { return p[0] > 200 && p[1] > 150; });
}

// Takes only the size from the art: the inside gets one fixed colour, the same for all curtains,
// and the frame stays black.
util::Image emit_lit_curtain(const util::Image& a) {
  util::Image out = black_like(a);
  // At least one pixel is kept as frame even for art smaller than 16 pixels, where the proportion
  // would come out as 0.
  const int fx = std::max(1, layout_px(1, a.width())), fy = std::max(1, layout_px(1, a.height()));
  std::uint8_t lit[3];
  for (int c = 0; c < 3; ++c)
    lit[c] = static_cast<std::uint8_t>(
        std::min(255.0, std::nearbyint(CURTAIN_LIT_RGB[static_cast<std::size_t>(c)] * CURTAIN_LIT_FACTOR)));
  for (int y = fy; y < a.height() - fy; ++y)
    for (int x = fx; x < a.width() - fx; ++x)
      for (int c = 0; c < 3; ++c) pixel(out, x, y)[c] = lit[c];
  return out;
}

// Fills the whole picture with one colour; the art supplies only its size.
util::Image emit_lamp_glow(const util::Image& a) {
  util::Image out(a.width(), a.height(), 4);
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      std::uint8_t* p = pixel(out, x, y);
      p[0] = LAMP_GLOW_RGB[0];
      p[1] = LAMP_GLOW_RGB[1];
      p[2] = LAMP_GLOW_RGB[2];
      p[3] = 255;
    }
  return out;
}

}  // namespace

// Built on the first call and shared from then on. The transparent comparison allows a lookup by
// string_view or literal without making a std::string. The functions are only stored here; nothing
// is painted until one is called.
const std::map<std::string, Painter, std::less<>>& TILE_PAINTERS() {
  static const std::map<std::string, Painter, std::less<>> table{
      {"dirt", dirt},
      {"grass_top", grass_top},
      {"grass_side", grass_side},
      {"snowy_grass_side", snowy_grass_side},
      {"stone", stone},
      {"cobble", cobble},
      {"stone_bricks", stone_bricks},
      {"bricks", bricks},
      {"bedrock", bedrock},
      {"sand", sand},
      {"gravel", gravel},
      {"sandstone", sandstone},
      {"sandstone_top", sandstone_top},
      {"snow", snow},
      {"log_side", log_side},
      {"spruce_log_side", spruce_log_side},
      {"log_top", log_top},
      {"leaves", leaves},
      {"spruce_leaves", spruce_leaves},
      {"planks", planks},
      {"coal_ore", coal_ore},
      {"iron_ore", iron_ore},
      {"gold_ore", gold_ore},
      {"diamond_ore", diamond_ore},
      {"cactus_side", cactus_side},
      {"cactus_top", cactus_top},
      {"glass", glass},
      {"tall_grass", tall_grass},
      {"flower_red", flower_red},
      {"flower_yellow", flower_yellow},
      {"torch", torch},
      {"glowstone", glowstone},
      {"lava", lava},
      {"water", water},
      {"flora_white", flora_white},
      {"flora_glow", flora_white},  // same art; only its emission differs
      {"bush", bush},
      {"mushroom", mushroom},
      {"treat", treat},
      {"banner", banner},
      {"home_beacon", home_beacon},
      {"paint", paint},
      {"clock_face", clock_face},
      {"iron_grille", iron_grille},
      // A lit curtain shares its unlit twin's painter: same albedo, its own emission.
      {"curtain_glass_blue", curtain_glass_blue},
      {"curtain_glass_dark", curtain_glass_dark},
      {"curtain_glass_green", curtain_glass_green},
      {"curtain_glass_bronze", curtain_glass_bronze},
      {"curtain_glass_blue_lit", curtain_glass_blue},
      {"curtain_glass_dark_lit", curtain_glass_dark},
      {"curtain_glass_green_lit", curtain_glass_green},
      {"curtain_glass_bronze_lit", curtain_glass_bronze},
      {"gold_leaf", gold_leaf},
      {"pennant_red", pennant_red},
      {"pennant_gold", pennant_gold},
      {"pennant_blue", pennant_blue},
      {"pennant_green", pennant_green},
      {"keel", keel},
      {"lantern", lantern},
      {"window_glass", window_glass},
      {"lift_button", lift_button},
      {"limestone", limestone},
      {"wall_sconce", wall_sconce},
      {"bookshelf", bookshelf},
      {"bell", bell},
      {"tapestry_red", tapestry_red},
      {"tapestry_gold", tapestry_gold},
      {"sign_post", sign_post},
      {"wall_plaque", wall_plaque},
      {"rope_barrier", rope_barrier},
      {"net_mesh", net_mesh},
      {"hay_side", hay_side},
      {"hay_top", hay_top},
      {"door_wood_bottom", door_wood_bottom},
      {"door_wood_top", door_wood_top},
      {"door_shop_bottom", door_shop_bottom},
      {"door_shop_top", door_shop_top},
  };
  return table;
}

// Its names are a subset of the painters' names, and a tile missing here simply has no glow
// picture. Several tiles share a mask, so changing a colour limit affects all of them.
const std::map<std::string, EmissionMask, std::less<>>& EMISSION() {
  static const std::map<std::string, EmissionMask, std::less<>> table{
      {"banner", emit_banner},
      {"glowstone", emit_glowstone},
      {"lava", emit_lava},
      {"torch", emit_torch},
      {"home_beacon", emit_beacon_glyph},
      {"lantern", emit_lamp_window},
      {"wall_sconce", emit_lamp_window},
      {"lift_button", emit_lamp_window},
      {"curtain_glass_blue_lit", emit_lit_curtain},
      {"curtain_glass_dark_lit", emit_lit_curtain},
      {"curtain_glass_green_lit", emit_lit_curtain},
      {"curtain_glass_bronze_lit", emit_lit_curtain},
      {"flora_glow", emit_lamp_glow},
  };
  return table;
}

}  // namespace qorvale
