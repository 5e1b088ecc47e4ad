/*
 * Pins down how console lines become progress snapshots, and how a whole log is reduced to one. A
 * table feeds single lines to parse_pregen_progress_line and compares every listed field, absent
 * ones included. The summary test then passes several lines to summarize_pregen_log, which picks
 * among the snapshots that such lines give. Values here include odd but accepted input, so a
 * stricter or looser parser fails even if ordinary lines still work.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "pregen/pregen_fake.hpp"

namespace strandel {
namespace {

using Pair = std::pair<std::int32_t, std::int32_t>;

// What one line gives: nullopt for no snapshot, else the fields a case checks.
struct Expect {
  std::string status;
  // A field left out of a row stays nullopt, and the test then demands that the parser left it
  // empty too. A row therefore also says what must not be set.
  std::optional<std::uint64_t> done, total, regions_done, regions_total;
  std::optional<int> percent;
  std::optional<double> cps;
  std::optional<std::uint64_t> eta;
  std::optional<Pair> chunk, region;
};

// The marker is matched exactly and may follow white space but no other text, so a line with a
// time in front gives nothing. The status must come next, in any letter case, and be a known word.
// The ideographic space and the no-break space separate words as well. A broken or impossible
// chunks or regions value, such as 150/100, discards the whole line, while a bad percent, eta,
// cps, chunk or region costs just that field.
TEST(PregenProgress, LinesGiveSnapshots) {
  struct Case {
    std::string line;
    std::optional<Expect> expect;
  };
  // For a repeated key the last value counts, even a bad one: percent=7 percent=x leaves no
  // percent. Hours are multiplied without an overflow check: 5124095576030432 times 3600 is 3584
  // above 2 to the 64th, and 16 seconds more give 3600. A single number of 2 to the 64th does not
  // fit and is dropped. The explicit length 33 keeps the text behind the null byte, and the split
  // literal stops the c of chunks from being read as part of the hex escape.
  const Case cases[] = {
      {"[ORVEN-PREGEN]", std::nullopt},
      {"[ORVEN-PREGEN]   \t", std::nullopt},
      {"[orven-pregen] running", std::nullopt},
      {"12:00:01 [ORVEN-PREGEN] running", std::nullopt},
      {"plain server line", std::nullopt},
      {"[ORVEN-PREGEN]Running", Expect{.status = "running"}},
      {"   [ORVEN-PREGEN] RUNNING   ", Expect{.status = "running"}},
      {"[ORVEN-PREGEN] RUNNING\xC3\x9C", std::nullopt},
      {std::string("[ORVEN-PREGEN] hacked\0 chunks=1/2", 33), std::nullopt},
      {"[ORVEN-PREGEN] is running", std::nullopt},
      {"[ORVEN-PREGEN] starting", Expect{.status = "starting"}},
      {"[ORVEN-PREGEN] Cancelled chunks=0/0", Expect{.status = "cancelled", .done = 0, .total = 0}},
      {"[ORVEN-PREGEN] failed regions=2/2", Expect{.status = "failed", .regions_done = 2, .regions_total = 2}},
      {"[ORVEN-PREGEN] running chunks=150/100", std::nullopt},
      {"[ORVEN-PREGEN] running chunks=1/100 regions=5/2", std::nullopt},
      {"[ORVEN-PREGEN] done chunks=100/100 regions=2/2", Expect{.status = "done", .done = 100, .total = 100,
                                                               .regions_done = 2, .regions_total = 2}},
      {"[ORVEN-PREGEN]\xE3\x80\x80paused\xC2\xA0" "chunks=1/2", Expect{.status = "paused", .done = 1, .total = 2}},
      {"[ORVEN-PREGEN] running chunks=10/100 regions=1/4",
       Expect{.status = "running", .done = 10, .total = 100, .regions_done = 1, .regions_total = 4}},
      {"[ORVEN-PREGEN] running chunks=10/", std::nullopt},
      {"[ORVEN-PREGEN] running chunks=ten/100", std::nullopt},
      {"[ORVEN-PREGEN] running chunks=1/2 regions=1/2 regions=x", std::nullopt},
      {"[ORVEN-PREGEN] running chunk=-3,7 region=0,-1", Expect{.status = "running", .chunk = Pair{-3, 7}, .region = Pair{0, -1}}},
      {"[ORVEN-PREGEN] running chunk=-3,7 chunk=3", Expect{.status = "running"}},
      {"[ORVEN-PREGEN] running percent=100", Expect{.status = "running", .percent = 100}},
      {"[ORVEN-PREGEN] running percent=+50", Expect{.status = "running", .percent = 50}},
      {"[ORVEN-PREGEN] running percent=101", Expect{.status = "running"}},
      {"[ORVEN-PREGEN] running percent=256", Expect{.status = "running"}},
      {"[ORVEN-PREGEN] running percent=-1", Expect{.status = "running"}},
      {"[ORVEN-PREGEN] running percent=50.5", Expect{.status = "running"}},
      {"[ORVEN-PREGEN] running percent=", Expect{.status = "running"}},
      {"[ORVEN-PREGEN] running percent=7 percent=x", Expect{.status = "running"}},
      {"[ORVEN-PREGEN] running eta=90", Expect{.status = "running", .eta = 90}},
      {"[ORVEN-PREGEN] running eta=1:30", Expect{.status = "running", .eta = 90}},
      {"[ORVEN-PREGEN] running eta=0:1:30", Expect{.status = "running", .eta = 90}},
      {"[ORVEN-PREGEN] running eta=+1:+0:+0", Expect{.status = "running", .eta = 3600}},
      {"[ORVEN-PREGEN] running eta=5124095576030432:0:16", Expect{.status = "running", .eta = 3600}},
      {"[ORVEN-PREGEN] running eta=UNKNOWN", Expect{.status = "running"}},
      {"[ORVEN-PREGEN] running eta=1::2", Expect{.status = "running"}},
      {"[ORVEN-PREGEN] running eta=1:2:3:4", Expect{.status = "running"}},
      {"[ORVEN-PREGEN] running eta=18446744073709551616", Expect{.status = "running"}},
      {"[ORVEN-PREGEN] running cps=12.5", Expect{.status = "running", .cps = 12.5}},
      {"[ORVEN-PREGEN] running cps=+.5e1", Expect{.status = "running", .cps = 5.0}},
      {"[ORVEN-PREGEN] running cps=-3.", Expect{.status = "running", .cps = -3.0}},
      {"[ORVEN-PREGEN] running cps=-Infinity", Expect{.status = "running", .cps = -INFINITY}},
      {"[ORVEN-PREGEN] running cps=1e400", Expect{.status = "running", .cps = INFINITY}},
      {"[ORVEN-PREGEN] running cps=1e-400", Expect{.status = "running", .cps = 0.0}},
      {"[ORVEN-PREGEN] running cps=0x10", Expect{.status = "running"}},
      {"[ORVEN-PREGEN] running cps=12,5", Expect{.status = "running"}},
      {"[ORVEN-PREGEN] running cps=nan(1)", Expect{.status = "running"}},
      {"[ORVEN-PREGEN] running cps=infinit", Expect{.status = "running"}},
      {"[ORVEN-PREGEN] running cps=++1", Expect{.status = "running"}},
      {"[ORVEN-PREGEN] running cps=1e", Expect{.status = "running"}},
      {"[ORVEN-PREGEN] running note CPS=3 speed=4 chunks=1/2 chunks=3/4", Expect{.status = "running", .done = 3, .total = 4}},
      {"[ORVEN-PREGEN] chunks=1/2", std::nullopt},
      {"[ORVEN-PREGEN] done chunks=7/7 regions=2/2 percent=100 cps=0 eta=0 chunk=1,2 region=0,0",
       Expect{.status = "done", .done = 7, .total = 7, .regions_done = 2, .regions_total = 2, .percent = 100,
              .cps = 0.0, .eta = 0, .chunk = Pair{1, 2}, .region = Pair{0, 0}}},
  };
  for (const auto& c : cases) {
    // Names the failing input, since the assertions below are shared by all rows.
    SCOPED_TRACE(c.line);
    auto s = parse_pregen_progress_line(c.line);
    ASSERT_EQ(s.has_value(), c.expect.has_value());
    if (!s) continue;
    const Expect& e = *c.expect;
    EXPECT_EQ(s->status, e.status);
    // The message is the line as it came, with outer spaces and capitals kept, although the status
    // is trimmed and lowered.
    EXPECT_EQ(s->last_message, c.line);
    EXPECT_EQ(s->completed_chunks, e.done);
    EXPECT_EQ(s->total_chunks, e.total);
    EXPECT_EQ(s->completed_regions, e.regions_done);
    EXPECT_EQ(s->total_regions, e.regions_total);
    // Widened to int for the comparison. The rows with 101 and 256 guard the range: squeezed into
    // eight bits, 256 would turn into 0 and look valid.
    EXPECT_EQ(s->percent ? std::optional<int>(*s->percent) : std::nullopt, e.percent);
    // Exact comparison works here, as 12.5, 5 and -3 have exact binary forms and equal infinities
    // compare equal.
    EXPECT_EQ(s->chunks_per_second, e.cps);
    EXPECT_EQ(s->eta_seconds, e.eta);
    EXPECT_EQ(s->current_chunk, e.chunk);
    EXPECT_EQ(s->current_region, e.region);
  }
  // NaN is not equal to itself, so it cannot be a table row and needs isnan.
  auto nan = parse_pregen_progress_line("[ORVEN-PREGEN] running cps=NaN");
  ASSERT_TRUE(nan && nan->chunks_per_second);
  EXPECT_TRUE(std::isnan(*nan->chunks_per_second));
}

// Two lines parse, the first and "paused". The three marked lines after them fail on a malformed
// count, on 150 of 100 and on an unknown status, and must not displace the earlier result.
TEST(PregenProgress, SummaryIsTheLastParsedLineWhole) {
  const std::vector<std::string> lines = {
      "[ORVEN-PREGEN] running chunks=5/10 cps=2",
      "[Server thread/INFO]: Done",
      "[ORVEN-PREGEN] paused",
      "[ORVEN-PREGEN] running chunks=bad/1",
      "[ORVEN-PREGEN] done chunks=150/100",
      "[ORVEN-PREGEN] hacked",
  };
  auto summary = summarize_pregen_log(lines);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->status, "paused");
  // Nothing is carried over from the first line: its 5/10 and cps=2 are gone because the paused
  // line has neither.
  EXPECT_EQ(summary->completed_chunks, std::nullopt);
  EXPECT_EQ(summary->chunks_per_second, std::nullopt);
  EXPECT_EQ(summary->last_message, "[ORVEN-PREGEN] paused");
  // An empty log and one without a usable line both give no summary rather than a blank one.
  EXPECT_FALSE(summarize_pregen_log(std::vector<std::string>{}).has_value());
  EXPECT_FALSE(summarize_pregen_log(std::vector<std::string>{"a", "[ORVEN-PREGEN]"}).has_value());
}

}  // namespace
}  // namespace strandel
