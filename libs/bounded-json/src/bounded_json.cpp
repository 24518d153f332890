#include "bounded_json/bounded_json.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace bounded_json {

namespace {

using nlohmann::json;

// Builds the value as the parser reads it, as the library's own builder does, and stops the
// parser at the first array or object past the bound.
class Builder final : public nlohmann::json_sax<json> {
 public:
  Builder(json& root, const Options& options) : root_(root), options_(options) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(std::move(value)); }
  bool binary(binary_t& value) override { return put(json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    json& object = *open_.back();
    if (options_.unique_keys && !duplicate && object.contains(name)) duplicate = name;
    slot_ = &object[std::move(name)];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    not_json = error.what();
    return false;
  }

  bool too_deep = false;
  std::optional<std::string> not_json;
  std::optional<std::string> duplicate;

 private:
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

  bool put(json value) {
    place(std::move(value));
    return true;
  }

  bool open(json container) {
    if (open_.size() >= options_.max_depth) {
      too_deep = true;
      return false;
    }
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
};

}  // namespace

std::string too_deep(std::size_t max_depth) { return fmt::format("nested deeper than {} levels", max_depth); }

std::expected<json, Fault> parse(std::string_view text, const Options& options) {
  json value;
  Builder builder(value, options);
  const bool read = json::sax_parse(text.begin(), text.end(), &builder);
  if (builder.too_deep) return std::unexpected(Fault{Fault::Kind::TooDeep, too_deep(options.max_depth)});
  if (!read) return std::unexpected(Fault{Fault::Kind::NotJson, builder.not_json.value_or("not JSON")});
  if (builder.duplicate) return std::unexpected(Fault{Fault::Kind::DuplicateKey, fmt::format("duplicate field `{}`", *builder.duplicate)});
  return value;
}

}  // namespace bounded_json
