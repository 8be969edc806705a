#!/bin/sh
# Private CUPS server for tests: own config, Unix socket only, nothing of /etc/cups used.
#   cups-test-server.sh install   apt packages (idempotent)
#   cups-test-server.sh start     write config, start cupsd, create queues, print export line
#   cups-test-server.sh stop      stop cupsd by PID (logs are kept)
# Env: CUPS_TEST_ROOT (required, absolute). Clients use
#   CUPS_SERVER=$CUPS_TEST_ROOT/run/cups.sock   (Unix socket only, no TCP port)
# Every job lands in $CUPS_TEST_ROOT/out/<queue>-<job-id>.bin, written by a
# private "capture" backend and renamed into place only when complete.
set -eu
ROOT=${CUPS_TEST_ROOT:?set CUPS_TEST_ROOT to an absolute folder}
SOCK=$ROOT/run/cups.sock

install_pkgs() {  # scripts/setup installs these too
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq   # a fresh machine has no lists
  apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends \
    cups-daemon cups-client cups-filters libcups2-dev \
    libcairo2-dev libpango1.0-dev fonts-dejavu-core poppler-utils
}

write_conf() {
  mkdir -p "$ROOT/etc" "$ROOT/spool/tmp" "$ROOT/run" "$ROOT/cache" "$ROOT/log" \
           "$ROOT/out" "$ROOT/lib/backend"
  # Filters run as user lp and read spool files: $ROOT must be traversable
  # (mktemp -d gives 0700 -> "execv failed: Permission denied", job stopped).
  chmod 755 "$ROOT" "$ROOT/out"
  cat > "$ROOT/etc/cups-files.conf" <<EOF
ServerRoot $ROOT/etc
ServerBin $ROOT/lib
RequestRoot $ROOT/spool
TempDir $ROOT/spool/tmp
StateDir $ROOT/run
CacheDir $ROOT/cache
ErrorLog $ROOT/log/error_log
AccessLog $ROOT/log/access_log
PageLog $ROOT/log/page_log
Printcap $ROOT/run/printcap
User lp
Group lp
SystemGroup root lpadmin
EOF
  cat > "$ROOT/etc/cupsd.conf" <<EOF
LogLevel ${CUPS_TEST_LOGLEVEL:-info}
MaxLogSize 0
Listen $SOCK
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultShared No
ErrorPolicy abort-job
PreserveJobHistory Yes
PreserveJobFiles No
<Location />
  Order allow,deny
  Allow localhost
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    Order deny,allow
  </Limit>
  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs Set-Job-Attributes Cancel-Job Cancel-My-Jobs Close-Job CUPS-Move-Job CUPS-Get-Document>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default CUPS-Get-Devices Pause-Printer Resume-Printer Enable-Printer Disable-Printer Hold-New-Jobs Release-Held-New-Jobs Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
  # Private ServerBin = stock filters/helpers (daemon/ holds cups-exec, which
  # cupsd needs to run anything) + our backend.
  for d in filter daemon driver monitor notifier cgi-bin; do
    ln -sfn "/usr/lib/cups/$d" "$ROOT/lib/$d"
  done
  cat > "$ROOT/lib/backend/capture" <<'EOF'
#!/bin/sh
# DEVICE_URI=capture:/abs/dir -> /abs/dir/$PRINTER-<job-id>.bin (atomic rename)
if [ $# -eq 0 ]; then echo 'direct capture "Unknown" "Capture job data to files"'; exit 0; fi
dir=${DEVICE_URI#capture:}
out="$dir/$PRINTER-$1.bin"
if [ -n "${6:-}" ]; then cat -- "$6" >"$out.part"; else cat >"$out.part"; fi || exit 1
chmod 0644 "$out.part"   # cupsd umask is 077; let non-root tests read it
exec mv -f -- "$out.part" "$out"
EOF
  chmod 700 "$ROOT/lib/backend/capture"   # root-owned 0700 => cupsd runs it as root
}

pid_alive() {  # a zombie counts as dead (our cupsd's parent is gone)
  [ -e "/proc/$1" ] && [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" != Z ]
}

is_running() {
  [ -f "$ROOT/cupsd.pid" ] && pid_alive "$(cat "$ROOT/cupsd.pid")"
}

start() {
  if is_running; then echo "export CUPS_SERVER=$SOCK"; return 0; fi
  write_conf
  cupsd -t -c "$ROOT/etc/cupsd.conf" -s "$ROOT/etc/cups-files.conf" >"$ROOT/log/cupsd-t.out" 2>&1 ||
    { cat "$ROOT/log/cupsd-t.out" >&2; exit 1; }
  # Daemon mode returns once the scheduler listens (~50 ms). Paths must be
  # absolute. cupsd writes StateDir/cupsd.pid itself (and deletes it on exit).
  cupsd -c "$ROOT/etc/cupsd.conf" -s "$ROOT/etc/cups-files.conf" </dev/null >"$ROOT/log/cupsd.out" 2>&1 ||
    { cat "$ROOT/log/cupsd.out" "$ROOT/log/error_log" >&2; exit 1; }
  cp "$ROOT/run/cupsd.pid" "$ROOT/cupsd.pid"
  export CUPS_SERVER="$SOCK"
  i=0   # belt and braces; note lpstat -r exits 0 either way, so match the text
  until lpstat -r 2>/dev/null | grep -q '^scheduler is running'; do
    i=$((i+1)); [ $i -gt 250 ] && { echo "cupsd did not start" >&2; cat "$ROOT/log/error_log" >&2; exit 1; }
    sleep 0.02
  done
  # Queue 1: raw queue (no -m/-P: no PPD, no deprecation warning) -> exact bytes
  lpadmin -p ReceiptRaw -E -v "capture:$ROOT/out" \
          -D "Receipt printer (raw capture)" -L "CI bench" 2>>"$ROOT/log/lpadmin.err"
  # Queue 2: PDF/text through a real driver chain (pdftopdf) -> PDF. The PPD
  # is given as a file: -m needs cups-driverd, which only the full cups
  # package ships.
  lpadmin -p ReceiptPDF -E -v "capture:$ROOT/out" \
          -P /usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd \
          -D "PDF capture" -L "CI bench" 2>>"$ROOT/log/lpadmin.err"
  lpadmin -d ReceiptRaw
  echo "export CUPS_SERVER=$SOCK"
}

stop() {
  if is_running; then
    pid=$(cat "$ROOT/cupsd.pid"); kill "$pid"
    i=0
    while pid_alive "$pid"; do
      i=$((i+1)); [ $i -gt 250 ] && { kill -9 "$pid"; break; }; sleep 0.02
    done
  fi
  rm -f "$ROOT/cupsd.pid"
}

case "${1:-}" in
  install) install_pkgs ;;
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 install|start|stop" >&2; exit 2 ;;
esac
