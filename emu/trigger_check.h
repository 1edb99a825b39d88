// SPDX-License-Identifier: MIT
// What a description's triggers may name among the others: @D must be
// another description on the command line.
#ifndef FWLOAD_EMU_TRIGGER_CHECK_H
#define FWLOAD_EMU_TRIGGER_CHECK_H

#include <string>
#include <vector>

#include "device_desc.h"

// An error for the user, or "" when every @D names another description.
std::string check_triggers(const std::vector<device_desc> &devices);

#endif
