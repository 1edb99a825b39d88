// SPDX-License-Identifier: MIT
// The emulator's own judgement: how it reads device descriptions, which
// dialogues it calls well formed, and the wire times of its bus model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus_timing.h"
#include "device_desc.h"
#include "dialogue.h"
#include "topology.h"
#include "trigger_check.h"

namespace {

using bytes = std::vector<uint8_t>;

// These constants and the two builders below each make one whole message. The tests string them
// into a dialogue, so an element of the list is what the host sends in one write.
const bytes ERASE{0xE1};
const bytes POST{0x00};
const bytes END{0xE0};
// The block number is cut to one byte, so header(3) is E4 03 and n has to stay within 0 to 255 to
// come through unchanged.
bytes header(int n) { return {0xE4, static_cast<uint8_t>(n)}; }
// A full block unless a test asks for another length, as the short-block case does with 2047. The
// parentheses matter: they pick the constructor that takes a count and a fill value, where braces
// would ask for a list of two bytes.
bytes data(int length = BLOCK_BYTES) {
  return bytes(static_cast<size_t>(length), 0x5A);
}

// Every message taken in full, as a device without faults would.
dialogue received(const std::vector<bytes> &messages) {
  dialogue d;
  for (const bytes &m : messages) {
    message_record r{};
    // The classifier gets the dialogue as it stands before this message, so the record may be
    // appended only afterwards. The kind can then depend on what came earlier, and the block
    // number comes back through r.block.
    r.kind = classify_message(d, m.data(), static_cast<int>(m.size()), r.block);
    r.bytes = m;
    r.taken = static_cast<int>(m.size());
    r.outcome = "ok";
    d.messages.push_back(r);
  }
  return d;
}

// One dialogue and the whole verdict on it. A well-formed dialogue has the reason "-", and blocks
// counts those completed before the first break.
struct verdict_case {
  const char *name;
  std::vector<bytes> messages;
  bool well_formed;
  std::string reason;
  int blocks;
};

TEST(DialogueVerdict, TellsTheExpectedDialogueFromBrokenOnes) {
  // The first break decides both reason and count. With header 1, data, header 3, data, the
  // verdict names header 2 as expected and counts 1 block. Without the post-erase byte the count
  // stays 0, although a header and its data follow.
  const std::vector<verdict_case> cases = {
      {"erase only", {ERASE, POST}, true, "-", 0},
      {"two blocks",
       {ERASE, POST, header(1), data(), header(2), data(), END},
       true,
       "-",
       2},
      {"no block", {ERASE, POST, END}, true, "-", 0},
      {"nothing", {}, false, "nothing-received", 0},
      {"no post-erase byte",
       {ERASE, header(1), data(), END},
       false,
       "no-post-erase",
       0},
      {"numbered from 0",
       {ERASE, POST, header(0), data(), END},
       false,
       "expected-header1-got-header0",
       0},
      {"block skipped",
       {ERASE, POST, header(1), data(), header(3), data(), END},
       false,
       "expected-header2-got-header3",
       1},
      {"short block",
       {ERASE, POST, header(1), data(2047), END},
       false,
       "no-data1",
       0},
      {"no end", {ERASE, POST, header(1), data()}, false, "no-end", 1},
      {"after end",
       {ERASE, POST, header(1), data(), END, ERASE},
       false,
       "after-end:erase",
       1},
  };
  for (const verdict_case &c : cases) {
    const dialogue_verdict v = judge_dialogue(received(c.messages));
    EXPECT_EQ(v.well_formed, c.well_formed) << c.name;
    EXPECT_EQ(v.reason, c.reason) << c.name;
    EXPECT_EQ(v.blocks, c.blocks) << c.name;
  }
}

TEST(DialogueVerdict, AFaultedMessageSpoilsIt) {
  dialogue d = received({ERASE, POST, header(1), data(), END});
  // Index 3 is the data of block 1, after erase, post-erase and header. Both fields have to
  // change, because received() has marked the message as taken in full with the outcome "ok".
  d.messages[3].taken = 1000;
  d.messages[3].outcome = "short";
  EXPECT_FALSE(judge_dialogue(d).well_formed);
  EXPECT_EQ(judge_dialogue(d).reason, "data1-short");
  // The image still holds the 1000 bytes the device took, although the verdict on the dialogue is
  // negative.
  EXPECT_EQ(received_image(d).size(), 1000u);
}

TEST(DeviceDesc, ReadsEveryOption) {
  // The literals join into a single description. It mixes upper-case hex, a serial with a space in
  // it and several fault= options, which add up instead of replacing one another.
  const device_desc_result r = parse_device_desc(
      "2DFF:1440,serial=A B,serial-stall,speed=high,busy,denied,after=1.5,"
      "gone=4,fault=short:7@data3,fault=hang@post-erase,fault=stall:512@data1,"
      "fault=hang:3@end,image=/tmp/x");
  ASSERT_TRUE(r.ok) << r.error;
  const device_desc &s = r.desc;
  EXPECT_EQ(s.vendor, 0x2DFF);
  EXPECT_EQ(s.product, 0x1440);
  EXPECT_EQ(s.serial, "A B");
  EXPECT_TRUE(s.serial_stall && s.busy && s.denied);
  EXPECT_EQ(s.speed, SPEED_HIGH);
  EXPECT_DOUBLE_EQ(s.after_seconds, 1.5);
  EXPECT_DOUBLE_EQ(s.gone_seconds, 4);
  EXPECT_EQ(s.image_path, "/tmp/x");
  // Faults are looked up by message kind and block number. Kinds without a number, such as
  // post-erase and end, are asked for with 0. Each ASSERT_NE comes before the pointer is used, so
  // a missing fault fails the test instead of crashing it.
  const fault_desc *f = find_fault(s, MSG_DATA, 3);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->kind, FAULT_SHORT);
  EXPECT_EQ(f->take, 7);
  ASSERT_NE(find_fault(s, MSG_POST_ERASE, 0), nullptr);
  // No byte count was given for this hang, which reads as -1 and so stays distinct from an
  // explicit count of 0.
  EXPECT_EQ(find_fault(s, MSG_POST_ERASE, 0)->take, -1);
  // Only blocks 1 and 3 have a fault, so a lookup for the block between them must not fall back on
  // a neighbour.
  EXPECT_EQ(find_fault(s, MSG_DATA, 2), nullptr);
  ASSERT_NE(find_fault(s, MSG_DATA, 1), nullptr);
  EXPECT_EQ(find_fault(s, MSG_DATA, 1)->kind, FAULT_STALL);
  EXPECT_EQ(find_fault(s, MSG_DATA, 1)->take, 512);
  ASSERT_NE(find_fault(s, MSG_END, 0), nullptr);
  EXPECT_EQ(find_fault(s, MSG_END, 0)->take, 3);
}

TEST(DeviceDesc, RefusesWhatItCannotEmulate) {
  for (const char *text :
       {"", "2dff", "2dff:1440:1", "2dff:14400", "zz:1440", "2dff:1440,",
        "2dff:1440,serial", "2dff:1440,serial-stall", "2dff:1440,speed=super",
        "2dff:1440,after=-1", "2dff:1440,after=soon", "2dff:1440,fault=stall",
        "2dff:1440,fault=melt@erase", "2dff:1440,fault=stall@header0",
        "2dff:1440,fault=stall@data", "2dff:1440,fault=short:x@end",
        "2dff:1440,fault=hang:@end", "2dff:1440,fault=unplug:3@end",
        "2dff:1440,busy=1", "2dff:1440,colour=red", "2dff:1440,port=0",
        "2dff:1440,port=2.", "2dff:1440,port=256", "2dff:1440,port=1.2.3.4.5.6.7.8",
        "2dff:1440,cycle=1", "2dff:1440,cycle=0/1", "2dff:1440,cycle=1/1/0",
        "2dff:1440,cycle=1/1,gone=3", "2dff:1440,leave-after-end=x",
        "2dff:1440,return=1234:0001", "2dff:1440,leave-after-end,return=zz/1",
        "2dff:1440,after=2,gone=1", "2dff:1440,gone=0", "2dff:1440,gone=x"}) {
    const device_desc_result r = parse_device_desc(text);
    EXPECT_FALSE(r.ok) << text;
    // The error has to quote the description it refuses. For the empty description this holds for
    // any error, since an empty string is found everywhere, so there only the check of ok decides.
    EXPECT_NE(r.error.find(text), std::string::npos) << r.error;
  }
}

// The descriptor carries UTF-16: what a device with a non-ASCII serial
// really sends, and how many units the 126-unit limit counts.
TEST(DeviceDesc, SerialIsUtf8SentAsUtf16) {
  using units = std::vector<uint16_t>;
  EXPECT_EQ(serial_units("A1"), (units{'A', '1'}));
  // C3 9C carries the bits of U+00DC, and E2 82 AC those of U+20AC. Both fit in one unit, so five
  // bytes become two units. The expected lists stand in parentheses because the macro would
  // otherwise split them at their commas.
  EXPECT_EQ(serial_units("\xc3\x9c\xe2\x82\xac"), (units{0x00DC, 0x20AC}));
  // This is U+1F600, beyond one unit. Less 0x10000 it leaves 0xF600, whose upper ten bits 0x3D
  // give D83D and whose lower ten bits 0x200 give DE00.
  EXPECT_EQ(serial_units("\xf0\x9f\x98\x80"), (units{0xD83D, 0xDE00}));
  // Not UTF-8 (a lone continuation byte, a cut sequence, an overlong
  // form, a surrogate): each byte stands for itself.
  EXPECT_EQ(serial_units("\x80"), (units{0x80}));
  EXPECT_EQ(serial_units("\xe2\x82"), (units{0xE2, 0x82}));
  EXPECT_EQ(serial_units("\xc0\x80"), (units{0xC0, 0x80}));
  EXPECT_EQ(serial_units("\xed\xa0\x80"), (units{0xED, 0xA0, 0x80}));
  // 126 units fit, in 378 bytes of UTF-8; 127 do not.
  std::string serial;
  for (int i = 0; i < 126; ++i) serial += "\xe2\x82\xac";
  EXPECT_TRUE(parse_device_desc("2dff:1440,serial=" + serial).ok);
  EXPECT_FALSE(parse_device_desc("2dff:1440,serial=" + serial + "x").ok);
}

// Whether parsing succeeded is dropped here, so callers must pass only descriptions that parse. A
// mistyped one would not be reported at this point.
std::vector<device_desc> descs(const std::vector<std::string> &texts) {
  std::vector<device_desc> all;
  all.reserve(texts.size());
  for (const std::string &t : texts) all.push_back(parse_device_desc(t).desc);
  return all;
}

TEST(Topology, PlacesDevicesAndRefusesClashes) {
  // place_devices writes the ports it chooses into the vector, which is why the vectors are named
  // and not const. A port is free again at the very moment its board leaves: gone=2 and after=2 on
  // one port do not clash.
  std::vector<device_desc> ok =
      descs({"2dff:1440", "2dff:1440,port=3.1.2,gone=2", "2dff:1440,port=3.1.2,after=2",
             "2dff:1440,port=7,gone=2", "2dff:1440,port=7,after=2"});
  EXPECT_EQ(place_devices(ok), "");
  EXPECT_EQ(port_name(ok[0].port), "200-1");
  EXPECT_EQ(port_name(ok[1].port), "200-3.1.2");
  std::vector<device_desc> no_default = descs({"2dff:1440,port=2", "2dff:1440"});
  EXPECT_NE(place_devices(no_default), "") << "device 2 would take root port 2";
  // The first board has no gone= and stays for good, so it is still there when the second arrives
  // at 1 s.
  std::vector<device_desc> same_time =
      descs({"2dff:1440,port=4", "2dff:1440,port=4,after=1,gone=3"});
  EXPECT_NE(place_devices(same_time).find("both at port 200-4"), std::string::npos);
  // Port 2.3 lies below port 2, which must then be a hub and cannot be a board as well. The board
  // at 2.3 never leaves, so the late arrival of the other does not help.
  std::vector<device_desc> on_a_hub = descs({"2dff:1440,port=2.3", "2dff:1440,port=2,after=9"});
  EXPECT_NE(place_devices(on_a_hub).find("needs a hub"), std::string::npos);
}

TEST(DeviceDesc, PlugInsOverTime) {
  const device_desc_result r = parse_device_desc(
      "2dff:1440,after=1,cycle=2/0.5/4,leave-after-end=0.2,return=1234:00ab/1.5");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.desc.cycles && r.desc.leaves_after_end && r.desc.returns);
  EXPECT_EQ(r.desc.cycle_count, 4);
  EXPECT_DOUBLE_EQ(r.desc.leave_seconds, 0.2);
  EXPECT_EQ(r.desc.return_product, 0x00ab);
  EXPECT_DOUBLE_EQ(r.desc.return_seconds, 1.5);
  // Four cycles of 2.5 s from 1 s, the last one without its pause.
  EXPECT_DOUBLE_EQ(plugged_until(r.desc), 1 + 4 * 2.5 - 0.5);
  // A cycle without a count goes on for ever, which is reported as -1.
  EXPECT_DOUBLE_EQ(plugged_until(parse_device_desc("2dff:1440,cycle=1/1").desc), -1);
  // A cycle holds its port until its last plug-in ends.
  std::vector<device_desc> clash =
      descs({"2dff:1440,port=2,cycle=1/1/3", "2dff:1440,port=2,after=4.5"});
  // The plug-ins last from 0 to 1, 2 to 3 and 4 to 5 s, so a board arriving at 4.5 s meets the
  // third.
  EXPECT_NE(place_devices(clash), "");
  std::vector<device_desc> after_it =
      descs({"2dff:1440,port=2,cycle=1/1/3", "2dff:1440,port=2,after=5"});
  // At 5 s the last plug-in has just ended and the port is free.
  EXPECT_EQ(place_devices(after_it), "");
}

TEST(DeviceDesc, ReadsEventTriggers) {
  // A trigger is an event with an optional :N for its Nth occurrence and an optional @D for the
  // device it happens on. In hold= the first colon ends the message name, so post-erase:claim:2
  // waits at post-erase for the second claim.
  const device_desc_result r = parse_device_desc(
      "2dff:1440,after=gone:2@3,gone=serial:2,hold=post-erase:claim:2,"
      "hold=data3:end@2");
  ASSERT_TRUE(r.ok) << r.error;
  const device_desc &s = r.desc;
  EXPECT_EQ(s.after_event.event.what, EVENT_GONE);
  EXPECT_EQ(s.after_event.count, 2);
  EXPECT_EQ(s.after_event.entry, 3);
  EXPECT_EQ(event_trigger_text(s.gone_event), "serial:2");
  EXPECT_EQ(s.gone_event.entry, 0) << "its own serial reads";
  // An event in place of a time leaves the seconds negative, so the two ways of setting a
  // departure can be told apart.
  EXPECT_LT(s.gone_seconds, 0);
  ASSERT_EQ(s.holds.size(), 2u);
  EXPECT_EQ(find_hold(s, MSG_POST_ERASE, 0)->until.event.what, EVENT_CLAIM);
  const hold_desc *data = find_hold(s, MSG_DATA, 3);
  ASSERT_NE(data, nullptr);
  // A count of one is left out when a trigger is written back as text.
  EXPECT_EQ(event_trigger_text(data->until), "end@2");
  EXPECT_EQ(find_hold(s, MSG_DATA, 2), nullptr);
  EXPECT_TRUE(event_timed(s));

  // Here the event takes the place of the ON time: each plug-in ends at the third data7, the pause
  // is 0.2 s and there are three plug-ins.
  const device_desc_result c = parse_device_desc("2dff:1440,after=1,cycle=data7:3/0.2/3");
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(event_trigger_text(c.desc.cycle_on_event), "data7:3");
  EXPECT_EQ(c.desc.cycle_off, 0.2);
  EXPECT_EQ(c.desc.cycle_count, 3);
  // Seconds stay seconds.
  EXPECT_FALSE(event_timed(parse_device_desc("2dff:1440,after=1,gone=2,cycle=1/1").desc));
}

TEST(DeviceDesc, RefusesBadEventTriggers) {
  // Each description is paired with a fragment of its error. Block numbers start at 1, which makes
  // data0 an unknown event, and an arrival has to name another device with @D.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2dff:1440,gone=melt", "unknown event \"melt\""},
      {"2dff:1440,gone=data0", "unknown event \"data0\""},
      {"2dff:1440,gone=serial:0", ":N wants a count"},
      {"2dff:1440,gone=serial:x", ":N wants a count"},
      {"2dff:1440,gone=serial@", "@D wants a device number"},
      {"2dff:1440,gone=serial@0", "@D wants a device number"},
      {"2dff:1440,after=serial", "after=EVENT needs @D"},
      {"2dff:1440,after=end:2", "after=EVENT needs @D"},
      {"2dff:1440,gone=gone", "its own departure"},
      {"2dff:1440,cycle=gone/1", "its own departure"},
      {"2dff:1440,hold=end:gone", "its own departure"},
      {"2dff:1440,cycle=serial@2/1", "leave out @D"},
      {"2dff:1440,cycle=serial/0", "cycle= wants ON/OFF"},
      {"2dff:1440,cycle=serial/1,gone=end", "leave out gone="},
      {"2dff:1440,hold=end", "hold= wants WHERE:EVENT"},
      {"2dff:1440,hold=middle:claim", "hold= wants WHERE:EVENT"},
      {"2dff:1440,hold=end:claims", "unknown event \"claims\""},
  };
  for (const auto &c : cases) {
    const device_desc_result r = parse_device_desc(c.first);
    EXPECT_FALSE(r.ok) << c.first;
    EXPECT_NE(r.error.find(c.second), std::string::npos) << c.first << ": " << r.error;
    EXPECT_NE(r.error.find(c.first), std::string::npos) << r.error;
  }
}

TEST(TriggerCheck, AnEventMustBeAnotherDevicesOnTheCommandLine) {
  // Device numbers are positions on the command line, counted from 1. In the first row the two
  // devices refer to each other, which is accepted: both numbers exist and neither device names
  // itself.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"2dff:1440,after=gone@2", "2dff:1440,gone=serial:2,hold=end:claim@1"}, ""},
      {{"2dff:1440,gone=serial@1"}, "gone=serial@1: @1 is this device itself"},
      {{"2dff:1440", "2dff:1440,after=end@2"}, "after=end@2: @2 is this device itself"},
      {{"2dff:1440,after=end@3", "2dff:1440"}, "after=end@3: there is no device 3"},
      {{"2dff:1440", "2dff:1440,hold=data1:reap:2@5"}, "hold=data1:reap:2@5: there is no device 5"},
  };
  for (const auto &c : cases) {
    const std::string error = check_triggers(descs(c.first));
    // An empty expectation needs its own comparison, because find("") succeeds in any string and
    // would let every error pass.
    if (c.second.empty()) {
      EXPECT_EQ(error, "") << c.first[0];
    } else {
      EXPECT_NE(error.find(c.second), std::string::npos) << error;
    }
  }
  // Where an event decides, one port may hold one board after another.
  std::vector<device_desc> one_socket =
      descs({"2dff:1440,port=3,gone=serial", "2dff:1440,port=3,after=gone@1"});
  EXPECT_EQ(place_devices(one_socket), "");
}

TEST(Topology, AddressesAsTheKernelGivesThem) {
  address_book book;
  // The steps below rely on a full book, so a wrong address ends the test at once. With all 127
  // taken the next request yields 0.
  for (int a = 1; a <= 127; ++a) ASSERT_EQ(take_address(book), a);
  EXPECT_EQ(take_address(book), 0);
  give_back_address(book, 5);
  give_back_address(book, 9);
  // After the last one given (127) the search wraps to 1.
  EXPECT_EQ(take_address(book), 5);
  // Now 3 and 9 are free and 5 was given last. The search goes upwards from there to 9, and only
  // the request after that wraps round to 3.
  give_back_address(book, 3);
  EXPECT_EQ(take_address(book), 9) << "the next free after 5, not the lowest";
  EXPECT_EQ(take_address(book), 3);
}

TEST(BusTiming, WholeFramesOfPackets) {
  // Full speed: 19 packets of 64 bytes per 1 ms frame.
  EXPECT_EQ(transfer_micros(SPEED_FULL, 1, false), 1000);
  EXPECT_EQ(transfer_micros(SPEED_FULL, 19 * 64, false), 1000);
  // 2048 bytes are 32 packets, 13 more than one frame holds, so a second frame is counted in full.
  EXPECT_EQ(transfer_micros(SPEED_FULL, 2048, false), 2000);
  // High speed: 13 packets of 512 bytes per 125 us microframe.
  EXPECT_EQ(transfer_micros(SPEED_HIGH, 2048, false), 125);
  // 13 packets carry 6656 bytes. One byte more needs a fourteenth packet and with it a second
  // microframe.
  EXPECT_EQ(transfer_micros(SPEED_HIGH, 13 * 512 + 1, false), 250);
  EXPECT_EQ(transfer_micros(SPEED_HIGH, 0, false), 125);
  // What a cancel finds moved: whole frames' worth, never more than asked.
  EXPECT_EQ(bytes_moved(SPEED_FULL, 2048, 999), 0);
  EXPECT_EQ(bytes_moved(SPEED_FULL, 2048, 1000), 19 * 64);
  // Five frames could carry 6080 bytes, so the result is capped at the 2048 asked for.
  EXPECT_EQ(bytes_moved(SPEED_FULL, 2048, 5000), 2048);
  // A negative elapsed time counts as nothing moved.
  EXPECT_EQ(bytes_moved(SPEED_HIGH, 2048, -5), 0);
}

}  // namespace
