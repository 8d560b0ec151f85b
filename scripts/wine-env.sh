# Sourced: the Wine environment the Windows tests run in, and the safety
# around it. This machine's /dev/ttyS0 may be the kernel's console, and a
# new Wine prefix maps COM1 to it (and, once COM1 is remapped, COM2): Wine
# and its server only ever run inside a private mount namespace in which
# every serial device node is /dev/null (orba_wine_enter), and COM1 is
# pointed at a link of the tests' own before anything opens a port
# (orba_wine_prefix).
#
#   ORBA_WINE_DIR   where the prefix and the COM1 link live (required)

export WINEPREFIX=$ORBA_WINE_DIR/prefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono, no Gecko: a new prefix in seconds, and nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix's COM1: a link the tests point at the pseudo-terminal of the
# moment (the board's, the contract rig's).
export ORBA_WINE_COM1=$ORBA_WINE_DIR/com1
# And COM2, for one program on two boards; pointed at a link of ours too, so
# that it can never be the machine's /dev/ttyS1.
export ORBA_WINE_COM2=$ORBA_WINE_DIR/com2
export ORBA_WINE_LOADER=/usr/lib/wine/wine64
ORBA_WINESERVER=/usr/lib/wine/wineserver64

# Re-runs the calling script ("$0" "$@") in a private mount namespace unless
# it already is in one made by this function.
orba_wine_enter() {
  if [[ ${ORBA_WINE_NAMESPACE:-} != 1 ]]; then
    # Root binds the nodes itself; anyone else through a user namespace.
    local as_root=()
    [[ $(id -u) == 0 ]] || as_root=(--map-root-user)
    ORBA_WINE_NAMESPACE=1 exec unshare -m "${as_root[@]}" --propagation private bash "$0" "$@"
  fi
  local node
  for node in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA*; do
    [[ -e $node ]] || continue
    mount --bind /dev/null "$node"
  done
  # Proven, not assumed: a node still a character device other than
  # /dev/null's would be reachable.
  local null_rdev
  null_rdev=$(stat -c %t:%T /dev/null)
  for node in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA*; do
    [[ -e $node ]] || continue
    if [[ $(stat -c %t:%T "$node") != "$null_rdev" ]]; then
      echo "wine: $node is still a device here; refusing to run Wine" >&2
      exit 1
    fi
  done
}

# The prefix made (once) and COM1 pointed at $ORBA_WINE_COM1; then one
# persistent server for every test (a server per program costs seconds).
orba_wine_prefix() {
  [[ ${ORBA_WINE_NAMESPACE:-} == 1 ]] || { echo "wine: not in the private namespace" >&2; exit 1; }
  mkdir -p "$ORBA_WINE_DIR"
  [[ -L $ORBA_WINE_COM1 ]] || ln -sfn "$ORBA_WINE_DIR/nothing-yet" "$ORBA_WINE_COM1"
  [[ -L $ORBA_WINE_COM2 ]] || ln -sfn "$ORBA_WINE_DIR/nothing-yet" "$ORBA_WINE_COM2"
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    wineboot -i >/dev/null 2>&1
  fi
  wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$ORBA_WINE_COM1" /f >/dev/null 2>&1
  wine reg add 'HKLM\Software\Wine\Ports' /v COM2 /t REG_SZ /d "$ORBA_WINE_COM2" /f >/dev/null 2>&1
  orba_wine_stop
  # Its output closed: a server that outlives a pipe would hold it open.
  "$ORBA_WINESERVER" -p </dev/null >/dev/null 2>&1
  # The server's first client makes the port links from the registry.
  "$ORBA_WINE_LOADER" cmd /c exit >/dev/null 2>&1 || true
  local target n
  for n in 1 2; do
    local want_var=ORBA_WINE_COM$n
    target=$(readlink "$WINEPREFIX/dosdevices/com$n" || true)
    if [[ $target != "${!want_var}" ]]; then
      echo "wine: COM$n is '$target', not ${!want_var}" >&2
      exit 1
    fi
  done
}

# Debian's wineserver script adds -p0, which would make a server of its own
# persistent for no time at all rather than end the one running.
orba_wine_stop() {
  "$ORBA_WINESERVER" -k 2>/dev/null || true
  "$ORBA_WINESERVER" -w 2>/dev/null || true
}
