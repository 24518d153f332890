#pragma once
// One command from a page: its name, its arguments as the page sent them, where it came from
// (told by the engine, never by the page) and the channel for its one answer.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// Exactly one answer or rejection reaches the page; later ones are ignored. Copies share
// the channel. Usable from any thread.
class Reply {
 public:
  // `sink(ok, json_text)` delivers the answer; it runs once, on the thread that answers.
  using Sink = std::function<void(bool ok, std::string json_text)>;

  Reply() = default;
  explicit Reply(Sink sink);

  void resolve(const nlohmann::json& value) const;
  void resolve_json_text(std::string json_text) const;
  // The rejection value is the text itself.
  void reject(std::string_view message) const;
  bool answered() const;

 private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

struct Invoke {
  std::string name;
  // The body of the request: JSON text of the arguments object, or raw bytes when the page
  // sent bytes (then `raw` is set).
  std::string body;
  bool raw = false;
  std::string label;   // label of the sending window
  std::string origin;  // origin of the sending page, e.g. "pellucor://localhost"
  Reply reply;
  // Counts what reading the arguments builds beyond their text, before it is built, in the
  // call's share of the calls' budget (where their bytes count): false when the budget has no
  // room for it, and the call is refused with arguments_over_budget. None counts nothing.
  std::function<bool(std::size_t)> hold_built;
};

}  // namespace shell
