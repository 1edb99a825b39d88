# SPDX-License-Identifier: MIT
# Who the programs are from, as the packages and the Windows version
# resource show it, and the hardening of optimised builds.
set(FWLOAD_VENDOR "the fwload developers")
set(FWLOAD_MAINTAINER "fwload developers <fwload-dev@users.noreply.github.com>"
    CACHE STRING "The packages' maintainer, as \"Name <address>\"")
# The licence's own copyright line, so the two cannot drift apart.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE FWLOAD_COPYRIGHT
     REGEX "^Copyright " LIMIT_COUNT 1)

include(${CMAKE_CURRENT_LIST_DIR}/hardening.cmake)
