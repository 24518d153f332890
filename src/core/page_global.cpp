/*
 * Turns the start-up facts, the running bundle and the stored pairs into one JSON object, and
 * wraps that text in the JavaScript assignment that hands it to the page. A separate helper words
 * the journal note for a store too large to be carried whole.
 */
#include "core/page_global.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/identity.hpp"

namespace core {

std::string build_page_global(const PageGlobalInputs& inputs, const bundle::RunningBundle& bundle,
                              const std::map<std::string, std::string>& pairs) {
  // nlohmann::json keeps object keys in byte order, which is the order the page expects.
  nlohmann::json state = nlohmann::json::object();
  for (const auto& [key, value] : pairs) state[key] = value;
  nlohmann::json global = {
      {"os", inputs.os},
      {"version", std::string(kVersion)},
      {"state", std::move(state)},
      {"launchedAtLogin", inputs.launched_at_login},
      {"keyStore", inputs.key_store},
      {"fingerprint", std::string(kHostFingerprint)},
      {"sstv", true},
      {"sstvSpeaker", true},
      {"cw", true},
      {"bundle", {{"id", bundle.id.value_or("")}, {"built", bundle.built}, {"builtIn", bundle.built_in}}},
  };
  // Indent -1 keeps the text on one line, and false leaves non-ASCII characters unescaped. The
  // replace handler turns invalid UTF-8 in a stored value into U+FFFD; the default handler would
  // throw, so one bad pair would cost the page the whole global.
  return global.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string left_out_note(const kv::Carried& carried, std::uint64_t size, std::uint64_t most) {
  return fmt::format(
      "the key-value store holds {} bytes, more than its ceiling of {}: the page global leaves out {} of its pairs "
      "({} bytes), which kv_all still answers and kv_delete removes",
      size, most, carried.left_out, carried.left_out_bytes);
}

std::string page_global_script(const std::string& json) { return "window.__PELLUCOR_DESKTOP__ = " + json + ";"; }

}  // namespace core
