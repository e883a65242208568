#pragma once
// The species records the body plans and the coat painter read: size and build, the parts
// that name an animal (horns, antlers, manes, humps, tusks, ears, tails), and its coat.

#include <optional>
#include <vector>

#include "tools/animalgen/animalgen.h"

namespace animalgen {

enum class Plan { Quadruped, Bird, Ape, Penguin, Reptile, Seal };

// Quadruped builds: how deep the trunk is, how thick the legs and neck are.
enum class Build { Heavy, Slender, Small, Cat };
enum class Ears { None, Pointed, Round, Long, Floppy, Wide };
enum class Tail { None, Tuft, Bushy, Long, Hair, Short, Curl };
enum class Horns { None, Cow, Bull, Goat, Ram, Bison, Rhino, Antlers, Palmate, Ossicones, Spikes };
enum class Mane { None, Lion, Crest, Wool, Shag };

// How the base colour is marked. Each has its own painter in coat.cpp.
enum class Pattern {
  Plain,
  Patches,     // large irregular patches of the mark colour
  Stripes,     // upright bands over the trunk, neck and head, rings round the legs
  Giraffe,     // mark-coloured cells parted by body-coloured lines
  Panda,       // dark legs, shoulder band, ears and eye patches on white
  Raccoon,     // dark mask across the eyes, ringed tail
  Saddle,      // darker back, light legs, muzzle and belly
  Tabby,       // thin soft stripes, ringed tail
  Fawn,        // white spots along the back
  Dorsal,      // a dark line along the back and across the shoulders
  Socks,       // dark lower legs, white tail tip and chest
  Wool,        // curly light and dark speckle
  Silverback,  // grey saddle on a dark back
  Scutes,      // rows of dark plates along the back
  Spotted,     // small dark spots
  Penguin,     // dark back and head, white front
  Mallard,     // green head, white collar, chestnut breast
  Pigeon,      // iridescent neck, dark wing bars and tail band
};

struct Coat {
  Colour body;    // the trunk, neck and head
  Colour belly;   // underside, throat and chest
  Colour muzzle;  // snout, bill or face
  Colour feet;    // hooves, paws, feet
  Pattern pattern = Pattern::Plain;
  Colour mark{};                               // the pattern's marks
  std::optional<Colour> hair = std::nullopt;   // manes, tail tufts and hair; else a darker body
  std::optional<Colour> extra = std::nullopt;  // a pattern's second mark (a tail tip, a breast, a collar)
  Colour horn{0.86f, 0.82f, 0.72f};
  Colour nose{0.1f, 0.08f, 0.08f};
  Colour eye{0.06f, 0.05f, 0.05f};
  float scale = 1.0f;  // of the pattern's features
};

struct Species {
  const char* key;
  Plan plan;
  const char* folder;
  float length, height;  // metres, nose to tail and feet to back (head for upright plans)
  Coat coat;
  bool swims = false, flies = false;
  Build build = Build::Heavy;
  float neck = 0.0f;       // neck length as a share of the height
  float neck_rise = 0.5f;  // radians above the horizontal
  float leg = 0.0f;        // leg length as a share of the height; 0 takes the build's
  float head = 1.0f;       // head size against the build's
  float snout = 0.6f;      // snout length as a share of the head
  float head_dip = 0.3f;   // radians the head points below the horizontal
  Ears ears = Ears::Pointed;
  Tail tail = Tail::Tuft;
  Horns horns = Horns::None;
  Mane mane = Mane::None;
  bool hump = false, trunk = false, tusks = false, comb = false;
};

constexpr Colour rgb(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f}; }

// Every species, one model each; then the second looks.
const std::vector<Species>& species_list();
struct SecondLook {
  const char* key;
  Coat coat;
};
const std::vector<SecondLook>& second_looks();

// Joints, parts, spots, lines and clips of a species, by its plan.
void build_body(Model& m, const Species& s);
// Lays every face out on the texture and paints it from the species' coat.
void paint_coat(Model& m, const Species& s);

}  // namespace animalgen
