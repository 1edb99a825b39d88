// SPDX-License-Identifier: MIT
#include "metrics.h"

#include <cstdio>
#include <cstring>

namespace {

const board_result RESULTS[RESULT_KINDS] = {RESULT_LOADED, RESULT_ERASED, RESULT_FAILED,
                                            RESULT_INTERRUPTED};

port_counts *find_port(station_metrics *m, const char *port) {
  for (int i = 0; i < m->port_count; ++i) {
    if (strcmp(m->ports[i].port, port) == 0) return &m->ports[i];
  }
  if (m->port_count == MAX_BOARDS) return nullptr;
  port_counts *p = &m->ports[m->port_count++];
  *p = port_counts{};
  snprintf(p->port, sizeof p->port, "%s", port);
  return p;
}

void header(std::string &out, const char *name, const char *type, const char *help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// Milliseconds are the finest any value here holds: three decimals at
// most, without trailing zeros.
std::string number(double value) {
  char text[48];
  snprintf(text, sizeof text, "%.3f", value);
  char *end = text + strlen(text);
  while (end[-1] == '0') --end;
  if (end[-1] == '.') --end;
  *end = '\0';
  return text;
}

}  // namespace

void add_metrics_port(station_metrics *m, const char *port) { find_port(m, port); }

void count_metrics_board(station_metrics *m, const char *port, board_result result,
                         long long duration_ms) {
  ++m->boards[result];
  port_counts *p = find_port(m, port);
  if (p != nullptr) ++p->boards[result];
  int bucket = 0;
  while (bucket < DURATION_BUCKET_COUNT &&
         static_cast<double>(duration_ms) > DURATION_BUCKETS[bucket] * 1000) {
    ++bucket;
  }
  ++m->buckets[bucket];
  ++m->duration_count;
  m->duration_ms_sum += duration_ms;
}

std::string metrics_label_value(const char *value) {
  std::string out;
  for (const char *c = value; *c != '\0'; ++c) {
    if (*c == '\\') {
      out += "\\\\";
    } else if (*c == '"') {
      out += "\\\"";
    } else if (*c == '\n') {
      out += "\\n";
    } else {
      out += *c;
    }
  }
  return out;
}

std::string metrics_text(const station_metrics &m) {
  std::string out;
  header(out, "fwload_boards_total", "counter", "Boards that ended, by result.");
  for (const board_result r : RESULTS) {
    out += "fwload_boards_total{result=\"";
    out += result_name(r);
    out += "\"} " + std::to_string(m.boards[r]) + '\n';
  }
  header(out, "fwload_port_boards_total", "counter", "Boards that ended, by port and result.");
  for (int i = 0; i < m.port_count; ++i) {
    const std::string port = metrics_label_value(m.ports[i].port);
    for (const board_result r : RESULTS) {
      out += "fwload_port_boards_total{port=\"" + port + "\",result=\"";
      out += result_name(r);
      out += "\"} " + std::to_string(m.ports[i].boards[r]) + '\n';
    }
  }
  header(out, "fwload_board_duration_seconds", "histogram",
         "Time from a board's listing to its result.");
  long long cumulative = 0;
  for (int i = 0; i <= DURATION_BUCKET_COUNT; ++i) {
    cumulative += m.buckets[i];
    out += "fwload_board_duration_seconds_bucket{le=\"";
    out += i < DURATION_BUCKET_COUNT ? number(DURATION_BUCKETS[i]) : "+Inf";
    out += "\"} " + std::to_string(cumulative) + '\n';
  }
  out += "fwload_board_duration_seconds_sum " +
         number(static_cast<double>(m.duration_ms_sum) / 1000) + '\n';
  out += "fwload_board_duration_seconds_count " + std::to_string(m.duration_count) + '\n';
  header(out, "fwload_boards_in_flight", "gauge", "Boards being flashed now.");
  out += "fwload_boards_in_flight " + std::to_string(m.in_flight) + '\n';
  header(out, "fwload_start_time_seconds", "gauge",
         "When the station started, in seconds since 1970.");
  out += "fwload_start_time_seconds " + number(m.start_time) + '\n';
  boots_text(m, out);
  if (m.image_name != nullptr) {
    header(out, "fwload_image_info", "gauge", "The image the station sends.");
    out += "fwload_image_info{name=\"" + metrics_label_value(m.image_name) + "\",sha256=\"" +
           metrics_label_value(m.image_sha256) + "\"} 1\n";
  }
  return out;
}
