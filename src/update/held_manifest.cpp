/*
 * Converts the held record to JSON text and back. Both directions take the moment names from
 * moment_name, so what to_held_json writes is what parse_held accepts. Parsing hands out a record
 * only when the fields it reads are sound; otherwise the caller gets an error text.
 */
#include "update/held_manifest.hpp"

#include <fmt/format.h>

#include "common/record_json.hpp"

namespace update {
namespace {

namespace rj = common::record_json;


// Compares with the names moment_name gives, case included: "quit" matches, "Quit" is an error. A
// new moment has to be added to this list and to the error text as well, or a record holding it
// could be written but not read.
std::expected<Moment, std::string> parse_moment(const nlohmann::json& value) {
  auto name = rj::as<std::string>(value, "by");
  if (!name) return std::unexpected(name.error());
  for (Moment m : {Moment::Start, Moment::Restart, Moment::Quit}) {
    if (*name == moment_name(m)) return m;
  }
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of `start`, `restart`, `quit`", *name));
}

std::expected<std::optional<HandOver>, std::string> parse_hand_over(const nlohmann::json& record) {
  auto it = record.find("handedOver");
  // A missing key and null both mean not handed over. That is a success with an empty optional,
  // unlike an object lacking "at" or "by", which fails the whole record.
  if (it == record.end() || it->is_null()) return std::optional<HandOver>();
  if (auto object = rj::expect_object(*it, "struct HandOver"); !object) return std::unexpected(object.error());
  auto at = rj::required<std::uint64_t>(*it, "at");
  if (!at) return std::unexpected(at.error());
  auto by = it->find("by");
  if (by == it->end()) return std::unexpected(std::string("missing field `by`"));
  auto moment = parse_moment(*by);
  if (!moment) return std::unexpected(moment.error());
  return std::optional<HandOver>(HandOver{*at, *moment});
}

}  // namespace

std::string_view moment_name(Moment moment) {
  switch (moment) {
    case Moment::Start:
      return "start";
    case Moment::Restart:
      return "restart";
    case Moment::Quit:
      return "quit";
  }
  // Reached only by a value outside the enumerators.
  return "start";
}

// Absent optionals are written as null, so the keys are the same in each record. A hand-over by
// Quit at 5000 becomes "handedOver":{"at":5000,"by":"quit"}.
std::string to_held_json(const HeldManifest& m) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = m.version;
  out["signature"] = m.signature;
  out["size"] = m.size;
  out["heldAt"] = m.held_at;
  out["feed"] = m.feed ? nlohmann::ordered_json(*m.feed) : nlohmann::ordered_json(nullptr);
  if (m.handed_over) {
    nlohmann::ordered_json hand_over = nlohmann::ordered_json::object();
    hand_over["at"] = m.handed_over->at;
    hand_over["by"] = std::string(moment_name(m.handed_over->by));
    out["handedOver"] = hand_over;
  } else {
    out["handedOver"] = nullptr;
  }
  return rj::dump(out);
}

std::expected<HeldManifest, std::string> parse_held(std::string_view text) {
  auto json = rj::parse(text);
  if (!json) return std::unexpected(json.error());
  if (auto object = rj::expect_object(*json, "struct HeldManifest"); !object) return std::unexpected(object.error());
  HeldManifest m;
  // Shared by the calls below; the half-filled record is dropped if one of them sets it.
  std::optional<std::string> error;
  rj::take(rj::required<std::string>(*json, "version"), m.version, error);
  rj::take(rj::required<std::string>(*json, "signature"), m.signature, error);
  rj::take(rj::required<std::uint64_t>(*json, "size"), m.size, error);
  rj::take(rj::required<std::uint64_t>(*json, "heldAt"), m.held_at, error);
  rj::take(rj::optional<std::string>(*json, "feed"), m.feed, error);
  rj::take(parse_hand_over(*json), m.handed_over, error);
  if (error) return std::unexpected(*error);
  return m;
}

}  // namespace update
