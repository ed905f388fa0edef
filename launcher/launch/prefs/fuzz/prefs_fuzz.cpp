// libFuzzer harness for the preferences file reader. Checks, besides "no crash": reading stops
// inside the input; one item read never moves past the end; what reads writes back to bytes that
// read to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launch/player_prefs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t before = pos;
    auto item = launch::read_pref_item(bytes, pos);
    if (!item) break;
    if (pos <= before || pos > bytes.size()) std::abort();
  }

  std::size_t end = 0;
  auto prefs = launch::parse_player_prefs(bytes, &end);
  if (!prefs) return 0;
  if (end < 16 || end > bytes.size()) std::abort();

  launch::PlayerPrefs unlimited = *prefs;
  unlimited.max_file_size = UINT32_MAX;
  auto encoded = launch::encode_player_prefs(unlimited);
  if (!encoded) std::abort();
  std::size_t again_end = 0;
  auto again = launch::parse_player_prefs(*encoded, &again_end);
  if (!again || again->entries != prefs->entries || again->header_word_1 != prefs->header_word_1 ||
      again->header_word_2 != prefs->header_word_2 || again_end != encoded->size())
    std::abort();
  return 0;
}
