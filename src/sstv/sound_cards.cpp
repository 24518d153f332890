/*
 * Tells whether two devices share a sound card by comparing card texts cut from their ids, or from
 * their names when an id carries none.
 */
#include "sstv/sound_cards.hpp"

#include <algorithm>
#include <cctype>

#include "common/lower_case.hpp"
#include "common/utf8.hpp"

namespace sstv {
namespace {

// Works because the trimmed view points into `text`: for "  Card " it starts at 2 and is 4 long,
// so the first 6 characters stay.
std::string_view trim_end(std::string_view text) {
  const auto trimmed = common::trim_white_space(text);
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

}  // namespace

std::optional<std::string> card_of_id(std::string_view id) {
  const auto at = id.find("CARD=");
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = id.substr(at + 5);
  rest = common::trim_white_space(rest.substr(0, rest.find(',')));
  if (rest.empty()) return std::nullopt;
  return common::lower_case(rest);
}

std::optional<std::string> card_of_name(std::string_view name) {
  for (;;) {
    name = common::trim_white_space(name);
    if (name.empty() || name.back() != ')') return std::nullopt;
    // Scans back from the last bracket, counting depth, so nested brackets stay together: "USB (A
    // (B)) (2)" first drops "(2)", then gives "a (b)".
    std::size_t depth = 0, open = std::string_view::npos;
    for (std::size_t i = name.size(); i-- > 0;) {
      if (name[i] == ')') ++depth;
      else if (name[i] == '(' && --depth == 0) {
        open = i;
        break;
      }
    }
    if (open == std::string_view::npos) return std::nullopt;
    const auto inside = name.substr(open + 1, name.size() - open - 2);
    // Must come before the digit test, which an empty group would pass.
    if (inside.empty()) return std::string();
    if (!std::all_of(inside.begin(), inside.end(), [](unsigned char c) { return std::isdigit(c); }))
      return common::lower_case(common::trim_white_space(inside));
    name = trim_end(name.substr(0, open));
  }
}

bool same_card(const modem::audio::DeviceEntry& a, const modem::audio::DeviceEntry& b) {
  // Two empty ids prove nothing, so they do not count as equal.
  if (!a.id.empty() && a.id == b.id) return true;
  const auto id_a = card_of_id(a.id), id_b = card_of_id(b.id);
  if (id_a && id_b) return *id_a == *id_b;
  const auto name_a = card_of_name(a.name), name_b = card_of_name(b.name);
  return name_a && name_b && *name_a == *name_b;
}

}  // namespace sstv
