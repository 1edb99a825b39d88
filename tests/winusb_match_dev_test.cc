// SPDX-License-Identifier: MIT
// Choosing a bootloader by its instance ID text, and the interface path
// built from that ID.
#include "match_dev.h"

#include <gtest/gtest.h>

#include <string>

#include "winusb_case_name.h"

namespace {

// The text in `why` also becomes the test's name through case_name, which keeps letters and digits
// only. Googletest needs those names distinct, so two rows must differ in more than spaces, commas
// or letter case at a word's start.
struct match_case {
  const char *why;
  const char *id;
  // Null accepts a board whatever its serial. An empty string is still a serial to compare, and
  // the "empty serial" row expects it to match nothing.
  const char *serial;  // none: null
  int expected;
};

void PrintTo(const match_case &c, std::ostream *os) { *os << c.why; }

const match_case MATCH_CASES[] = {
    {"first row", "USB\\VID_6666&PID_9843\\BL0001", nullptr, 1},
    {"second row", "USB\\VID_2DFF&PID_1440\\BL0001", nullptr, 1},
    {"third row", "USB\\VID_2DFF&PID_1441\\BL0001", nullptr, 1},
    {"pair of no row", "USB\\VID_2DFF&PID_1442\\BL0001", nullptr, 0},
    {"vendor of one row, product of another", "USB\\VID_6666&PID_1440\\BL0001", nullptr, 0},
    {"other device", "USB\\VID_046D&PID_C52B\\5&2A3B&0&1", nullptr, 0},
    {"root hub", "USB\\ROOT_HUB30\\4&1C2D&0&0", nullptr, 0},
    {"hex digits in lower case", "USB\\VID_2dff&PID_1440\\BL0001", nullptr, 0},
    {"composite child", "USB\\VID_2DFF&PID_1440&MI_00\\6&1A2B&0&0000", nullptr, 1},
    {"texts anywhere, either order", "USB\\PID_1440&VID_2DFF\\BL0001", nullptr, 1},
    {"serial is the last segment", "USB\\VID_2DFF&PID_1440\\BL0001", "BL0001", 1},
    {"serial in other case, as Windows upper-cases IDs", "USB\\VID_2DFF&PID_1440\\BL0001", "bl0001", 1},
    {"serial differing beyond case", "USB\\VID_2DFF&PID_1440\\BL0001", "bl0002", 0},
    {"generated segment is no serial", "USB\\VID_2DFF&PID_1440\\5&2A3B&0&1", "5&2A3B&0&1", 0},
    {"serial is a prefix of it", "USB\\VID_2DFF&PID_1440\\BL0001", "BL000", 0},
    {"serial is a suffix of it", "USB\\VID_2DFF&PID_1440\\BL0001", "L0001", 0},
    {"serial is longer", "USB\\VID_2DFF&PID_1440\\BL0001", "BL00011", 0},
    {"serial found in the VID text", "USB\\VID_2DFF&PID_1440\\BL0001", "2DFF", 0},
    {"serial that is the last segment, digits", "USB\\VID_2DFF&PID_1440\\2DFF", "2DFF", 1},
    {"empty serial", "USB\\VID_2DFF&PID_1440\\BL0001", "", 0},
    {"serial of a device of no row", "USB\\VID_046D&PID_C52B\\BL0001", "BL0001", 0},
    {"serial against a composite child", "USB\\VID_2DFF&PID_1440&MI_00\\6&1A2B&0&0000", "BL0001", 0},
};

// The rows run as suite Ids/MatchDev. The plain TEST below therefore stays in a suite of its own,
// MatchDev, and the two never mix fixture classes under one name.
class MatchDev : public testing::TestWithParam<match_case> {};

TEST(MatchDev, TellsGeneratedSegmentsAndCompositeChildren) {
  EXPECT_EQ(generated_id("USB\\VID_2DFF&PID_1440\\5&2A3B&0&1"), 1);
  EXPECT_EQ(generated_id("USB\\VID_2DFF&PID_1440\\BL0001"), 0);
  EXPECT_EQ(composite_child("USB\\VID_2DFF&PID_1440&MI_00\\6&1A2B&0&0000"), 1);
  EXPECT_EQ(composite_child("USB\\VID_2DFF&PID_1440\\BL0001"), 0);
  // Only the device part names a child; a serial may hold any text.
  EXPECT_EQ(composite_child("USB\\VID_2DFF&PID_1440\\A&MI_00"), 0);
}

TEST_P(MatchDev, AcceptsOnlyBootloadersAndWholeSerials) {
  const match_case &c = GetParam();
  EXPECT_EQ(match_dev(c.id, c.serial), c.expected) << c.why << ": " << c.id;
}

INSTANTIATE_TEST_SUITE_P(Ids, MatchDev, testing::ValuesIn(MATCH_CASES),
                         case_name<match_case>);

// device_path is given no length, so the buffer must have the full DEVICE_PATH_SIZE. The result is
// read up to its terminating NUL.
std::string path_of(const std::string &id) {
  char path[DEVICE_PATH_SIZE];
  device_path(id.c_str(), path);
  return path;
}

TEST(DevicePath, TurnsBackslashesOfTheIdOnly) {
  EXPECT_EQ(path_of("USB\\VID_2DFF&PID_1440\\BL0001"),
            "\\\\.\\USB#VID_2DFF&PID_1440#BL0001#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  EXPECT_EQ(path_of("USB\\VID_2DFF&PID_1440&MI_00\\6&1A2B&0&0000"),
            "\\\\.\\USB#VID_2DFF&PID_1440&MI_00#6&1A2B&0&0000#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
}

TEST(DevicePath, CutsAt255Characters) {
  // The path is 65 characters longer than the serial: 190 fits exactly,
  // 191 loses the closing brace, 233 fills the ID buffer.
  const std::string tail = "#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
  // With 4 characters of prefix, 22 of "USB#VID_2DFF&PID_1440#" and 39 of tail, a serial of 190
  // gives 255. At 233 the ID itself is 22 + 233 = 255 characters and the path would be 298, so the
  // cut falls inside the serial: 229 of its characters stay and the whole tail is lost.
  for (size_t serial_length : {190, 191, 233}) {
    const std::string serial(serial_length, 'S');
    std::string whole = "\\\\.\\USB#VID_2DFF&PID_1440#";
    whole += serial;
    whole += tail;
    const std::string path = path_of("USB\\VID_2DFF&PID_1440\\" + serial);
    // For 190 the substr is the whole path, so one comparison covers both the exact fit and the
    // cuts.
    EXPECT_EQ(path, whole.substr(0, 255)) << "serial of " << serial_length;
  }
}

}  // namespace
