/*
 * Delivers a call's answer through a Channel that all copies of a Reply share. The atomic flag is
 * claimed before the sink runs, so when resolve and reject race on two threads, one delivers and
 * the other returns.
 */
#include "shell/invoke.hpp"

#include <atomic>

namespace shell {

struct Reply::Channel {
  std::atomic<bool> done{false};
  Sink sink;
};

Reply::Reply(Sink sink) : channel_(std::make_shared<Channel>()) { channel_->sink = std::move(sink); }

void Reply::resolve(const nlohmann::json& value) const {
  // Invalid UTF-8 is replaced, where a plain dump() would throw.
  resolve_json_text(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Reply::resolve_json_text(std::string json_text) const {
  if (!channel_ || channel_->done.exchange(true)) return;
  channel_->sink(true, std::move(json_text));
}

void Reply::reject(std::string_view message) const {
  if (!channel_ || channel_->done.exchange(true)) return;
  channel_->sink(false, nlohmann::json(std::string(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Reply::answered() const { return channel_ && channel_->done.load(); }

}  // namespace shell
