#include "regions/name.hpp"

#include <gtest/gtest.h>

namespace {

TEST(RegionName, TurnsNamesIntoIdsOrRefusesThem) {
  struct Case {
    const char* name;
    const char* id;  // nullptr: refused with `error`
    const char* error = "";
  };
  const Case cases[] = {
      // Trimmed (any Unicode white space), the ending dropped in any letter case.
      {" Alps.PMTiles ", "Alps"},
      {"\u3000\tAlps\n", "Alps"},
      {"alps.pmtiles", "alps"},
      {"Alps.pmtiles.pmtiles", "Alps.pmtiles"},
      // One '_' per character that is not kept, however many bytes it has.
      {"K\u00f6ln Bonn", "K_ln_Bonn"},
      {"\u00cele-de-France.pmtiles", "_le-de-France"},
      {"\U0001F5FA map", "__map"},
      {"a+b=c?", "a_b_c_"},
      // The last eight bytes begin inside the two-byte o-umlaut: no ending, nothing dropped.
      {"K\u00f6ln-Bonn", "K_ln-Bonn"},
      // Dots stay; an id of dots alone is not usable.
      {"a.b", "a.b"},
      {".hidden", ".hidden"},
      {".", nullptr, "'.' is not a usable region name"},
      {".pmtiles", nullptr, "'.pmtiles' is not a usable region name"},
      {"   ", nullptr, "'   ' is not a usable region name"},
      {"", nullptr, "'' is not a usable region name"},
      {"...", nullptr, "region name must not contain '..': ..."},
      {" a..b ", nullptr, "region name must not contain '..':  a..b "},
      // Slashes of both kinds, quoted as received.
      {"a/b", nullptr, "region name must not contain a path separator: a/b"},
      {"a\\b", nullptr, "region name must not contain a path separator: a\\b"},
      {" ../etc/passwd", nullptr, "region name must not contain a path separator:  ../etc/passwd"},
  };
  for (const auto& c : cases) {
    auto result = regions::region_name(c.name);
    if (c.id) {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(result->id, c.id) << c.name;
      EXPECT_EQ(result->file_name, std::string(c.id) + ".pmtiles") << c.name;
    } else {
      ASSERT_FALSE(result) << c.name << " gave " << result->id;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
  }
}

}  // namespace
