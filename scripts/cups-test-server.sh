#!/usr/bin/env bash
# Private CUPS server for tests: own config, Unix socket only, nothing of /etc/cups used.
#   cups-test-server.sh install   apt packages (idempotent)
#   cups-test-server.sh start     write config, start cupsd, create queues, print export line
#   cups-test-server.sh stop      stop cupsd by PID (logs are kept)
# Env: CUPS_TEST_ROOT (required, absolute); CUPS_TEST_OUT (absolute, default
# $CUPS_TEST_ROOT/out): where the two queues' jobs land. Clients use
#   CUPS_SERVER=$CUPS_TEST_ROOT/run/cups.sock   (Unix socket only, no TCP port)
# start prints the export line of CUPS_SERVER and PELMAR_CUPS_OUT (= the out folder).
# Each job lands in <out>/<queue>-<job-id>.bin (raw queues: the exact bytes) or
# <out>/<queue>-<job-id>.pdf (driver queues: the PDF alone, without the job-language
# wrapper the PPD puts around it), written by a private "capture" backend and
# renamed into place only when complete (<queue>-<job-id>.<pid>.<ext> when a job of
# that number, before a crash of the server, has the name already).
# Runs as whoever starts it: as a normal user the server, its filters and the
# capture backend run as that user, and only that user may change the queues.
set -eu
. "$(dirname "$0")/common.sh"
ROOT=${CUPS_TEST_ROOT:?set CUPS_TEST_ROOT to an absolute folder}
OUT=${CUPS_TEST_OUT:-$ROOT/out}
case $ROOT$OUT in *" "*|*"'"*) echo "cups-test-server: no spaces or quotes in CUPS_TEST_ROOT / CUPS_TEST_OUT" >&2; exit 2 ;; esac
case $OUT in /*) ;; *) echo "cups-test-server: CUPS_TEST_OUT must be absolute: $OUT" >&2; exit 2 ;; esac
SOCK=$ROOT/run/cups.sock
# Debian keeps the server and its admin tools in /usr/sbin, which a normal
# user's PATH lacks.
CUPSD=/usr/sbin/cupsd
LPADMIN=/usr/sbin/lpadmin
LPSTAT=/usr/bin/lpstat
ME=$(id -un)

install_pkgs() {  # scripts/setup installs these too
  export DEBIAN_FRONTEND=noninteractive
  sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq   # a fresh machine has no lists
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends \
    cups-daemon cups-client cups-filters libcups2-dev \
    libcairo2-dev libpango1.0-dev fonts-dejavu-core poppler-utils
}

write_conf() {
  mkdir -p "$ROOT/etc" "$ROOT/spool/tmp" "$ROOT/run" "$ROOT/cache" "$ROOT/log" \
           "$OUT" "$ROOT/lib/backend"
  # Under root, filters run as user lp and read spool files: $ROOT must be
  # traversable (mktemp -d gives 0700 -> "execv failed: Permission denied").
  chmod 755 "$ROOT"
  if [ "$(id -u)" -eq 0 ]; then
    # A root cupsd runs its filters as User (lp), and the capture backend
    # (root-owned 0700, see below) as root, the invoking user.
    run_as="User lp
Group lp
SystemGroup root lpadmin"
  else
    # A server not started by root runs everything as its own user.
    run_as="User $ME
Group $(id -gn)
SystemGroup root"
  fi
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
$run_as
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
    Require user @OWNER @SYSTEM $ME
    Order deny,allow
  </Limit>
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default CUPS-Get-Devices Pause-Printer Resume-Printer Enable-Printer Disable-Printer Hold-New-Jobs Release-Held-New-Jobs Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>
    # Whoever started the server administers it (checked through the Unix
    # socket's peer credentials); it listens on nothing else.
    AuthType Default
    Require user $ME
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
# DEVICE_URI=capture:/abs/dir -> /abs/dir/$PRINTER-<job-id>.bin, or .pdf when
# the queue's driver made a PDF (atomic rename: a file there is complete).
if [ $# -eq 0 ]; then echo 'direct capture "Unknown" "Capture job data to files"'; exit 0; fi
dir=${DEVICE_URI#capture:}
part="$dir/$PRINTER-$1.part"
if [ -n "${6:-}" ]; then cat -- "$6" >"$part"; else cat >"$part"; fi || exit 1
ext=bin
# A queue with a PPD whose chain ends in PDF: the PPD (e.g. Generic PDF) may
# wrap the PDF in PJL for a real printer. Keep %PDF- up to the last %%EOF so
# the receipt opens in a PDF viewer as it is.
if [ -f "${PPD:-}" ]; then
  case ${FINAL_CONTENT_TYPE:-} in
    application/pdf|application/vnd.cups-pdf)
      start=$(grep -abo '%PDF-' "$part" | head -n1 | cut -d: -f1)
      end=$(grep -abo '%%EOF' "$part" | tail -n1 | cut -d: -f1)
      if [ -n "$start" ] && [ -n "$end" ] && [ "$end" -gt "$start" ]; then
        { tail -c +"$((start + 1))" "$part" | head -c "$((end + 5 - start))" && echo; } >"$part.unwrapped" &&
          mv -f -- "$part.unwrapped" "$part" || { echo "ERROR: capture: cannot unwrap the PDF of job $1" >&2; exit 1; }
        ext=pdf
      fi ;;
  esac
fi
chmod 0644 "$part"   # cupsd's umask is 077; others' tests may read it
target="$dir/$PRINTER-$1.$ext"
# A server restarted after a crash hands out job numbers again: an earlier
# job's file stays, and this one gets its process id in its name.
[ ! -e "$target" ] || target="$dir/$PRINTER-$1.$$.$ext"
exec mv -f -- "$part" "$target"
EOF
  # Root-owned 0700 => a root cupsd runs it as root (the invoking user, who
  # owns the out folder); any other cupsd runs it as its own user.
  chmod 700 "$ROOT/lib/backend/capture"
}

pid_alive() {  # a zombie counts as dead (our cupsd's parent is gone)
  [ -e "/proc/$1" ] && [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" != Z ]
}

is_running() {
  [ -f "$ROOT/cupsd.pid" ] && pid_alive "$(cat "$ROOT/cupsd.pid")"
}

# Runs lpadmin and shows why it failed (its deprecation warning for -P is
# expected and kept out of a good start).
admin() {
  if ! err=$("$LPADMIN" "$@" 2>&1); then
    echo "cups-test-server: lpadmin $* failed: $err" >&2
    exit 1
  fi
}

start() {
  if is_running; then printf 'export CUPS_SERVER=%q PELMAR_CUPS_OUT=%q\n' "$SOCK" "$OUT"; return 0; fi
  [ -x "$CUPSD" ] || { echo "cups-test-server: $CUPSD is missing (scripts/setup installs cups-daemon)" >&2; exit 1; }
  write_conf
  "$CUPSD" -t -c "$ROOT/etc/cupsd.conf" -s "$ROOT/etc/cups-files.conf" >"$ROOT/log/cupsd-t.out" 2>&1 ||
    { echo "cups-test-server: cupsd rejects its configuration:" >&2; cat "$ROOT/log/cupsd-t.out" >&2; exit 1; }
  # Daemon mode returns once the scheduler listens (~50 ms). Paths must be
  # absolute. cupsd writes StateDir/cupsd.pid itself (and deletes it on exit).
  "$CUPSD" -c "$ROOT/etc/cupsd.conf" -s "$ROOT/etc/cups-files.conf" </dev/null >"$ROOT/log/cupsd.out" 2>&1 ||
    { echo "cups-test-server: cupsd did not start:" >&2; cat "$ROOT/log/cupsd.out" "$ROOT/log/error_log" >&2; exit 1; }
  cp "$ROOT/run/cupsd.pid" "$ROOT/cupsd.pid"
  export CUPS_SERVER="$SOCK"
  # Belt and braces; lpstat -r exits 0 either way, so match the text.
  scheduler_answers() { "$LPSTAT" -r 2>/dev/null | grep -q '^scheduler is running'; }
  wait_until 5 scheduler_answers ||
    { echo "cups-test-server: cupsd did not answer" >&2; cat "$ROOT/log/error_log" >&2; exit 1; }
  # Queue 1: raw queue (no -m/-P: no PPD, no deprecation warning) -> exact bytes
  admin -p ReceiptRaw -E -v "capture:$OUT" -D "Receipt printer (raw capture)" -L "CI bench"
  # Queue 2: PDF/text through a real driver chain (pdftopdf) -> PDF. The PPD
  # is given as a file: -m needs cups-driverd, which only the full cups
  # package ships.
  admin -p ReceiptPDF -E -v "capture:$OUT" -P /usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd \
        -D "PDF capture" -L "CI bench"
  admin -d ReceiptRaw
  printf 'export CUPS_SERVER=%q PELMAR_CUPS_OUT=%q\n' "$SOCK" "$OUT"
}

stop() {
  if is_running; then
    pid=$(cat "$ROOT/cupsd.pid"); kill "$pid"
    pid_ended() { ! pid_alive "$1"; }
    wait_until 5 pid_ended "$pid" || kill -9 "$pid"
  fi
  rm -f "$ROOT/cupsd.pid"
}

case "${1:-}" in
  install) install_pkgs ;;
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 install|start|stop" >&2; exit 2 ;;
esac
