#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails when PROGRAM loads a shared library beyond those named: a program
# that loads the C++ runtime or a service library pays for it in every
# run's memory and start (docs/benchmark.md).
#   needed_libraries.sh PROGRAM LIBRARY...
program=$1
shift
status=0
for needed in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  case " $* " in
    *" $needed "*) ;;
    *) echo "$program needs $needed, beyond: $*" >&2; status=1 ;;
  esac
done
exit $status
