// SPDX-License-Identifier: MIT
// The Windows machine behind the stand-in calls: the USB devices it has and
// how its calls answer, which tests fill in, and what the program did with
// it, which the calls record. Reset it with `standin = {};`.
#ifndef FWLOAD_STANDIN_MACHINE_H
#define FWLOAD_STANDIN_MACHINE_H

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cfgmgr32.h"
#include "setupapi.h"
#include "windows.h"
#include "winusb.h"

// Codes the stand-in leaves behind, with their Windows names and values. The
// transport examines only ERROR_ACCESS_DENIED (windows.h).
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr CONFIGRET CR_INVALID_POINTER = 0x00000003;
constexpr CONFIGRET CR_INVALID_FLAG = 0x00000004;
constexpr CONFIGRET CR_INVALID_DEVNODE = 0x00000005;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0000000D;

// The interface class that the hub driver registers for each device on a
// hub, as Windows spells it in device interface paths.
inline const std::string USB_DEVICE_INTERFACE_GUID = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// How the device takes one write.
struct standin_write_answer {
  int count = -1;  // bytes taken; -1: all of them
  // Then the device stops taking data: the write ends only when the pipe's
  // transfer timeout runs out (FALSE, ERROR_SEM_TIMEOUT, `count` reported).
  bool stalls = false;
};

struct standin_device {
  // Windows stores and reports it upper-cased, whatever the test wrote.
  std::string instance_id;
  // Anything but CR_SUCCESS: the ID cannot be read. Its text still lands in
  // the caller's buffer, so only the result tells.
  CONFIGRET id_result = CR_SUCCESS;
  // A child of a composite device: its parent's place in `devices`. A child
  // has no USB device interface; a device with children is bound to the
  // composite driver, not WinUSB.
  int parent = -1;
  // The DeviceInterfaceGUIDs of its WinUSB binding, braced; each is also a
  // registered interface of the device.
  std::vector<std::string> interface_guids{};
  // false: Windows lists none of its interfaces, though their paths open.
  bool interfaces_listed = true;
  // The serial-number string descriptor (US English); empty: none, and the
  // device descriptor's iSerialNumber is 0. A child answers with its
  // parent's descriptors.
  std::string serial_string{};
  // SPDRP_LOCATION_PATHS (the first path) and SPDRP_LOCATION_INFORMATION;
  // empty: Windows has no such property.
  std::string location_path{};
  std::string location_information{};
  // DEVPKEY_Device_LastArrivalDate, as a FILETIME: a plug-in's own time. 0:
  // Windows keeps no such property (before Windows 8).
  unsigned long long arrival = 0;
  // How this device takes its writes; when empty, the machine's answers.
  std::deque<standin_write_answer> write_answers{};
};

// A registered device interface: its class and its path as Windows reports
// it ("\\?\" + instance ID with '#' for '\' + "#" + class).
struct standin_interface_path {
  std::string guid;
  std::string path;
};

struct standin_classdev_call {
  bool class_given;
  std::string enumerator;  // "(none)" when none was passed
  bool window_given;
  DWORD flags;
  bool set_given;
  bool machine_given;
  bool reserved_given;
};

struct standin_open {
  std::string path;
  DWORD access;
  DWORD share;
  bool security_given;
  DWORD disposition;
  DWORD flags;
  bool template_given;
};

struct standin_policy {
  UCHAR pipe;
  ULONG type;
  ULONG length;
  ULONG value;
};

struct standin_write {
  std::string device;  // the instance ID of the device written to, as given
  UCHAR pipe;
  std::vector<unsigned char> bytes;
  ULONG timeout_ms;  // the pipe's transfer timeout in force; 0: none
  bool overlapped;
};

struct standin_file {
  DWORD flags;
  std::size_t device;  // place in `devices`
};

// One WinUSB interface handle and its pipes' timeouts.
struct standin_interface {
  HANDLE file;
  std::map<UCHAR, ULONG> pipe_timeouts;  // missing: the default, none
};

struct standin_machine {
  // The machine, as the test sets it up.
  std::vector<standin_device> devices;   // in enumeration order
  std::vector<standin_device> arriving;  // join `devices` at the next Sleep
  bool classdev_fails = false;
  std::set<std::string> unopenable_paths;  // CreateFileA fails on these
  // CreateFileA refuses these with ERROR_ACCESS_DENIED, as Windows does
  // while another program holds the device.
  std::set<std::string> denied_paths;
  bool not_winusb = false;  // the device is bound to another driver
  bool pipe_policy_fails = false;  // WinUsb_SetPipePolicy refuses every call
  std::deque<standin_write_answer> write_answers;  // later writes: all taken
  // Called at each Sleep after the arrivals joined, with the number of
  // pauses so far, without the machine's lock: a test changes the machine
  // here between two looks of the program.
  std::function<void(std::size_t)> on_sleep;

  // What was done to it.
  std::vector<standin_classdev_call> classdev_calls;
  int sets_destroyed = 0;
  std::vector<standin_open> opens;
  std::vector<HANDLE> initialized;  // the file handle of each WinUsb_Initialize
  int interfaces_freed = 0;
  int files_closed = 0;
  std::vector<standin_policy> policies;
  std::vector<standin_write> writes;
  // Stalled writes that no timeout ended: on Windows they would wait for
  // ever.
  int endless_writes = 0;
  std::vector<DWORD> sleeps;
  // The console control handlers registered, latest last.
  std::vector<PHANDLER_ROUTINE> console_handlers;
  // Calls with a handle that was not open (never made, or already
  // released): always a fault of the caller.
  int foreign_handles = 0;
  DWORD last_error = 0;

  // The stand-in's own bookkeeping.
  std::size_t handles_made = 0;
  std::map<HDEVINFO, std::size_t> sets;  // live sets: devices they hold
  std::map<HANDLE, standin_file> files;  // live files
  std::map<WINUSB_INTERFACE_HANDLE, standin_interface> interfaces;
  std::map<HKEY, std::size_t> keys;      // open registry keys: their device
};

extern standin_machine standin;

// Every call of the stand-in holds the machine while it runs, as threads of
// the program call it at once; a test holds it to look at the machine while
// the program runs.
struct standin_lock {
  standin_lock();
  ~standin_lock();
  standin_lock(const standin_lock &) = delete;
  standin_lock &operator=(const standin_lock &) = delete;
};

// Leaves `code` for the calling thread's GetLastError, and in last_error.
void standin_error(DWORD code);

// Delivers a console control event as Windows does: in a thread of its
// own, to the handlers from the latest registered on, until one takes it.
// Returns whether one did (else Windows would end the process).
bool standin_console_event(DWORD event);

// The interfaces that device `index` of `standin.devices` has registered.
std::vector<standin_interface_path> standin_interfaces(std::size_t index);

// The instance ID of device `index` as Windows reports it.
std::string standin_instance_id(std::size_t index);

// The device that a path opened by CreateFileA names, or -1: a registered
// interface path, in any case, after "\\?\" or "\\.\".
int standin_device_of_path(const std::string &path);

// A fresh handle value, never INVALID_HANDLE_VALUE or none.
HANDLE standin_new_handle();

#endif
