#include "bounded_json/bounded_json.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace bounded_json {

namespace {

using nlohmann::json;

// What each piece of a value takes as the library builds it, past the characters of its strings
// and keys: the object, its allocation's header and rounding, measured with mallinfo2 over a
// million pieces of each kind.
//
// A value in an array: its 16 bytes in the array's storage, which doubles as it grows, the old
// storage held while the values move over.
constexpr std::size_t kInArray = 48;
constexpr std::size_t kMember = 96;  // a node of an object's map: its links, key and value
constexpr std::size_t kObject = 64;  // an object's map
constexpr std::size_t kArray = 32;   // an array's vector
constexpr std::size_t kString = 48;  // a string value's own object
// A string or key longer than kInPlace bytes has a buffer of its own: kBuffer for its header,
// terminator and rounding, and the room it grew into (it doubles as it grows) while it is
// smaller than kMapped. The host's allocator maps larger blocks apart, and room they never use
// takes no memory.
constexpr std::size_t kInPlace = 15;
constexpr std::size_t kBuffer = 32;
constexpr std::size_t kMapped = 1u << 20;

// Pieces are handed to Options::take at least this large, so counting costs little per value.
constexpr std::size_t kTakeStep = 64 * 1024;

// A token a message quotes is shown up to this many bytes: the reader quotes the whole token,
// which may be most of the text (a number of a million digits, a string of megabytes).
constexpr std::size_t kShownToken = 64;

// The reader's message with the token it quotes ('…') cut to kShownToken bytes, on a character's
// boundary, and "…" after it.
std::string shortened(std::string_view message) {
  const auto open = message.find('\'');
  const auto close = message.rfind('\'');
  if (open == std::string_view::npos || close <= open + 1 + kShownToken) return std::string(message);
  std::size_t end = open + 1 + kShownToken;
  while (end > open + 1 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
  return fmt::format("{}…{}", message.substr(0, end), message.substr(close));
}

// Builds the value as the parser reads it, as the library's own builder does, and stops the
// parser at the first array or object past the depth bound, or at the first piece past the
// memory bound, before building it.
class Builder final : public nlohmann::json_sax<json> {
 public:
  Builder(json& root, const Options& options) : root_(root), options_(options) {}

  bool null() override { return put(nullptr, 0); }
  bool boolean(bool value) override { return put(value, 0); }
  bool number_integer(number_integer_t value) override { return put(value, 0); }
  bool number_unsigned(number_unsigned_t value) override { return put(value, 0); }
  bool number_float(number_float_t value, const string_t&) override { return put(value, 0); }
  bool string(string_t& value) override {
    const std::size_t cost = kString + text_cost(value);
    return put(std::move(value), cost);
  }
  bool binary(binary_t& value) override {
    const std::size_t cost = value.size();
    return put(json::binary(std::move(value)), cost);
  }
  bool start_object(std::size_t) override { return open(json::object(), kObject); }
  bool start_array(std::size_t) override { return open(json::array(), kArray); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (!count(kMember + text_cost(name))) return false;
    json& object = *open_.back();
    if (options_.unique_keys && !duplicate && object.contains(name)) duplicate = name;
    slot_ = &object[std::move(name)];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    not_json = shortened(error.what());
    return false;
  }

  // Hands the rest of what was counted to Options::take, once the text has been read.
  bool settle() { return flush(); }

  bool too_deep = false;
  bool too_large = false;
  bool no_room = false;
  std::optional<std::string> not_json;
  std::optional<std::string> duplicate;

 private:
  static std::size_t text_cost(const string_t& text) {
    if (text.size() <= kInPlace) return 0;
    return kBuffer + (text.capacity() < kMapped ? text.capacity() - text.size() : 0);
  }

  // What the next value takes where it goes, besides itself: a member's share is counted with
  // its key.
  std::size_t place_cost() const { return open_.empty() || open_.back()->is_array() ? kInArray : 0; }

  bool count(std::size_t n) {
    built_ += n;
    if (!options_.take && built_ > options_.max_built) {
      too_large = true;
      return false;
    }
    pending_ += n;
    return pending_ < kTakeStep || flush();
  }

  bool flush() {
    if (!options_.take || pending_ == 0) return true;
    if (!options_.take(std::exchange(pending_, 0))) {
      no_room = true;
      return false;
    }
    return true;
  }

  json* place(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool put(json value, std::size_t cost) {
    if (!count(place_cost() + cost)) return false;
    place(std::move(value));
    return true;
  }

  bool open(json container, std::size_t cost) {
    if (open_.size() >= options_.max_depth) {
      too_deep = true;
      return false;
    }
    if (!count(place_cost() + cost)) return false;
    // The container stays where it was placed while it is open: nothing else joins its parent.
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  json& root_;
  const Options& options_;
  std::vector<json*> open_;
  json* slot_ = nullptr;
  std::size_t built_ = 0;    // counted so far
  std::size_t pending_ = 0;  // counted and not yet handed to Options::take
};

}  // namespace

std::string too_deep(std::size_t max_depth) { return fmt::format("nested deeper than {} levels", max_depth); }

std::string too_large(std::size_t max_built) { return fmt::format("larger than {} bytes once read", max_built); }

std::string cause(const Fault& fault) {
  std::string_view text = fault.text;
  if (fault.kind == Fault::Kind::NotJson && text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

std::expected<json, Fault> parse(std::string_view text, const Options& options) {
  json value;
  Builder builder(value, options);
  const bool read = json::sax_parse(text.begin(), text.end(), &builder) && builder.settle();
  if (builder.too_deep) return std::unexpected(Fault{Fault::Kind::TooDeep, too_deep(options.max_depth)});
  if (builder.too_large) return std::unexpected(Fault{Fault::Kind::TooLarge, too_large(options.max_built)});
  if (builder.no_room) return std::unexpected(Fault{Fault::Kind::NoRoom, "no room to read it"});
  if (!read) return std::unexpected(Fault{Fault::Kind::NotJson, builder.not_json.value_or("not JSON")});
  if (builder.duplicate) return std::unexpected(Fault{Fault::Kind::DuplicateKey, fmt::format("duplicate field `{}`", *builder.duplicate)});
  return value;
}

}  // namespace bounded_json
