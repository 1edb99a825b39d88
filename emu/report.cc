#include "report.h"
#include "hex.h"

#include <glib.h>

namespace {

constexpr size_t HEX_LIMIT = 16;

std::string sha256(const std::vector<uint8_t> &bytes) {
  gchar *sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(),
                                           bytes.size());
  std::string text = sum;
  g_free(sum);
  return text;
}

std::string seconds(double s) {
  if (s < 0) return "-";
  char text[32];
  snprintf(text, sizeof text, "%.6f", s);
  return text;
}

std::string id_text(const device_desc &desc) {
  char text[10];
  snprintf(text, sizeof text, "%04x:%04x", desc.vendor, desc.product);
  return text;
}

void write_device(FILE *out, const emu_device &d) {
  const device_desc &s = d.desc;
  fprintf(out,
          "device n=%d desc=%s id=%s serial=%s speed=%s plugged=%s "
          "unplugged=%s open-attempts=%d opens=%d claims=%d refused=%d "
          "unclaimed-writes=%d port=%s address=%s entry=%d plug-in=%d "
          "role=%s\n",
          d.number, report_value(s.text).c_str(), id_text(s).c_str(),
          s.has_serial ? report_value(s.serial).c_str() : "-",
          s.speed == SPEED_HIGH ? "high" : "full",
          seconds(d.plugged_at).c_str(), seconds(d.unplugged_at).c_str(),
          d.open_attempts, d.opens, d.claims, d.refused, d.unclaimed_writes,
          port_name(s.port).c_str(),
          d.address > 0 ? std::to_string(d.address).c_str() : "-", d.entry,
          d.plug_in, d.application ? "application" : "bootloader");
  int seq = 0;
  for (const message_record &m : d.talk.messages) {
    fprintf(out,
            "message n=%d seq=%d t=%s kind=%s block=%d len=%zu taken=%d "
            "result=%s ",
            d.number, ++seq, seconds(m.arrived).c_str(),
            message_kind_name(m.kind), m.block, m.bytes.size(), m.taken,
            m.outcome.c_str());
    if (m.bytes.size() <= HEX_LIMIT) {
      fprintf(out, "bytes=%s\n", hex(m.bytes).c_str());
    } else {
      fprintf(out, "sha256=%s\n", sha256(m.bytes).c_str());
    }
  }
  const std::vector<uint8_t> image = received_image(d.talk);
  fprintf(out, "image n=%d len=%zu sha256=%s file=%s\n", d.number, image.size(),
          sha256(image).c_str(),
          s.image_path.empty() ? "-" : report_value(s.image_path).c_str());
  const dialogue_verdict v = judge_dialogue(d.talk);
  char erase[3] = "-";
  if (v.erase_command != 0)
    snprintf(erase, sizeof erase, "%02x", v.erase_command);
  fprintf(out,
          "verdict n=%d well-formed=%s erase=%s blocks=%d end=%s reason=%s\n",
          d.number, v.well_formed ? "yes" : "no", erase, v.blocks,
          v.ended ? "yes" : "no", v.reason.c_str());
}

}  // namespace

std::string report_value(const std::string &text) {
  // A lone "-" would read as "none".
  if (text == "-") return "%2D";
  std::string value;
  char code[4];
  for (const char c : text) {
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

void write_report(FILE *out, const emu_bus &bus, int command_status,
                  double ended) {
  fprintf(out,
          "fwload-emu-report version=1 devices=%zu timing=%s status=%d "
          "ended=%s\n",
          bus.devices.size(), bus.timing ? "bus" : "none", command_status,
          seconds(ended).c_str());
  for (const emu_device &d : bus.devices) write_device(out, d);
}

bool write_images(const emu_bus &bus, std::string &error) {
  for (const emu_device &d : bus.devices) {
    if (d.desc.image_path.empty()) continue;
    const std::vector<uint8_t> image = received_image(d.talk);
    FILE *f = fopen(d.desc.image_path.c_str(), "wb");
    bool ok = f != nullptr &&
              (image.empty() ||
               fwrite(image.data(), 1, image.size(), f) == image.size());
    if (f != nullptr && fclose(f) != 0) ok = false;
    if (!ok) {
      error = "cannot write image " + d.desc.image_path;
      return false;
    }
  }
  return true;
}
