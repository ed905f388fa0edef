/*
 * Only the exact code "he" gets Hebrew; "he-IL" gets English.
 */
#include "shell/tray_texts.hpp"

namespace shell {

TrayTexts tray_texts(std::string_view language) {
  if (language == "he") return {"פתיחת הלאנצ'ר של Tervane", "יציאה", true};
  return {"Open Tervane Launcher", "Quit", false};
}

}  // namespace shell
