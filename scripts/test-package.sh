#!/usr/bin/env bash
# Checks the Debian package. scripts/package.sh builds it (release build,
# cpack, lintian without errors); then the archive, the control files and the
# unit are checked against each other, and the programs as unpacked from the
# package serve a simulated register from the configuration the package
# installs: the driver loads from its installed path, a sale is printed, the
# page and the health answer.
#
#   bash scripts/test-package.sh [--deb FILE] [--chroot] [--boot]
#     --deb FILE  check this package instead of building one
#     --chroot    also install it with apt-get into a fresh Debian 12 made by
#                 debootstrap (needs root, the Debian mirror and a few
#                 minutes): user, groups, folders and configuration as the
#                 maintainer scripts leave them, the service started as the
#                 unit starts it, then purged.
#     --boot      also boot a fresh Debian 12 with systemd in systemd-nspawn
#                 (package systemd-container; root, the mirror, a few minutes)
#                 and let systemd run the unit: started by the installation,
#                 restarted after a change of the configuration, serving,
#                 stopped, purged.
set -euo pipefail

DEB=""
CHROOT=0
BOOT=0
while [ $# -gt 0 ]; do
  case "$1" in
    --deb) DEB=$(realpath "$2"); shift 2 ;;
    --chroot) CHROOT=1; shift ;;
    --boot) BOOT=1; shift ;;
    *) echo "usage: $0 [--deb FILE] [--chroot] [--boot]" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
if [ -z "$DEB" ]; then
  DEB=$(./scripts/package.sh | tail -1)
fi
echo "== checking $DEB"

T=$(mktemp -d /tmp/xelo-pkg-test.XXXXXX)
PIDS=()
MOUNTS=()
CLEAN_DIRS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  local i
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do umount "${MOUNTS[i]}" 2>/dev/null || umount -l "${MOUNTS[i]}" || true; done
  # Never follow a bind mount that is still there into the machine's /dev.
  for m in "${MOUNTS[@]}"; do
    if mountpoint -q "$m"; then echo "test-package: $m still mounted, $T left in place" >&2; return; fi
  done
  rm -rf --one-file-system "$T"
  for d in "${CLEAN_DIRS[@]}"; do rm -rf "$d"; done
}
trap cleanup EXIT

FAILS=0
fail() { echo "FAIL: $*" >&2; FAILS=$((FAILS + 1)); }
SECTION_FAILS=0
# Closes a group of checks: "ok" when none of them failed.
ok() {
  if [ "$FAILS" = "$SECTION_FAILS" ]; then echo "ok: $*"; else echo "failed: $*"; fi
  SECTION_FAILS=$FAILS
}

# --- control files -----------------------------------------------------------------
CTL=$T/control
dpkg-deb -e "$DEB" "$CTL"
depends=$(dpkg-deb -f "$DEB" Depends)
# adduser for the maintainer scripts; the rest shows dpkg-shlibdeps ran.
for dep in adduser libc6 libstdc++6 libsqlite3-0 libminizip1 libqrencode4; do
  [[ ", $depends," == *", $dep "* || ", $depends," == *", $dep,"* ]] || fail "Depends lacks $dep: $depends"
done
[ "$(cat "$CTL/conffiles")" = /etc/xelo-server/xelo-server.toml ] || fail "conffiles: $(cat "$CTL/conffiles")"
grep -qx 'activate-noawait ldconfig' "$CTL/triggers" || fail "no ldconfig trigger"
for script in postinst prerm postrm; do
  [ "$(stat -c %a "$CTL/$script")" = 755 ] || fail "$script is not 0755"
  sh -n "$CTL/$script" || fail "$script: syntax"
done
ok "control files"

# --- the archive ---------------------------------------------------------------------
LIST=$T/contents
dpkg-deb -c "$DEB" | awk '{print $1, $2, $6}' > "$LIST"
awk '$2 != "root/root" {print "FAIL: not root/root: " $0; bad=1} END {exit bad}' "$LIST" >&2 || FAILS=$((FAILS + 1))
# Nothing writable by group or others, nothing set-id; folders 0755.
awk 'substr($1,6,1) == "w" || substr($1,9,1) == "w" || $1 ~ /[sS]/ || ($1 ~ /^d/ && $1 != "drwxr-xr-x") \
     {print "FAIL: mode " $0; bad=1} END {exit bad}' "$LIST" >&2 || FAILS=$((FAILS + 1))
while read -r mode path; do
  grep -qxF -- "$mode root/root ./$path" "$LIST" || fail "missing or wrong mode (want $mode): /$path"
done <<'EOF'
-rw-r--r-- usr/lib/x86_64-linux-gnu/libXeloViki.so
-rw-r--r-- usr/include/Xelo.h
-rwxr-xr-x usr/bin/xelo-server
-rwxr-xr-x usr/bin/xelo-host
-rwxr-xr-x usr/bin/xelo-sim
-rw-r--r-- etc/xelo-server/xelo-server.toml
-rw-r--r-- lib/systemd/system/xelo-server.service
-rw-r--r-- usr/share/man/man1/xelo-server.1.gz
-rw-r--r-- usr/share/man/man1/xelo-host.1.gz
-rw-r--r-- usr/share/man/man1/xelo-sim.1.gz
-rw-r--r-- usr/share/doc/xelo-viki/copyright
-rw-r--r-- usr/share/doc/xelo-viki/changelog.Debian.gz
-rw-r--r-- usr/share/doc/xelo-viki/README.md
-rw-r--r-- usr/share/doc/xelo-viki/docs/server.md
-rw-r--r-- usr/share/doc/xelo-viki/docs/packaging.md
-rw-r--r-- usr/share/doc/xelo-viki/examples/sale.xml
-rw-r--r-- usr/share/doc/xelo-viki/examples/server/sale-task.json
-rw-r--r-- usr/share/lintian/overrides/xelo-viki
EOF

ROOT=$T/root
dpkg-deb -x "$DEB" "$ROOT"
LIB=$ROOT/usr/lib/x86_64-linux-gnu/libXeloViki.so
for f in "$LIB" "$ROOT"/usr/bin/*; do
  readelf -S -W "$f" | grep -q '\.symtab' && fail "not stripped: ${f#"$ROOT"}"
done
# Hosts ask the loader for the plain name; the soname must be the same.
readelf -d "$LIB" | grep -q 'SONAME.*\[libXeloViki.so\]' || fail "soname of libXeloViki.so: $(readelf -d "$LIB" | grep SONAME)"
ok "archive contents, owners and modes"

# --- the unit and the configuration, against each other and the package -------------
UNIT=$ROOT/lib/systemd/system/xelo-server.service
CONF_SHIPPED=$ROOT/etc/xelo-server/xelo-server.toml
key() { sed -n "s/^$1=//p" "$UNIT" | tail -1; }
conf() { sed -n "s/^$1 *= *\"\(.*\)\"/\1/p" "$CONF_SHIPPED" | head -1; }
[ "$(key User)" = xelo-server ] || fail "User=$(key User)"
[ "$(key Group)" = xelo-server ] || fail "Group=$(key Group)"
[[ " $(key SupplementaryGroups) " == *" dialout "* ]] || fail "SupplementaryGroups=$(key SupplementaryGroups) lacks dialout"
[ "$(key StateDirectory)" = xelo-server ] || fail "StateDirectory=$(key StateDirectory)"
read -r -a exec_start <<<"$(key ExecStart)"
[ -x "$ROOT${exec_start[0]}" ] || fail "ExecStart program ${exec_start[0]} is not in the package"
[ "${exec_start[1]:-}" = --config ] && grep -qxF "${exec_start[2]:-}" "$CTL/conffiles" ||
  fail "ExecStart does not read the packaged configuration: ${exec_start[*]}"
# Registers are serial devices: nothing may hide /dev/tty* from the service.
for hiding in '^PrivateDevices=(yes|true|1)' '^DevicePolicy=(closed|strict)' '^DeviceAllow=' '^ProtectClock=(yes|true|1)'; do
  grep -Eq "$hiding" "$UNIT" && fail "the unit hides the serial ports: $(grep -E "$hiding" "$UNIT")"
done
[ -f "$ROOT$(conf library)" ] || fail "library = \"$(conf library)\" is not in the package"
[[ "$(conf database)" == /var/lib/xelo-server/* ]] || fail "database = \"$(conf database)\" is outside the state folder"
[ "$(conf logs)" = /var/log/xelo-server ] || fail "logs = \"$(conf logs)\""
[[ "$(conf listen)" == 127.0.0.1:* ]] || fail "listen = \"$(conf listen)\" is not loopback"
# systemd checks the unit's syntax and settings (unknown keys are printed, not
# failed, so any output fails); the programs are looked up where they were unpacked.
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$T/unit"
  sed "s|/usr/bin/|$ROOT/usr/bin/|g" "$UNIT" > "$T/unit/xelo-server.service"
  verify=$(MANPATH=$ROOT/usr/share/man systemd-analyze verify "$T/unit/xelo-server.service" 2>&1) || fail "systemd-analyze verify: $verify"
  [ -z "$verify" ] || fail "systemd-analyze verify: $verify"
fi
"$ROOT/usr/bin/xelo-server" --config "$CONF_SHIPPED" --check >/dev/null || fail "the packaged configuration does not pass --check"
ok "unit and configuration"

# --- the unpacked programs serve a simulated register -----------------------------------
# Starts SERVER_CMD with config $1, output to $2; sets SERVER_PID and PORT.
start_server() {
  local config=$1 out=$2
  "${SERVER_CMD[@]}" --config "$config" > "$out" 2>&1 &
  PIDS+=($!)
  SERVER_PID=$!
  PORT=""
  for _ in $(seq 100); do
    PORT=$(sed -n 's/^xelo-server: listening on [^ ]*:\([0-9]*\) .*/\1/p' "$out")
    [ -n "$PORT" ] && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  fail "the server did not start: $(cat "$out")"
  return 1
}
# Waits for the register to come online, prints a sale, checks the tape, the
# health and the page. $1 is the server's base URL, $2 the tape, $3 the sale task.
serve_checks() {
  local url=$1 tape=$2 task=$3 health=""
  for _ in $(seq 100); do
    health=$(curl -sS "$url/api/v1/health" || true)
    [[ "$health" == *'"online":1'* ]] && break
    sleep 0.1
  done
  [[ "$health" == *'"online":1'* ]] || { fail "the register did not come online: $health"; return; }
  local answer
  answer=$(curl -sS -X POST "$url/api/v1/tasks?wait=30" -H 'Content-Type: application/json' --data-binary "@$task")
  [[ "$answer" == *'"state":"done"'* && "$answer" == *'"result_code":0'* ]] || fail "the sale did not finish: $answer"
  grep -q 'КАССОВЫЙ ЧЕК' "$tape" || fail "no receipt on the tape: $(cat "$tape")"
  local page
  page=$(curl -sS -o /dev/null -w '%{http_code} %{content_type}' "$url/")
  [[ "$page" == "200 text/html"* ]] || fail "the page at / answers $page"
}

SIMDIR=$T/sim
mkdir -p "$SIMDIR" "$T/var/lib" "$T/var/log"
"$ROOT/usr/bin/xelo-sim" --link "$SIMDIR/till-1" --shift open --work-begun --tape "$SIMDIR/till-1.tape" \
  > "$SIMDIR/sim.out" 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do [ -e "$SIMDIR/till-1" ] && break; sleep 0.1; done
# The packaged configuration with the paths of this run; every setting
# changed must be there to change.
RUNCONF=$T/xelo-server.toml
cp "$CONF_SHIPPED" "$RUNCONF"
for pair in "listen|127.0.0.1:0" "database|$T/var/lib/tasks.db" "logs|$T/var/log" "library|$LIB" \
            "PortPath|$SIMDIR/till-1"; do
  k=${pair%%|*}
  grep -q "^$k = " "$RUNCONF" || fail "the packaged configuration has no $k"
  sed -i "s|^$k = .*|$k = \"${pair#*|}\"|" "$RUNCONF"
done
SERVER_CMD=("$ROOT/usr/bin/xelo-server")
if start_server "$RUNCONF" "$T/server.out"; then
  serve_checks "http://127.0.0.1:$PORT" "$SIMDIR/till-1.tape" "$ROOT/usr/share/doc/xelo-viki/examples/server/sale-task.json"
  ls "$T/var/log/till-1/"*.log >/dev/null 2>&1 || fail "no driver log under the configured logs folder"
  kill -TERM "$SERVER_PID"
  wait "$SERVER_PID" || fail "the server did not stop cleanly on SIGTERM: $(cat "$T/server.out")"
fi
"$ROOT/usr/bin/xelo-host" --help >/dev/null || fail "xelo-host --help"
ok "unpacked programs"

# --- a fresh Debian 12 ----------------------------------------------------------------------
MIRROR=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
MIRROR=${MIRROR:-http://deb.debian.org/debian}
# A fresh Debian 12 in folder $1; more packages in $2 (comma-separated).
fresh_debian() {
  [ "$(id -u)" = 0 ] || { echo "test-package: a fresh system needs root" >&2; exit 2; }
  command -v debootstrap >/dev/null || { echo "test-package: needs debootstrap (apt-get install debootstrap)" >&2; exit 2; }
  echo "== debootstrap bookworm from $MIRROR"
  debootstrap --variant=minbase ${2:+--include="$2"} bookworm "$1" "$MIRROR" > "$T/debootstrap.log" 2>&1 ||
    { tail -20 "$T/debootstrap.log" >&2; fail "debootstrap"; exit 1; }
}

if [ "$CHROOT" = 1 ]; then
  C=$T/chroot
  fresh_debian "$C"
  for m in proc dev dev/pts; do
    case $m in proc) mount -t proc proc "$C/proc" ;; *) mount --bind "/$m" "$C/$m" ;; esac
    MOUNTS+=("$C/$m")
  done
  cp /etc/resolv.conf "$C/etc/resolv.conf"
  cp "$DEB" "$C/tmp/"
  # Names of users and groups are the chroot's own: ask inside it.
  in_c() { chroot "$C" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }
  echo "== apt-get install ./$(basename "$DEB")"
  in_c apt-get update -q > "$T/apt.log" 2>&1
  in_c apt-get install -y -q --no-install-recommends "./tmp/$(basename "$DEB")" >> "$T/apt.log" 2>&1 ||
    { tail -30 "$T/apt.log" >&2; fail "apt-get install"; exit 1; }
  in_c id -nG xelo-server | tr ' ' '\n' | grep -qx dialout || fail "xelo-server is not in dialout: $(in_c id xelo-server)"
  [ "$(in_c getent passwd xelo-server | cut -d: -f7)" = /usr/sbin/nologin ] || fail "xelo-server can log in"
  for check in "/var/lib/xelo-server xelo-server:xelo-server 750" "/var/log/xelo-server xelo-server:xelo-server 750" \
               "/etc/xelo-server/xelo-server.toml root:xelo-server 640"; do
    read -r path want_owner want_mode <<<"$check"
    got=$(in_c stat -c '%U:%G %a' "$path" 2>&1) || true
    [ "$got" = "$want_owner $want_mode" ] || fail "$path is $got, want $want_owner $want_mode"
  done
  [[ "$(in_c ldconfig -p)" == *"libXeloViki.so "* ]] || fail "the loader does not know libXeloViki.so"
  in_c test -L /etc/systemd/system/multi-user.target.wants/xelo-server.service || fail "the unit is not enabled"
  # The register: the simulator's terminal given to dialout, like a real port.
  mkdir -p "$C/run/xelo-sim"
  chroot "$C" /usr/bin/xelo-sim --link /run/xelo-sim/till-1 --shift open --work-begun --tape /run/xelo-sim/till-1.tape \
    > "$T/chroot-sim.out" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 50); do [ -L "$C/run/xelo-sim/till-1" ] && break; sleep 0.1; done
  pty=$(readlink "$C/run/xelo-sim/till-1")
  chgrp dialout "$C$pty" && chmod 0660 "$C$pty"
  # The installed configuration, as an administrator would edit it: this
  # register, and any free port (the chroot shares this machine's network).
  sed -i -e 's|^PortPath = .*|PortPath = "/run/xelo-sim/till-1"|' -e 's|^listen = .*|listen = "127.0.0.1:0"|' \
    "$C/etc/xelo-server/xelo-server.toml"
  # Started as the unit starts it: its user, groups, folder, umask and commands.
  UNIT=$C/lib/systemd/system/xelo-server.service
  read -r -a pre <<<"$(key ExecStartPre)"
  read -r -a exec_start <<<"$(key ExecStart)"
  as_unit=(chroot --userspec="$(key User):$(key Group)" --groups="$(key SupplementaryGroups)" "$C"
           env -i PATH=/usr/bin:/bin sh -c "cd $(key WorkingDirectory) && umask $(key UMask) && exec \"\$@\"" unit)
  "${as_unit[@]}" "${pre[@]}" >/dev/null || fail "ExecStartPre fails: ${pre[*]}"
  SERVER_CMD=("${as_unit[@]}" "${exec_start[@]:0:1}")
  if start_server "${exec_start[2]}" "$T/chroot-server.out"; then
    serve_checks "http://127.0.0.1:$PORT" "$C/run/xelo-sim/till-1.tape" "$C/usr/share/doc/xelo-viki/examples/server/sale-task.json"
    [ "$(in_c stat -c %U /var/lib/xelo-server/tasks.db 2>&1)" = xelo-server ] || fail "task store not written by xelo-server"
    ls "$C/var/log/xelo-server/till-1/"*.log >/dev/null 2>&1 || fail "no driver log under /var/log/xelo-server"
    kill -TERM "$SERVER_PID"
    wait "$SERVER_PID" || fail "the service did not stop cleanly on SIGTERM"
  fi
  in_c apt-get purge -y -q xelo-viki >> "$T/apt.log" 2>&1 || fail "apt-get purge"
  for gone in /etc/xelo-server /var/lib/xelo-server /var/log/xelo-server /usr/bin/xelo-server \
              /etc/systemd/system/multi-user.target.wants/xelo-server.service; do
    [ ! -e "$C$gone" ] || fail "$gone is still there after purge"
  done
  [[ "$(in_c ldconfig -p)" != *libXeloViki* ]] || fail "the loader still knows libXeloViki.so after purge"
  ok "installed, served and purged in a fresh Debian 12"
fi

# --- systemd runs the unit -----------------------------------------------------------------
if [ "$BOOT" = 1 ]; then
  command -v systemd-nspawn >/dev/null ||
    { echo "test-package: --boot needs systemd-nspawn (apt-get install systemd-container)" >&2; exit 2; }
  B=$T/boot
  fresh_debian "$B" systemd,systemd-sysv,dbus
  cp "$DEB" "$B/root/"
  echo xelo-pkg-test > "$B/etc/hostname"
  echo "== booting it in systemd-nspawn"
  # systemd-nspawn leaves its folder under /run; it goes with the test if it was not there.
  [ -e /run/systemd/nspawn ] || CLEAN_DIRS+=(/run/systemd/nspawn)
  # No systemd on the host to register with: the container stays in this scope.
  systemd-nspawn -D "$B" -b --register=no --keep-unit --console=passive -M xelo-pkg-test > "$T/boot.log" 2>&1 &
  NSPAWN=$!
  PIDS+=("$NSPAWN")
  LEADER=""
  in_b() { nsenter -t "$LEADER" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }
  state=""
  for _ in $(seq 120); do
    [ -n "$LEADER" ] || LEADER=$(pgrep -P "$NSPAWN" | head -1)
    [ -n "$LEADER" ] && state=$(in_b systemctl is-system-running 2>/dev/null) || true
    [[ "$state" == running || "$state" == degraded ]] && break
    sleep 0.5
  done
  if [[ "$state" != running && "$state" != degraded ]]; then
    fail "the container did not boot ($state): $(tail -5 "$T/boot.log")"
  else
    in_b apt-get update -q > "$T/boot-apt.log" 2>&1 || fail "apt-get update: $(tail -3 "$T/boot-apt.log")"
    in_b apt-get install -y -q --no-install-recommends "/root/$(basename "$DEB")" >> "$T/boot-apt.log" 2>&1 ||
      { tail -30 "$T/boot-apt.log" >&2; fail "apt-get install"; }
    [ "$(in_b systemctl is-enabled xelo-server 2>&1)" = enabled ] || fail "the unit is not enabled after installation"
    active=""
    for _ in $(seq 50); do active=$(in_b systemctl is-active xelo-server 2>&1) || true; [ "$active" = active ] && break; sleep 0.1; done
    [ "$active" = active ] || fail "the installation did not start the unit: $(in_b systemctl status xelo-server --no-pager 2>&1 | tail -5)"
    # The register: a simulator whose terminal belongs to dialout like a real
    # port; its link and tape outside /tmp, which is private to the service.
    in_b mkdir -p /srv/xelo-sim
    in_b systemd-run -q --unit=xelo-sim-till-1 /usr/bin/xelo-sim --link /srv/xelo-sim/till-1 --shift open --work-begun \
      --tape /srv/xelo-sim/till-1.tape || fail "cannot start the simulator"
    for _ in $(seq 50); do [ -L "$B/srv/xelo-sim/till-1" ] && break; sleep 0.1; done
    in_b sh -c 'chgrp dialout "$(readlink -f /srv/xelo-sim/till-1)" && chmod 0660 "$(readlink -f /srv/xelo-sim/till-1)"' ||
      fail "no simulator terminal"
    # The configuration as an administrator edits it, and any free port (the
    # container shares this machine's network).
    in_b sed -i -e 's|^PortPath = .*|PortPath = "/srv/xelo-sim/till-1"|' -e 's|^listen = .*|listen = "127.0.0.1:0"|' \
      /etc/xelo-server/xelo-server.toml
    in_b systemctl restart xelo-server || fail "systemctl restart: $(in_b systemctl status xelo-server --no-pager 2>&1 | tail -5)"
    PORT=""
    for _ in $(seq 50); do
      PORT=$(in_b journalctl -u xelo-server -o cat --no-pager | sed -n 's/^xelo-server: listening on [^ ]*:\([0-9]*\) .*/\1/p' | tail -1)
      [ -n "$PORT" ] && [ "$PORT" != 8470 ] && break
      sleep 0.1
    done
    if [ -n "$PORT" ] && [ "$PORT" != 8470 ]; then
      serve_checks "http://127.0.0.1:$PORT" "$B/srv/xelo-sim/till-1.tape" "$B/usr/share/doc/xelo-viki/examples/server/sale-task.json"
    else
      fail "the restarted service does not listen: $(in_b journalctl -u xelo-server -o cat --no-pager | tail -5)"
    fi
    [ "$(in_b systemctl show -p User --value xelo-server)" = xelo-server ] || fail "the unit does not run as xelo-server"
    in_b systemctl stop xelo-server || fail "systemctl stop"
    [ "$(in_b systemctl show -p Result --value xelo-server)" = success ] ||
      fail "the service did not stop cleanly: $(in_b journalctl -u xelo-server -o cat --no-pager | tail -5)"
    in_b systemctl stop xelo-sim-till-1 || true
    in_b apt-get purge -y -q xelo-viki >> "$T/boot-apt.log" 2>&1 || fail "apt-get purge"
    for gone in /etc/xelo-server /var/lib/xelo-server /var/log/xelo-server /lib/systemd/system/xelo-server.service \
                /etc/systemd/system/multi-user.target.wants/xelo-server.service; do
      [ ! -e "$B$gone" ] || fail "$gone is still there after purge"
    done
    in_b systemctl poweroff >/dev/null 2>&1 || true
  fi
  for _ in $(seq 60); do kill -0 "$NSPAWN" 2>/dev/null || break; sleep 0.5; done
  ok "systemd in a fresh Debian 12 started, restarted and stopped the service; purged"
fi

if [ "$FAILS" -gt 0 ]; then
  echo "== $FAILS check(s) failed"
  exit 1
fi
echo "== package checks passed"
