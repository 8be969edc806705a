#!/bin/sh
# Started by WebKitWebDriver in place of the program: runs it with the
# arguments the driver gives, keeps its console in files and records its pid
# and its exit status, which the driver does not report.
dir=${PELMAR_E2E_RUN_DIR:?}
"${PELMAR_E2E_AGENT:?}" "$@" >>"$dir/stdout.log" 2>>"$dir/stderr.log" &
child=$!
echo "$child" >"$dir/pid"
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
wait "$child"
code=$?
# A trapped signal ends the wait early: wait again for the real status.
while kill -0 "$child" 2>/dev/null; do
  wait "$child"
  code=$?
done
echo "$code" >"$dir/exit"
exit "$code"
