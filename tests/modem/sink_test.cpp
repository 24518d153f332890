// What a modem's sink sends the page: each event's payload, keys in the order the page reads them.

#include <gtest/gtest.h>

#include "event_log.hpp"
#include "modem/sink.hpp"

namespace modem {
namespace {

TEST(ModemSink, PayloadsKeepTheirKeyOrder) {
  test_support::EventLog log;
  Sink sink = Sink::events(log.sink());
  sink.data(3, {0xC0, 0x00, 0x82, 0xA0, 0xC0});
  sink.note("modem stopped: the sound input failed");
  sink.closed(3, "the sound input failed");
  sink.closed(4, std::nullopt);

  struct Case {
    std::string event;
    std::string payload;
  };
  const Case cases[] = {
      {"modem-data", R"({"id":3,"data":"wACCoMA="})"},
      {"modem-note", R"({"text":"modem stopped: the sound input failed"})"},
      {"modem-closed", R"({"id":3,"error":"the sound input failed"})"},
      {"modem-closed", R"({"id":4,"error":null})"},
  };
  auto sent = log.all();
  ASSERT_EQ(sent.size(), std::size(cases));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].name, cases[i].event) << i;
    EXPECT_EQ(sent[i].payload.dump(), cases[i].payload) << i;
  }
}

}  // namespace
}  // namespace modem
