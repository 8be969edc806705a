#!/bin/sh
# Runs one Windows program under Wine for ctest. A program that Wine cannot
# start or that ends early may print nothing at all: its exit status is then
# the only trace, so a failing run names it.
"$@"
status=$?
if [ "$status" -ne 0 ]; then
  echo "wine-run: '$*' ended with exit status $status" >&2
fi
exit "$status"
