# SPDX-License-Identifier: MIT
# --list and the terminal progress line of the real fwload-libusb under the
# emulated bootloader.
if(TARGET fwload-emu AND TARGET fwload-libusb)
  add_executable(e2e_cli_tests e2e_cli_test.cc e2e_support.cc)
  target_compile_definitions(e2e_cli_tests PRIVATE
    FWLOAD_EMU="$<TARGET_FILE:fwload-emu>"
    FWLOAD_LIBUSB="$<TARGET_FILE:fwload-libusb>")
  target_link_libraries(e2e_cli_tests PRIVATE GTest::gtest_main util)
  add_dependencies(e2e_cli_tests fwload-emu fwload-libusb)
  gtest_discover_tests(e2e_cli_tests DISCOVERY_TIMEOUT 120 TEST_FILTER "-Slow_*")
  gtest_discover_tests(e2e_cli_tests DISCOVERY_TIMEOUT 120 TEST_FILTER "Slow_*"
    PROPERTIES LABELS slow)
endif()
