# What `cmake --install` and the Debian package carry besides the program:
# the man page and the udev rules that let users open the bootloaders.
set(FWLOAD_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rules go, relative to the install prefix or absolute")

configure_file(${PROJECT_SOURCE_DIR}/man/fwload-libusb.1
               ${PROJECT_BINARY_DIR}/man/fwload-libusb.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/man/fwload-libusb.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/udev/60-fwload.rules
        DESTINATION ${FWLOAD_UDEV_RULES_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fwload)
set(CPACK_PACKAGE_CONTACT "fwload developers <fwload@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Load signed firmware images into USB bootloaders")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
include(CPack)
