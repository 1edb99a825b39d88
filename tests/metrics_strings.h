// SPDX-License-Identifier: MIT
// The metrics' texts as strings, for comparing.
#ifndef FWLOAD_TESTS_METRICS_STRINGS_H
#define FWLOAD_TESTS_METRICS_STRINGS_H

#include <string>

#include "metrics.h"

// Both helpers fill a zeroed text_buffer and copy it into a std::string before text_free, so the
// result does not depend on the freed buffer.
inline std::string metrics_string(const station_metrics &m) {
  text_buffer b{};
  metrics_text(m, &b);
  std::string text = text_of(b);
  text_free(&b);
  return text;
}

inline std::string label_value_string(const char *value) {
  text_buffer b{};
  add_label_value(&b, value);
  std::string text = text_of(b);
  text_free(&b);
  return text;
}

#endif
