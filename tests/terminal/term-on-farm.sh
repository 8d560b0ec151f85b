#!/usr/bin/env bash
# orba-term in a real terminal on a board farm's port: the simulated board
# exported by the real port server (ser2net) as RFC 2217 on 127.0.0.1, one
# download armed with Ctrl-T s and its dialog answered with Enter (flash =
# image), then Ctrl-T q putting the terminal back.
#
#   tests/terminal/term-on-farm.sh LINUX_BUILD
set -euo pipefail
source "$(dirname "$0")/board-rig.sh" term-farm "$1"
server_pid=
rig_on_exit() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
}

rig_start_board --flash-out "$work/flash.bin" --baud 57600

# A port nobody listens on now, and whether someone listens on it (read
# from the kernel's table: a connection would open the board's device).
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
listening() { grep -q "0100007F:$(printf '%04X' "$1") 00000000:0000 0A" /proc/net/tcp; }
port=$(free_port)
cat >"$work/ser2net.yaml" <<YAML
connection: &board
    accepter: telnet(rfc2217),tcp,127.0.0.1,$port
    connector: serialdev,$XDG_CONFIG_HOME/orba-monitor/devices/com1,57600n81,local
    options:
      chardelay: false
YAML
# -n: in the foreground; -u: no UUCP locks (the board's link is ours).
ser2net -n -d -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" </dev/null >"$work/ser2net.log" 2>&1 &
server_pid=$!
within 20 listening "$port" || { echo "ser2net did not listen: $(cat "$work/ser2net.log")" >&2; exit 1; }

"$tools/orba-mkimage" --size 8K --record-bytes 32 --out "$work/os.hex.tmp" --data-out "$work/data.bin" >/dev/null
rig_start_pane
run_in_pane farm --port "rfc2217://127.0.0.1:$port"
if wait_screen "[orba] Connected, Press reset key"; then pass "connected through the server"; else fail "connect" "$(screen)"; fi

keys C-t s
wait_screen "[orba] Start: armed" || fail "download" "not armed"
board reset
if within 60 shows "[orba] Transfer Compelete (press Enter)"; then pass "download through the server"; else fail "download" "$(screen | tail -6)"; fi
keys Enter
rm -f "$work/summary.txt"
board save
within 20 grep -q '^end_records=1' "$work/summary.txt" || true
if cmp -s "$work/flash.bin" "$work/data.bin"; then pass "farm download: flash = image"; else fail "farm download: flash = image"; fi

keys C-t q
if wait_screen "farm status=0" && within 20 test -s "$work/farm.after" && cmp -s "$work/farm.before" "$work/farm.after"; then
  pass "Ctrl-T q puts the terminal back"
else
  fail "Ctrl-T q" "$(screen | tail -3)"
fi

rig_end "farm terminal test"
