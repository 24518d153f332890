// A KISS stream the page cuts into pieces and fires at a modem without awaiting goes on the
// air exactly as sent: the deframer sees the pieces in call order, so no frame is made of
// pieces of two, and the bursts go out in order. Through the dispatcher, on the fake sound
// card, with our receiver listening to what was played.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../libs/afsk-modem/on_air.hpp"
#include "afsk_modem/kiss.hpp"
#include "afsk_modem/tnc2.hpp"
#include "afsk_modem/tnc2_parse.hpp"
#include "core/configuration.hpp"
#include "modem_fixture.hpp"
#include "write_order.hpp"

namespace modem::test {
namespace {

class WriteOrder : public ModemTest {
 protected:
  WriteOrder() { app->manage(registry()); }

  std::unique_ptr<shell::App> app = shell::App::headless(core::build_configuration());
  std::vector<shell::Reply> replies;
};

TEST_F(WriteOrder, KissPiecesFiredUnawaitedGoOnTheAirAsSent) {
  auto started = test_support::answer_of(*app, "modem_start", R"({"options": {}})", replies);
  ASSERT_TRUE(started.ok) << started.json;
  const auto id = nlohmann::json::parse(started.json)["id"].get<std::uint32_t>();

  // A run of FENDs that only makes the first piece slow to decode, then short bursts sent at
  // once (TXDELAY 100 ms, P 255), then the frames.
  std::vector<std::uint8_t> stream(1 << 20, afsk_modem::kiss::kFend);
  for (std::uint8_t b : {0xC0, 0x01, 10, 0xC0, 0xC0, 0x02, 0xFF, 0xC0}) stream.push_back(b);
  std::vector<std::string> sent;
  for (int i = 1; i <= 6; ++i) {
    sent.push_back(fmt::format("N0CALL-{}>APRS:>frame {} of the stream", i, i));
    auto kiss = afsk_modem::kiss::data_frame(afsk_modem::tnc2::parse(sent.back()).value());
    stream.insert(stream.end(), kiss.begin(), kiss.end());
  }
  // Pieces of 5 bytes, the first one holding the FENDs and the parameters as well.
  const std::size_t first = (1 << 20) + 8 + 5;
  std::vector<std::string> pieces{std::string(stream.begin(), stream.begin() + first)};
  for (std::size_t at = first; at < stream.size(); at += 5) {
    pieces.emplace_back(stream.begin() + at, stream.begin() + std::min(at + 5, stream.size()));
  }
  test_support::send_unawaited(*app, pieces, "modem_write", [&](const std::string& data) {
    return fmt::format(R"({{"id": {}, "data": "{}"}})", id, data);
  }, replies);

  std::vector<std::string> heard;
  for (const auto& frame : afsk_modem::test::receive(sound->played(), 48000, afsk_modem::kVhf1200)) {
    heard.push_back(afsk_modem::tnc2::format(frame.bytes).value_or("(not AX.25)"));
  }
  EXPECT_EQ(heard, sent);
}

}  // namespace
}  // namespace modem::test
