/*
 * Checks how command arguments are parsed from JSON and read by type, including the exact error
 * texts a page receives.
 */
#include "shell/command_args.hpp"

#include <gtest/gtest.h>

TEST(CommandArgs, OnlyAnObjectIsAnArgumentList) {
  // The last case holds a valid object, but the text after it makes the whole input invalid.
  for (std::string_view bad : {"[]", "null", "5", "{", "{\"a\":1} x"}) EXPECT_FALSE(shell::CommandArgs::parse("c", bad)) << bad;
  EXPECT_TRUE(shell::CommandArgs::parse("c", " {} "));
}

TEST(CommandArgs, TypedReads) {
  auto a = shell::CommandArgs::parse(
      "cmd", R"({"t":"x","f":true,"n":null,"l":["d2026df2-2a6c-4bd0-aa4f-bc9530684cf3","D2026DF22A6C4BD0AA4FBC9530684CF3"],
                 "r":{"k":[1,2]},"ra":[1,"a"]})");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a->text("t"), "x");
  EXPECT_EQ(*a->flag("f"), true);
  EXPECT_EQ(*a->optional_text("n"), std::nullopt);
  EXPECT_EQ(*a->optional_text("absent"), std::nullopt);
  // The first star unwraps the result, the second the optional value.
  EXPECT_EQ(**a->optional_text("t"), "x");
  auto list = a->uuid_list("l");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // Hyphens and letter case do not matter: both spellings give the same id.
  EXPECT_EQ((*list)[0], (*list)[1]);
  EXPECT_EQ(a->record("r", "Config")->json, R"({"k":[1,2]})");
  // The array form of a record goes to its reader too.
  EXPECT_EQ(a->record("ra", "Config")->json, R"([1,"a"])");
  // Null counts as absent for an optional text but is a type error for a required flag.
  EXPECT_EQ(a->flag("n").error().message, "invalid args `n` for command `cmd`: invalid type: null, expected a boolean");
  EXPECT_EQ(a->text("r").error().message, "invalid args `r` for command `cmd`: invalid type: map, expected a string");
}
