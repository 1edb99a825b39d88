// SPDX-License-Identifier: MIT
#include "report_lines.h"

#include <glib.h>

#include <vector>

#include "hex.h"

namespace {

// Formats the report as lines of key=value fields and saves received images. A device gets its own
// line, one line per message, then an image line and a verdict line, both worked out from the
// dialogue while printing. Text from the description passes through report_value so that it cannot
// break a field, and a lone "-" marks a value that is absent or unknown.
constexpr size_t HEX_LIMIT = 16;

std::string sha256(const std::vector<uint8_t> &bytes) {
  // GLib allocates the hex digest, so it is copied into a string before being freed.
  gchar *sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(), bytes.size());
  std::string text = sum;
  g_free(sum);
  return text;
}

std::string seconds(double s) {
  // A negative time means there is none to show; 0.5 prints as 0.500000.
  if (s < 0) return "-";
  char text[32];
  snprintf(text, sizeof text, "%.6f", s);
  return text;
}

std::string count(int n) { return n < 0 ? "-" : std::to_string(n); }

}  // namespace

std::string report_value(const std::string &text) {
  // A lone "-" would read as "none".
  if (text == "-") return "%2D";
  std::string value;
  char code[4];
  for (const char c : text) {
    // Without the cast, a byte such as 0xC3 could be negative as a char and would not print as two
    // digits. "a b%" becomes "a%20b%25".
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7F || c == '%') {
      snprintf(code, sizeof code, "%%%02X", u);
      value += code;
    } else {
      value += c;
    }
  }
  return value;
}

void write_report_header(FILE *out, size_t devices, bool timing, int command_status,
                         double ended) {
  fprintf(out, "fwload-emu-report version=1 devices=%zu timing=%s status=%d ended=%s\n",
          devices, timing ? "bus" : "none", command_status, seconds(ended).c_str());
}

void write_report_device(FILE *out, const report_device &d) {
  const device_desc &s = *d.desc;
  fprintf(out,
          "device n=%d desc=%s id=%04x:%04x serial=%s speed=%s plugged=%s "
          "unplugged=%s open-attempts=%s opens=%s claims=%s refused=%s "
          "unclaimed-writes=%s port=%s address=%s entry=%d plug-in=%d "
          "role=%s\n",
          d.number, report_value(s.text).c_str(), s.vendor, s.product,
          s.has_serial ? report_value(s.serial).c_str() : "-",
          s.speed == SPEED_HIGH ? "high" : "full", seconds(d.plugged_at).c_str(),
          seconds(d.unplugged_at).c_str(), count(d.open_attempts).c_str(),
          count(d.opens).c_str(), count(d.claims).c_str(), count(d.refused).c_str(),
          count(d.unclaimed_writes).c_str(), d.port.empty() ? "-" : d.port.c_str(),
          d.address > 0 ? std::to_string(d.address).c_str() : "-", d.entry, d.plug_in,
          d.application ? "application" : "bootloader");
  int seq = 0;
  for (const message_record &m : d.talk->messages) {
    // Up to 16 bytes are printed in full under the key "bytes"; from 17 on, the key is "sha256"
    // and the value a digest, which keeps lines short.
    const bool whole = m.bytes.size() <= HEX_LIMIT;
    fprintf(out,
            "message n=%d seq=%d t=%s kind=%s block=%d len=%zu taken=%d result=%s %s=%s\n",
            d.number, ++seq, seconds(m.arrived).c_str(), message_kind_name(m.kind), m.block,
            m.bytes.size(), m.taken, m.outcome.c_str(), whole ? "bytes" : "sha256",
            whole ? hex(m.bytes).c_str() : sha256(m.bytes).c_str());
  }
  const std::vector<uint8_t> image = received_image(*d.talk);
  fprintf(out, "image n=%d len=%zu sha256=%s file=%s\n", d.number, image.size(),
          sha256(image).c_str(), s.image_path.empty() ? "-" : report_value(s.image_path).c_str());
  const dialogue_verdict v = judge_dialogue(*d.talk);
  char erase[3] = "-";
  // Two hex digits and the terminator fill the buffer; a zero command leaves the "-".
  if (v.erase_command != 0) snprintf(erase, sizeof erase, "%02x", v.erase_command);
  fprintf(out, "verdict n=%d well-formed=%s erase=%s blocks=%d end=%s reason=%s\n", d.number,
          v.well_formed ? "yes" : "no", erase, v.blocks, v.ended ? "yes" : "no",
          v.reason.c_str());
}

bool write_received_image(const device_desc &desc, const dialogue &talk, std::string &error) {
  // No path means no image was asked for, which counts as success.
  if (desc.image_path.empty()) return true;
  const std::vector<uint8_t> image = received_image(talk);
  FILE *f = fopen(desc.image_path.c_str(), "wb");
  // An empty image skips fwrite but still leaves an empty file.
  bool ok = f != nullptr &&
            (image.empty() || fwrite(image.data(), 1, image.size(), f) == image.size());
  // Buffered bytes may reach the disk only at fclose, so its result counts too; the file is closed
  // even after a short write.
  if (f != nullptr && fclose(f) != 0) ok = false;
  if (!ok) error = "cannot write image " + desc.image_path;
  return ok;
}
