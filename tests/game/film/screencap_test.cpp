#include "game/film/screencap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qorvale {
namespace {

TEST(Sanitize, cleans_names_into_safe_stems) {
  struct Case {
    const char* name;
    const char* stem;
  };
  const Case cases[] = {
      {"  My Shot.PNG ", "My_Shot"},
      {"a<>b", "a_b"},
      {"..hello..", "hello"},
      {"CON", "_CON"},
      {"lpt9", "_lpt9"},
      {"nul", "_nul"},
      {"com0", "com0"},
      {"con.txt", "con.txt"},
      {"", ""},
      {"   ", ""},
      {"__hidden__", "hidden"},
      {"a:b|c?d*e\"f/g\\h", "a_b_c_d_e_f_g_h"},
      {"tab\there", "tab_here"},
      {"two   blanks", "two_blanks"},
      {"a \t b", "a___b"},  // the tab is a control character, replaced before the blanks
      {"shot.png.png", "shot.png"},
      {"caf\xc3\xa9 au lait", "caf\xc3\xa9_au_lait"},
      {"\xff"
       "bad",
       "\xef\xbf\xbd"
       "bad"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize(c.name, "caps"), c.stem) << "'" << c.name << "'";
}

TEST(Sanitize, the_stem_leaves_room_in_the_whole_path) {
  const std::string long_name(300, 'x');
  struct Case {
    std::size_t dir_length;
    std::size_t stem_length;
  };
  // The stem gets min(255, 259 - dir - 1) - 9 characters, never fewer than none.
  const Case cases[] = {{4, 245}, {200, 49}, {249, 0}, {300, 0}};
  for (const Case& c : cases) {
    const std::filesystem::path dir(std::string(c.dir_length, 'd'));
    EXPECT_EQ(sanitize(long_name, dir).size(), c.stem_length) << "directory of " << c.dir_length;
  }
}

}  // namespace
}  // namespace qorvale
