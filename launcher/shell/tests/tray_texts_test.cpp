/*
 * Checks that the tray's texts and direction turn Hebrew for exactly "he", and stay English for
 * another case, a region suffix, an empty text or a leading space.
 */
#include "shell/tray_texts.hpp"

#include <gtest/gtest.h>

TEST(TrayTexts, HebrewOnlyForHe) {
  EXPECT_EQ(shell::tray_texts("he").show, "פתיחת הלאנצ'ר של Tervane");
  EXPECT_EQ(shell::tray_texts("he").quit, "יציאה");
  EXPECT_TRUE(shell::tray_texts("he").right_to_left);
  for (std::string_view other : {"en", "HE", "he-IL", "", " he"}) {
    EXPECT_EQ(shell::tray_texts(other).show, "Open Tervane Launcher") << other;
    EXPECT_EQ(shell::tray_texts(other).quit, "Quit") << other;
    EXPECT_FALSE(shell::tray_texts(other).right_to_left) << other;
  }
}
