// SPDX-License-Identifier: MIT
#include "control.h"

#include "bus_timing.h"

namespace {

// The serial string's index; the device has no other strings.
constexpr uint8_t SERIAL_INDEX = 3;

constexpr uint8_t GET_STATUS = 0;
constexpr uint8_t CLEAR_FEATURE = 1;
constexpr uint8_t SET_FEATURE = 3;
constexpr uint8_t GET_DESCRIPTOR = 6;
constexpr uint8_t GET_CONFIGURATION = 8;
constexpr uint8_t SET_CONFIGURATION = 9;
constexpr uint8_t SET_INTERFACE = 11;

constexpr uint8_t DT_DEVICE = 1;
constexpr uint8_t DT_CONFIG = 2;
constexpr uint8_t DT_STRING = 3;

uint8_t lo(int v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t hi(int v) { return static_cast<uint8_t>(v >> 8); }

std::vector<uint8_t> device_descriptor(const device_desc &desc) {
  const bool high = desc.speed == SPEED_HIGH;
  return {18, DT_DEVICE, 0x00, static_cast<uint8_t>(high ? 0x02 : 0x01),
          0xFF, 0, 0, 64, lo(desc.vendor), hi(desc.vendor), lo(desc.product),
          hi(desc.product), 0x00, 0x01, 0, 0,
          static_cast<uint8_t>(desc.has_serial ? SERIAL_INDEX : 0), 1};
}

// Configuration 1: interface 0 of vendor class with bulk OUT 0x04.
std::vector<uint8_t> config_descriptor(const device_desc &desc) {
  const int packet = max_packet_size(desc.speed);
  return {9, DT_CONFIG, 25, 0, 1, 1, 0, 0x80, 50,
          9, 4, 0, 0, 1, 0xFF, 0, 0, 0,
          7, 5, 0x04, 0x02, lo(packet), hi(packet), 0};
}

std::vector<uint8_t> string_descriptor(const device_desc &desc, int index) {
  if (index == 0) return {4, DT_STRING, 0x09, 0x04};  // en-US
  if (index != SERIAL_INDEX || !desc.has_serial || desc.serial_stall) return {};
  const std::vector<uint16_t> units = serial_units(desc.serial);
  std::vector<uint8_t> reply{static_cast<uint8_t>(2 + 2 * units.size()),
                             DT_STRING};
  for (const uint16_t u : units) {
    reply.push_back(lo(u));
    reply.push_back(hi(u));
  }
  return reply;
}

control_answer reply(std::vector<uint8_t> data, int wanted) {
  if (data.empty()) return {true, {}};
  if (static_cast<int>(data.size()) > wanted) data.resize(wanted);
  return {false, data};
}

}  // namespace

control_answer answer_control(const device_desc &desc, const uint8_t *setup) {
  const uint8_t type = setup[0];
  const uint8_t request = setup[1];
  const int value = setup[2] | setup[3] << 8;
  const int wanted = setup[6] | setup[7] << 8;
  const bool standard = (type & 0x60) == 0;
  if (!standard) return {true, {}};
  const bool in = (type & 0x80) != 0;
  if (in && request == GET_DESCRIPTOR) {
    switch (value >> 8) {
      case DT_DEVICE:
        return reply(device_descriptor(desc), wanted);
      case DT_CONFIG:
        return reply(config_descriptor(desc), wanted);
      case DT_STRING: {
        control_answer a = reply(string_descriptor(desc, value & 0xFF), wanted);
        a.serial = (value & 0xFF) == SERIAL_INDEX;
        return a;
      }
      default:
        return {true, {}};  // no qualifier, no BOS: a plain device
    }
  }
  if (in && request == GET_STATUS) return reply({0, 0}, wanted);
  if (in && request == GET_CONFIGURATION) return reply({1}, wanted);
  if (!in && (request == SET_CONFIGURATION || request == SET_INTERFACE ||
              request == CLEAR_FEATURE || request == SET_FEATURE)) {
    return {false, {}};
  }
  return {true, {}};
}
