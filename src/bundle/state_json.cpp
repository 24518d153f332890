/*
 * Translates a BundleState to the compact JSON text of the record and back. The write side builds
 * ordered_json values, whose keys stay in the order they were inserted, so the order of statements
 * here is the order in the file. The read side hands parts of the parsed document to small parsers
 * that each answer a value or an error text, and the public functions at the end join both sides.
 * A change to a key must be made on both sides, or a written record will no longer read back.
 */
#include "bundle/state.hpp"

#include <fmt/format.h>

#include "common/record_json.hpp"

namespace bundle {
namespace {

namespace rj = common::record_json;
using nlohmann::json;
using nlohmann::ordered_json;

// Fills an object the caller has already made instead of returning a new one, so waiting_json can
// put "kind" in front of the same keys.
void put_record_keys(ordered_json& out, const Record& r) {
  out["id"] = r.id;
  out["fingerprint"] = r.fingerprint;
  out["built"] = r.built;
  out["signature"] = r.signature;
  out["size"] = r.size;
  // Both arms are wrapped in ordered_json because the conditional needs one common type; absent
  // notes thus become an explicit null, not a missing key.
  out["notes"] = r.notes ? ordered_json(*r.notes) : ordered_json(nullptr);
  out["feed"] = r.feed;
  out["confirmed"] = r.confirmed;
  out["tries"] = r.tries;
}

ordered_json record_json(const std::optional<Record>& r) {
  if (!r) return nullptr;
  ordered_json out = ordered_json::object();
  put_record_keys(out, *r);
  return out;
}

// The record's keys lie flat beside "kind", as in {"kind":"bundle","id":...}, not in a nested
// object. A return to the built-in bundle is just {"kind":"builtIn"}, which keeps it distinct from
// null, where nothing waits.
ordered_json waiting_json(const std::optional<Waiting>& waiting) {
  if (!waiting) return nullptr;
  ordered_json out = ordered_json::object();
  if (const Record* r = std::get_if<Record>(&*waiting)) {
    out["kind"] = "bundle";
    put_record_keys(out, *r);
  } else {
    out["kind"] = "builtIn";
  }
  return out;
}


// Looks up only the keys it knows, so the same function serves `current`, `previous` and a waiting
// object that also carries "kind".
std::expected<Record, std::string> parse_record(const json& value, std::string_view what) {
  if (auto object = rj::expect_object(value, what); !object) return std::unexpected(object.error());
  Record r;
  std::optional<std::string> error;
  rj::take(rj::required<std::string>(value, "id"), r.id, error);
  rj::take(rj::required<std::string>(value, "fingerprint"), r.fingerprint, error);
  rj::take(rj::required<std::uint64_t>(value, "built"), r.built, error);
  rj::take(rj::required<std::string>(value, "signature"), r.signature, error);
  rj::take(rj::required<std::uint64_t>(value, "size"), r.size, error);
  rj::take(rj::optional<std::string>(value, "notes"), r.notes, error);
  rj::take(rj::defaulted<std::string>(value, "feed", ""), r.feed, error);
  rj::take(rj::defaulted<bool>(value, "confirmed", false), r.confirmed, error);
  rj::take(rj::defaulted<std::uint32_t>(value, "tries", 0), r.tries, error);
  // One check covers all the fields above; until here `r` may be only partly filled and must not
  // leave the function.
  if (error) return std::unexpected(*error);
  return r;
}

// Null counts as absent because record_json writes an empty place as null; without that, a record
// written with no previous bundle could not be read again.
std::expected<std::optional<Record>, std::string> parse_optional_record(const json& state, std::string_view key) {
  auto it = state.find(key);
  if (it == state.end() || it->is_null()) return std::optional<Record>();
  auto r = parse_record(*it, "struct Record");
  if (!r) return std::unexpected(r.error());
  return std::optional<Record>(*std::move(r));
}

// "kind" is decided before any record key is read, so a "builtIn" object needs no id or
// fingerprint. An unknown kind is an error, not an empty place.
std::expected<std::optional<Waiting>, std::string> parse_waiting(const json& state) {
  auto it = state.find("waiting");
  if (it == state.end() || it->is_null()) return std::optional<Waiting>();
  if (auto object = rj::expect_object(*it, "enum Waiting"); !object) return std::unexpected(object.error());
  auto kind = rj::required<std::string>(*it, "kind");
  if (!kind) return std::unexpected(kind.error());
  if (*kind == "builtIn") return std::optional<Waiting>(BuiltIn{});
  if (*kind != "bundle") return std::unexpected(fmt::format("unknown variant `{}`, expected `bundle` or `builtIn`", *kind));
  auto r = parse_record(*it, "struct Record");
  if (!r) return std::unexpected(r.error());
  return std::optional<Waiting>(*std::move(r));
}

// Only a missing key gives the empty list: null is not an array and is refused, unlike for the
// other three places. The list's length is not limited here; abandon() trims it when it adds an
// id.
std::expected<std::vector<std::string>, std::string> parse_failed(const json& state) {
  auto it = state.find("failed");
  if (it == state.end()) return std::vector<std::string>();
  if (!it->is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a sequence for field `failed`", rj::describe(*it)));
  }
  std::vector<std::string> ids;
  for (const auto& item : *it) {
    auto id = rj::as<std::string>(item, "failed");
    if (!id) return std::unexpected(id.error());
    ids.push_back(*std::move(id));
  }
  return ids;
}

}  // namespace

// The pointer leads into `state` itself, so it is valid only while that object lives and its
// `waiting` is not changed.
const Record* waiting_bundle(const BundleState& state) {
  return state.waiting ? std::get_if<Record>(&*state.waiting) : nullptr;
}

std::string to_state_json(const BundleState& state) {
  ordered_json out = ordered_json::object();
  out["current"] = record_json(state.current);
  out["previous"] = record_json(state.previous);
  out["waiting"] = waiting_json(state.waiting);
  out["failed"] = state.failed;
  return rj::dump(out);
}

std::expected<BundleState, std::string> parse_state(std::string_view text) {
  auto json = rj::parse(text);
  if (!json) return std::unexpected(json.error());
  if (auto object = rj::expect_object(*json, "struct BundleState"); !object) return std::unexpected(object.error());
  BundleState state;
  std::optional<std::string> error;
  rj::take(parse_optional_record(*json, "current"), state.current, error);
  rj::take(parse_optional_record(*json, "previous"), state.previous, error);
  rj::take(parse_waiting(*json), state.waiting, error);
  rj::take(parse_failed(*json), state.failed, error);
  if (error) return std::unexpected(*error);
  return state;
}

}  // namespace bundle
