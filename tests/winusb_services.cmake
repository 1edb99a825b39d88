# SPDX-License-Identifier: MIT
# The check of the Windows program's own services, cross-built beside it and
# run under Wine by winusb/cross-check.sh; built only when asked for.
add_executable(winusb_services_check EXCLUDE_FROM_ALL
  ${CMAKE_CURRENT_LIST_DIR}/winusb_services_check.cc)
target_link_libraries(winusb_services_check PRIVATE fwload_win32_services)
if(MINGW)
  target_link_options(winusb_services_check PRIVATE -static)
endif()
