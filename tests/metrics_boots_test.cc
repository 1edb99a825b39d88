// SPDX-License-Identifier: MIT
// The station's boot counts: by outcome when boots are watched, absent
// (the file as it was) when they are not.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "metrics_strings.h"

TEST(MetricsBoots, CountedByOutcomeOnlyWhenWatched) {
  station_metrics m{};
  count_metrics_board(&m, "1-1", RESULT_LOADED, 10);
  const std::string unwatched = metrics_string(m);
  EXPECT_EQ(unwatched.find("fwload_boots_total"), std::string::npos);

  m.boots_watched = true;
  for (const boot_outcome o : {BOOT_CONFIRMED, BOOT_CONFIRMED, BOOT_BOOTLOADER, BOOT_STAYED,
                               BOOT_UNWATCHED}) {
    count_metrics_boot(&m, boot_report{o, 0, usb_id{0, 0}, ""});
  }
  const std::string text = metrics_string(m);
  for (const char *line : {"# TYPE fwload_boots_total counter\n",
                           "fwload_boots_total{outcome=\"confirmed\"} 2\n",
                           "fwload_boots_total{outcome=\"not_seen\"} 0\n",
                           "fwload_boots_total{outcome=\"bootloader\"} 1\n",
                           "fwload_boots_total{outcome=\"stayed\"} 1\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  // The rest of the file is as it was.
  const size_t at = text.find("# HELP fwload_boots_total");
  const size_t end = text.find("fwload_boots_total{outcome=\"stayed\"} 1\n");
  ASSERT_NE(at, std::string::npos);
  std::string rest = text;
  rest.erase(at, end + strlen("fwload_boots_total{outcome=\"stayed\"} 1\n") - at);
  EXPECT_EQ(rest, unwatched);
}
