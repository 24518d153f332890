// The receiver's parts on made-up signals: VIS headers, sync pulse trains, the line fit and
// the colour of drawn pixels.
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "round_trip.hpp"
#include "sstv_modem/image.hpp"

namespace sstv_modem::testing {
namespace {

constexpr double kRate = 48000;
using Tones = std::vector<std::pair<double, double>>;  // (ms, Hz)

// Plays the tones one after another with a running phase, so a change of frequency makes no jump
// in the wave. The shift is added to every tone, as a mistuned receiver would hear it.
std::vector<float> synth(const Tones& tones, double shift = 0) {
  std::vector<float> x;
  double phase = 0, end = 0;
  for (auto [ms, hz] : tones) {
    // The end is a running total in fractions of a sample, so rounding does not add up. Two tones
    // of 0.01 ms are 0.48 samples each: the first gives one sample, the second ends at 0.96 and
    // gives none.
    end += ms * kRate / 1000;
    while (static_cast<double>(x.size()) < end) {
      phase += 2 * std::numbers::pi * (hz + shift) / kRate;
      x.push_back(static_cast<float>(0.7 * std::sin(phase)));
    }
  }
  return x;
}

// Builds 500 ms of 1500 Hz, the leader with its 10 ms break, a start bit, seven data bits, parity,
// a stop bit and a tail. The stop bit ends at 500 + 300 + 10 + 300 + 30 + 8 × 30 + 30 = 1410 ms,
// which the start test relies on. The leader's second half has its own frequency so that a test
// can make it unsteady.
Tones header(int code, double leader_second_half = 1900) {
  Tones t = {{500, 1500}, {300, 1900}, {10, 1200}, {150, 1900}, {150, leader_second_half}, {30, 1200}};
  int ones = 0;
  for (int b = 0; b < 7; ++b) {
    // The lowest bit goes first, and 1100 Hz means one. Code 8 has only bit 3 set, so the fourth
    // data tone is 1100 and the others are 1300.
    ones += (code >> b) & 1;
    t.emplace_back(30, (code >> b) & 1 ? 1100 : 1300);
  }
  // Parity brings the number of ones to an even count: code 8 has a single one, so its parity tone
  // is 1100 Hz.
  t.emplace_back(30, ones % 2 ? 1100 : 1300);
  t.emplace_back(30, 1200);
  t.emplace_back(400, 1500);
  return t;
}

// A decoder together with the record of what it reported. Members are built in the order they are
// declared, so heard has to stay above decoder, whose constructor is handed it.
struct Listening {
  Heard heard;
  SstvDecoder decoder;
  explicit Listening(const SstvMode* locked = nullptr) : decoder(kRate, *parse_modes(modes_text()), heard) {
    decoder.set_locked_mode(locked);
  }
  // Passes the samples on in blocks of 1000 with a shorter last one, so 2500 samples go in as
  // 1000, 1000 and 500. Tones and bits therefore straddle block borders, as they would with live
  // audio.
  void feed(const std::vector<float>& x) {
    for (std::size_t at = 0; at < x.size(); at += 1000)
      decoder.push(std::span<const float>(x).subspan(at, std::min<std::size_t>(1000, x.size() - at)));
  }
};

TEST(VisSearch, StartsThePictureOfTheHeadersCode) {
  struct Case {
    const char* what;
    int code;
    double shift;
    double leader_second_half;
    const char* locked;
    const char* expected;  // nullptr: no picture
  };
  // The cases sit on both sides of each limit: a shift of 200 Hz is followed and 300 Hz is not,
  // and a leader whose halves differ by 60 Hz is refused. A locked mode replaces the one the
  // header names, so code 44 starts PD90 instead of Martin M1, but it does not make an unknown
  // code acceptable.
  const Case cases[] = {
      {"Robot 36", 8, 0, 1900, nullptr, "Robot 36"},
      {"100 Hz high", 8, 100, 1900, nullptr, "Robot 36"},
      {"200 Hz low", 44, -200, 1900, nullptr, "Martin M1"},
      {"300 Hz high", 8, 300, 1900, nullptr, nullptr},
      {"unsteady leader", 8, 0, 1960, nullptr, nullptr},
      {"unknown code", 9, 0, 1900, nullptr, nullptr},
      {"locked", 44, 0, 1900, "PD90", "PD90"},
      {"locked, unknown code", 9, 0, 1900, "PD90", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The decoder gets a pointer to this copy, so it is declared before the decoder and outlives
    // it.
    auto locked = c.locked ? std::optional<SstvMode>(mode(c.locked)) : std::nullopt;
    Listening run(locked ? &*locked : nullptr);
    run.feed(synth(header(c.code, c.leader_second_half), c.shift));
    // Both are checked because a reception can exist without being announced, as the pulse train
    // tests show.
    if (!c.expected) {
      EXPECT_EQ(run.heard.started, 0);
      EXPECT_EQ(run.decoder.reception(), nullptr);
      continue;
    }
    ASSERT_EQ(run.heard.started, 1);
    const Reception* r = run.decoder.reception();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->mode->name, c.expected);
    EXPECT_TRUE(r->from_vis);
    EXPECT_NEAR(r->mistune_hz, c.shift, 3);
    // The picture starts where the stop bit ends (1410 ms in) plus the mode's lead-in; the
    // header's place is the centre of the run of matching positions, a few ms either way.
    double per_ms = run.decoder.per_ms();
    EXPECT_NEAR(r->intercept / per_ms, 1410 + r->mode->lead_in_ms, 12);
  }
}

// Each round sends the gap first and the sync after it, so pulses lie exactly one scan apart. Only
// the last gap takes off_ms, which moves the final pulse and leaves the others in place.
Tones pulses(const SstvMode& m, int count, double off_ms = 0) {
  Tones t = {{1000, 1500}};
  for (int k = 0; k < count; ++k) {
    double gap = m.scan_ms - m.sync_ms + (k == count - 1 ? off_ms : 0);
    t.emplace_back(gap, 1700);
    t.emplace_back(m.sync_ms, 1200);
  }
  t.emplace_back(100, 1500);
  return t;
}

TEST(PulseTrain, SixPulsesOneScanApartStartAPictureWithoutAnnouncingIt) {
  SstvMode m1 = mode("Martin M1");
  struct Case {
    const char* what;
    int count;
    double off_ms;
    bool starts;
  };
  const Case cases[] = {
      {"six", 6, 0, true},
      {"five", 5, 0, false},
      {"last 10 ms off", 6, 10, false},
      {"last 4 ms off, within 2 ms + 0.5 % of five scans", 6, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Listening run;
    run.feed(synth(pulses(m1, c.count, c.off_ms)));
    // This holds for the trains that do start a picture too: sync pulses alone open a reception
    // but leave the started count at 0, whereas a header raises it.
    EXPECT_EQ(run.heard.started, 0);
    const Reception* r = run.decoder.reception();
    ASSERT_EQ(r != nullptr, c.starts);
    if (r) {
      EXPECT_EQ(r->mode->name, "Martin M1");
      EXPECT_FALSE(r->from_vis);
      EXPECT_NEAR(r->mistune_hz, 0, 3);
    }
  }
}

TEST(PulseTrain, AnUnconfirmedPictureIsAbandonedSilently) {
  SstvMode m1 = mode("Martin M1");
  Listening run;
  auto x = synth(pulses(m1, 6));
  // Thirteen scans of steady 1700 Hz contain no sync pulse, so nothing confirms the picture that
  // the six pulses opened.
  auto quiet = synth({{13 * m1.scan_ms, 1700}});
  x.insert(x.end(), quiet.begin(), quiet.end());
  run.feed(x);
  EXPECT_EQ(run.decoder.reception(), nullptr);
  EXPECT_EQ(run.heard.started, 0);
  EXPECT_EQ(run.heard.decoded, 0);
  EXPECT_EQ(run.heard.finished_count, 0);
  // With the reception already dropped, interrupting has nothing to close and must not report a
  // finish afterwards.
  run.decoder.interrupt();
  EXPECT_EQ(run.heard.finished_count, 0);
}

TEST(Finish, EndsPicturesForTheirReasons) {
  SstvMode r36 = mode("Robot 36");
  auto picture = test_picture(r36.width, r36.height);
  // Thirty percent of a 240-line picture is 72 lines, the count the lost picture is checked
  // against below.
  auto part = sound(r36, picture, {.rate = kRate, .keep = 0.3, .lead_s = 1});
  auto whole = sound(r36, picture, {.rate = kRate, .lead_s = 0.5});

  // A new header during the silence after a cut ends the old picture as lost.
  Listening run;
  std::vector<float> x = part;
  x.insert(x.end(), whole.begin(), whole.end());
  run.feed(x);
  // Closes whatever is still open before the finishes are counted. Two entries mean that each
  // picture was reported once.
  run.decoder.interrupt();
  ASSERT_EQ(run.heard.finished.size(), 2u);
  const Reception& lost = run.heard.finished[0];
  EXPECT_EQ(*lost.finish, Finish::signal_lost);
  EXPECT_NEAR(static_cast<double>(lost.lines_done), 0.3 * 240, 3);
  EXPECT_GT(lost.after_ms, 1000);  // the silence and the new header were already in
  const Reception& next = run.heard.finished[1];
  EXPECT_EQ(*next.finish, Finish::complete);
  EXPECT_EQ(next.lines_done, 240u);
  EXPECT_LT(mean_error(next.pixels, picture, 320, 240), 6);
  EXPECT_GE(next.after_ms, 0);
  EXPECT_LT(next.after_ms, 500);

  // Listening stops mid-picture.
  Listening stopped;
  // Leaves out the last second (kRate samples), so feeding stops while the reception is still open
  // and the interruption is what ends it.
  stopped.feed(std::vector<float>(part.begin(), part.end() - static_cast<std::ptrdiff_t>(kRate)));
  ASSERT_NE(stopped.decoder.reception(), nullptr);
  // The count is copied now because reception() is null once the decoder has been interrupted.
  std::size_t lines = stopped.decoder.reception()->lines_done;
  stopped.decoder.interrupt();
  ASSERT_EQ(stopped.heard.finished.size(), 1u);
  const Reception& cut = stopped.heard.finished[0];
  EXPECT_EQ(*cut.finish, Finish::interrupted);
  EXPECT_EQ(cut.after_ms, 0);
  EXPECT_LE(cut.lines_done, lines);
  // Closing may take back up to two lines. The 2 is added on the left because the counts are
  // unsigned, and lines - 2 would wrap round for a count below 2.
  EXPECT_GE(cut.lines_done + 2, lines);
  EXPECT_EQ(stopped.decoder.reception(), nullptr);
  EXPECT_EQ(stopped.heard.started, 1);
}

// Makes a reception whose first scans have the given sync times, without running a decoder. NaN
// marks a scan with no sync found. There must be no more times than the mode has scans, or the
// copy would run past the end of sync_times.
Reception with_syncs(const std::vector<double>& times, double nominal) {
  Reception r;
  r.mode = std::make_shared<const SstvMode>(mode("Martin M1"));
  r.nominal = r.slope = nominal;
  r.sync_times.assign(static_cast<std::size_t>(r.mode->scans()), std::numeric_limits<double>::quiet_NaN());
  std::copy(times.begin(), times.end(), r.sync_times.begin());
  r.next_scan = static_cast<std::int64_t>(times.size());
  return r;
}

TEST(LineFit, FollowsSmallSlantsAndRefusesLargeOnes) {
  const double per_ms = 12, nominal = 5000;
  // Sync times that start at 300 and lie nominal × ratio apart. A ratio of 1.0002 puts them 5001
  // samples apart instead of 5000, which is a slant of 200 ppm.
  auto scans = [&](double ratio, std::size_t n) {
    std::vector<double> t;
    for (std::size_t i = 0; i < n; ++i) t.push_back(300 + static_cast<double>(i) * nominal * ratio);
    return t;
  };
  const double offset = mode("Martin M1").sync_offset_ms * per_ms;  // 0: the sync opens the scan
  struct Case {
    const char* what;
    std::vector<double> times;
    double slant_ppm;
  };
  std::vector<double> outlier = scans(1.0002, 10);
  // Puts one sync 4 ms, or 48 samples, late. Taken into the fit, it would pull the slope away from
  // 200 ppm.
  outlier[6] += 4 * per_ms;
  // Only scans 2 and 5 have a sync here. Both lie on the 200 ppm line, yet a slant of 0 is
  // expected, because two points so close together are too little to go by.
  std::vector<double> gaps(10, std::numeric_limits<double>::quiet_NaN());
  gaps[2] = 300 + 2 * nominal * 1.0002;
  gaps[5] = 300 + 5 * nominal * 1.0002;
  const Case cases[] = {
      {"200 ppm", scans(1.0002, 10), 200},
      {"0.6 % is refused", scans(1.006, 10), 0},
      {"spread over four scans only", scans(1.0002, 4), 0},
      {"an outlier is left out", outlier, 200},
      {"two syncs three scans apart", gaps, 0},
  };
  for (const Case& c : cases) {
    Reception r = with_syncs(c.times, nominal);
    fit(r, per_ms);
    EXPECT_NEAR(r.slant_ppm, c.slant_ppm, 0.5) << c.what;
    // The line still passes through the good syncs.
    std::size_t good = c.times.size() > 2 && !std::isnan(c.times[2]) ? 2 : 5;
    // Where the slant was refused the line cannot follow the syncs, which in the 0.6 % case drift
    // 30 samples a scan (5000 × 0.006), so 200 samples are allowed. An accepted fit has to pass
    // within half a sample.
    EXPECT_NEAR(r.intercept + offset + static_cast<double>(good) * r.slope, c.times[good], c.slant_ppm == 0 && good == 2 ? 200 : 0.5)
        << c.what;
  }
  Reception none = with_syncs({}, nominal);
  none.intercept = 77;
  // With no syncs there is nothing to fit, and the intercept set beforehand has to survive.
  fit(none, per_ms);
  EXPECT_EQ(none.intercept, 77);
}

TEST(Drawing, TurnsRowValuesIntoColours) {
  std::vector<std::uint32_t> pixels(4, 0);
  Row grey(std::vector<float>(2, 127.5f));
  yuv_line(pixels, 2, 1, grey, std::nullopt, std::nullopt);
  EXPECT_EQ(pixels[2], 0xFF828282u);  // 129.8 rounds to 130
  EXPECT_EQ(pixels[0], 0u);
  // Chroma without a luma row draws nothing.
  yuv_line(pixels, 2, 0, std::nullopt, grey, grey);
  EXPECT_EQ(pixels[0], 0u);
  struct Case {
    float y, u, v;
    std::uint32_t pixel;
  };
  // The third case shows that clamping comes after the conversion. With the usual studio-range
  // factors, blue is 1.164 × (400 - 16) - 2.017 × (128 + 40), about 108 or hex 6C; cutting the
  // inputs to 0..255 first would give about 20. A luma of NaN draws black.
  const Case cases[] = {
      {16, 128, 128, 0xFF000000u},
      {235, 128, 128, 0xFFFFFFFFu},
      {400, -40, 400, 0xFFFFFF6Cu},  // red and green clamped
      {std::nanf(""), 128, 128, 0xFF000000u},
  };
  for (const Case& c : cases) {
    yuv_line(pixels, 2, 0, Row(std::vector<float>(2, c.y)), Row(std::vector<float>(2, c.u)), Row(std::vector<float>(2, c.v)));
    EXPECT_EQ(pixels[0], c.pixel) << c.y;
  }
}

TEST(Drawing, SteadyToneDrawsMidGreyInBothColourModels) {
  struct Case {
    const char* mode;
    std::uint32_t pixel;
  };
  // 1900 Hz is 127.5: grey 128 in RGB; in YUV the chroma rows read 127.5 too, a hair off grey.
  const Case cases[] = {{"Martin M1", 0xFF808080u}, {"PD50", 0xFF818281u}};
  for (const Case& c : cases) {
    SstvMode m = mode(c.mode);
    Signal signal;
    // Two scans of signal at 12 samples per ms, so drawing scan 0 has samples to spare at its end.
    signal.append(std::vector<FmOutput>(static_cast<std::size_t>(m.scan_ms * 12 * 2), FmOutput{1900, 0, 0}));
    Reception r = with_syncs({}, m.scan_ms * 12);
    r.mode = std::make_shared<const SstvMode>(m);
    // render works on a reception whose pixels and channel rows already have their full size, so
    // both are set up here by hand.
    r.pixels.assign(static_cast<std::size_t>(m.width * m.height), 0xFF000000u);
    for (auto& channel : r.rows) channel.resize(static_cast<std::size_t>(m.height));
    std::vector<float> scratch;
    render(signal, scratch, r, 0, 12);
    EXPECT_EQ(r.pixels[5], c.pixel) << c.mode;
    // The last pixel of the first scan. With 320 pixels a line and two lines a scan that is pixel
    // 639, so the second line of a shared scan is checked as well.
    EXPECT_EQ(r.pixels[static_cast<std::size_t>(m.width * m.lines_per_scan - 1)], c.pixel) << c.mode;
  }
}

}  // namespace
}  // namespace sstv_modem::testing
