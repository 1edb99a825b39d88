# End-to-end: the built fwload-libusb under the fwload-emu bootloader
# emulator. Cases in the Slow suite wait real seconds (write timeouts, the
# open retries) and carry the label `slow`: `ctest -LE slow` leaves them out.
if(TARGET fwload-emu AND TARGET fwload-libusb)
  add_executable(e2e_tests e2e_test.cc e2e_support.cc)
  target_compile_definitions(e2e_tests PRIVATE
    FWLOAD_EMU="$<TARGET_FILE:fwload-emu>"
    FWLOAD_LIBUSB="$<TARGET_FILE:fwload-libusb>")
  target_link_libraries(e2e_tests PRIVATE GTest::gtest_main)
  # The cases run the programs; build them first.
  add_dependencies(e2e_tests fwload-emu fwload-libusb)
  gtest_discover_tests(e2e_tests TEST_FILTER "-Slow/*")
  gtest_discover_tests(e2e_tests TEST_FILTER "Slow/*"
    PROPERTIES LABELS slow TIMEOUT 60)

  add_executable(emu_model_tests e2e_emu_model_test.cc)
  target_link_libraries(emu_model_tests PRIVATE fwload_emu_model
    GTest::gtest_main)
  gtest_discover_tests(emu_model_tests)
endif()
