# SPDX-License-Identifier: MIT
# fwload-VERSION-win64.zip: the program with its README, licence and
# changelog side by side, under names that open on a double click.
install(FILES ${PROJECT_SOURCE_DIR}/winusb/README.md DESTINATION . RENAME README.md)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION .)

set(CPACK_GENERATOR ZIP)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
else()
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
endif()
