#pragma once
// The tray menu's two items in the saved language.
#include <string>
#include <string_view>

namespace shell {

struct TrayTexts {
  std::string show;  // item "show"
  std::string quit;  // item "quit"
  bool right_to_left = false;  // the menu reads from the right, as its language does
};

// Hebrew only for the language "he" exactly; English for anything else.
TrayTexts tray_texts(std::string_view language);

}  // namespace shell
