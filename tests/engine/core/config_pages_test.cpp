/*
 * Checks lookup of text variables across named pages, where a later page wins and removing it
 * uncovers the earlier value.
 */
#include "engine/core/config_pages.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfigPages, later_page_overrides_earlier_for_same_variable) {
  engine::ConfigPages pages;
  pages.load_page("a", "sync-video #t\nwin-size 1600 900");
  pages.load_page("b", "sync-video 0");
  EXPECT_EQ(pages.get("sync-video"), "0");
  EXPECT_FALSE(pages.get_bool("sync-video", true));
  EXPECT_EQ(pages.get_words("win-size"), (std::vector<std::string>{"1600", "900"}));
  ASSERT_TRUE(pages.remove_page("b"));
  EXPECT_TRUE(pages.get_bool("sync-video", false));
}

TEST(ConfigPages, valueless_and_unreadable_values_give_empty_text_or_the_fallback) {
  engine::ConfigPages pages;
  pages.load_page("p", "icon-filename\nmultisamples four\ngl-version 3 2");
  EXPECT_EQ(pages.get("icon-filename"), "");
  EXPECT_EQ(pages.get_int("multisamples", 4), 4);
  // The whole text "3 2" does not read as one integer, so the fallback 0 comes back, not the
  // leading 3.
  EXPECT_EQ(pages.get_int("gl-version", 0), 0);
  EXPECT_FALSE(pages.get("absent").has_value());
  EXPECT_EQ(pages.get_double("absent", 2.5), 2.5);
}

}  // namespace
