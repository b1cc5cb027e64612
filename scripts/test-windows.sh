#!/usr/bin/env bash
# The Windows stage of ./test.sh: cross-builds the Windows programs, their
# tests and the installer (scripts/build-windows.sh), then under Wine:
#
#  1. every test program of the Windows build, offscreen (one ctest entry
#     each; the cases each ran, passed or skipped are read from its XML);
#  2. the programs on a COM port that Wine maps to a pseudo-terminal served by
#     the Linux quorvid-board: what the board hears from quorvid-monitor.exe
#     (start-up commands, --send, a line typed on standard input, each way of
#     naming the port), Ctrl-C ending it with status 0, a port that is not
#     there, and quorvid.exe's window setting the board up offscreen;
#  3. quorvid.exe --version, --help and the headless review (--stats,
#     --export-csv) against the Linux build's output for the same recording,
#     and a picture of the main window grabbed offscreen (window.png here);
#  4. the installer: installed silently, checked (files, DLLs, Start menu),
#     its programs run from the install folder alone (a SQLite results store
#     made through its driver plugin), uninstalled silently, nothing left
#     behind;
#  5. between them, the installed quorvid-monitor.exe on a postgresql:// store:
#     the Linux side's own PostgreSQL server (scripts/postgres-test.sh) on
#     127.0.0.1, each run read back there with psql; the server stopped under
#     a run, a wrong password, the history against the Linux monitor's, and a
#     copy of the install without the driver or a DLL it loads. The store's
#     own test cases in step 1 reach the same server.
#
#   scripts/test-windows.sh [--build-dir DIR] [--linux-build DIR]
#
# DIR defaults to build-windows (it keeps the toolchain, the Wine prefix in
# DIR/wine, the log and window.png); the Linux build (default build-release) must
# hold the built programs and window_shot. Wine cannot receive on a serial
# port through Qt (docs/testing.md): on the line, what reaches the board is
# judged; receiving is tested through the scripted fake in step 1. Ends with
# one summary line; non-zero when anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-windows
linux=build-release
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=${2:?--build-dir wants a folder}; shift 2 ;;
    --linux-build) linux=${2:?--linux-build wants a folder}; shift 2 ;;
    -h|--help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "test-windows.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
for program in sim/quorvid-board ui/quorvid monitor/quorvid-monitor tests/window_shot; do
  [ -x "$linux/$program" ] || {
    echo "test-windows.sh: no $linux/$program; build the Linux tree first (cmake --build $linux)" >&2; exit 1; }
done
linux=$(cd "$linux" && pwd)
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
[ -x "$wine" ] && command -v wineserver >/dev/null || {
  echo "test-windows.sh: Wine is missing (apt-get install wine wine64)" >&2; exit 1; }
jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS

package=$(realpath "$(scripts/build-windows.sh --build-dir "$build_dir" | tail -1)")
build=$(cd "$build_dir" && pwd)
toolchain_file=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")
run=${toolchain_file%/lib/cmake/Qt6/qt.toolchain.cmake}/bin/wine-run.sh  # Qt's DLLs on WINEPATH
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")

# Wine hands a program no variable named QT_*: WINEQT_X reaches it as QT_X.
# The offscreen platform finds no font by itself: the build's folder of
# Liberation Sans, as the tests have (tests/CMakeLists.txt). Without a console
# window (none under Wine here) Qt's command-line parser shows --help and
# --version of quorvid-board in a message box instead of printing them.
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEQT_QPA_FONTDIR=Z:$build/wine-fonts
export WINEQT_COMMAND_LINE_PARSER_NO_GUI_MESSAGE_BOXES=1
work=$(mktemp -d)
board_pid=
xvfb_pid=
pg_dir=$work/pg
cleanup() {
  [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null
  [ -e "$pg_dir" ] && scripts/postgres-test.sh stop "$pg_dir" >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failures=()
check() {  # check WHAT COMMAND...: one line, counted
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok    $what"
  else failures+=("$what"); echo "FAIL  $what"; fi
}
step() { echo "== $* (at $((SECONDS - started)) s)"; }
# The Wine server and its helper processes (services, explorer, ...), started
# once and apart from any output: a program that finds none starts them
# itself, and they keep its output open, and whoever reads it (ctest, a $(...))
# waiting, for as long as the server lives (two minutes).
wine_up() {
  wineserver -p120 > /dev/null 2>&1 || true
  "$wine" cmd /c exit < /dev/null > /dev/null 2>&1
}
wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND is
  local until=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $until ] || return 1; sleep 0.2; done
}

step "Wine prefix ($WINEPREFIX)"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot -i >/dev/null 2>&1
  wineserver -w
fi
wine_up

# The PostgreSQL server of the tests' own, reached over TCP as a Windows bench
# reaches a line's server; the store's test cases find it in the environment.
pg_password=win-bench-Pw-4Kd
pg_port=$(BENCH_PASSWORD=$pg_password scripts/postgres-test.sh start "$pg_dir" --tcp | tail -1)
export QUORVID_TEST_POSTGRESQL="postgresql://bench:$pg_password@127.0.0.1:$pg_port/quorvid"

step "1. The test programs under Wine, offscreen"
rm -f "$build"/tests/*.xml
if ! ctest --test-dir "$build" -j "$jobs" --timeout 600 --output-on-failure > "$build/ctest.log" 2>&1; then
  cat "$build/ctest.log"
  failures+=("the test programs under Wine ($build_dir/ctest.log)")
fi
grep -E '^ *[0-9]+/[0-9]+ Test|tests passed' "$build/ctest.log"
# One line: the cases, the skipped ones counted by reason; then each skipped
# case with its reason.
python3 - "$build"/tests/*.xml > "$work/cases" <<'PY'
import collections, sys, xml.etree.ElementTree as ET
total = failed = 0
skipped = []
for path in sys.argv[1:]:
    for case in ET.parse(path).getroot().iter("testcase"):
        total += 1
        if case.find("failure") is not None:
            failed += 1
        elif case.get("result") == "skipped":
            reason = case.find("skipped").get("message", "").split("\n")[-1]
            skipped.append((f"{case.get('classname')}.{case.get('name')}", reason))
reasons = collections.Counter(reason for _, reason in skipped)
why = "; ".join(f"{n} {reason}" for reason, n in reasons.items())
print(f"{total - len(skipped) - failed} of {total} test cases passed under Wine in {len(sys.argv) - 1} "
      f"programs, {len(skipped)} skipped{f' ({why})' if why else ''}, {failed} failed")
for name, reason in skipped:
    print(f"  skipped {name}: {reason}")
PY
cat "$work/cases"
cases=$(head -1 "$work/cases")

step "2. The programs on COM5, a pseudo-terminal served by the Linux quorvid-board"
"$linux/sim/quorvid-board" --verbose --link "$work/board" > "$work/board.out" 2>> "$work/board.log" &
board_pid=$!
wait_for 10 test -L "$work/board" || { echo "the Linux board did not start" >&2; exit 1; }
# COM5 is the board; COM1 to COM8 else name nothing, so that Wine's own map
# of the machine's /dev/ttyS* (which here blocks in Wine's wait for a serial
# event) stays out of the probe.
for n in 1 2 3 4 5 6 7 8; do
  device=
  [ "$n" -eq 5 ] && device=$work/board
  "$wine" reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$device" /f >/dev/null
done
wineserver -k >/dev/null 2>&1 || true  # the map is read as the server starts
wine_up

mark=0
listen() { mark=$(wc -c < "$work/board.log"); }
# What the board heard since listen(), its logged pieces joined.
heard() { tail -c +$((mark + 1)) "$work/board.log" | sed -n 's/^quorvid-board: heard "\(.*\)"$/\1/p' | tr -d '\n'; }
heard_is() { [ "$(heard)" = "$1" ]; }
monitor=$build/monitor/quorvid-monitor.exe

# A Linux recording of the board for step 3, made while no Windows program
# holds the line.
"$linux/monitor/quorvid-monitor" --port "$work/board" --record "$work/rec.csv" --seconds 3 \
  < /dev/null > /dev/null

# Started as a user does; a line typed once the board heard --send; Ctrl-C.
listen
mkfifo "$work/typed"
"$run" "$monitor" --port COM5 --send I < "$work/typed" > "$work/mon.out" 2> "$work/mon.err" &
monitor_pid=$!
exec 3> "$work/typed"
check "quorvid-monitor.exe --port COM5: the board hears S1, O, 5 and --send I" \
  wait_for 30 heard_is S1O5I
echo z3 >&3
check "a line typed on its standard input (z3) reaches the board as Z3" wait_for 10 heard_is S1O5IZ3
kill -INT "$monitor_pid"
status=0
wait "$monitor_pid" || status=$?
exec 3>&-
check "Ctrl-C ends it with status 0 (got $status)" test "$status" -eq 0
check "after Ctrl-C it prints its last link line" grep -q '  link  ' <(tail -1 "$work/mon.out")

# Each way of naming the port; standard input at its end ends nothing.
port_heard() {  # port_heard COMMAND ARGS...: the board hears COMMAND, status 0
  local command=$1 status=0; shift
  listen
  "$run" "$monitor" "$@" --no-setup --send "$command" --seconds 1 < /dev/null > /dev/null 2>&1 || status=$?
  # The board logs what it heard a moment after the program has gone: wait
  # for it, or the next check's listen() would count it as its own.
  [ "$status" -eq 0 ] && wait_for 10 heard_is "$command"
}
com2_named() { QUORVID_COM2=COM5 port_heard M --com 2; }
check "--com 5 reaches the board" port_heard O --com 5
check "QUORVID_COM2=COM5 with --com 2 reaches the board" com2_named
check '--port \\.\COM5 reaches the board' port_heard 6 --port '\\.\COM5'
check "without a port, the start-up probe finds COM5" port_heard 5
status=0
"$run" "$monitor" --port COM7 --seconds 1 < /dev/null > /dev/null 2> "$work/com7.err" || status=$?
check "--port COM7 (no such port): status 3 (got $status), the message naming the port" \
  test "$status" -eq 3 -a -n "$(grep 'COM7 could not be opened. COM7 (COM7): ' "$work/com7.err")"

# A report with its recording for the installed program to judge again and
# store (step 5): Wine's serial ports do not receive, so the run is Linux's.
mkdir -p "$work/lr" "$work/wr" "$work/hw" "$work/hl"
printf '[[check]]\nkind = "identify"\n\n[[check]]\nkind = "mode"\n' > "$work/short.toml"
"$linux/monitor/quorvid-monitor" --port "$work/board" --evaluate "$work/short.toml" --report "$work/lr/run" \
  --results none < /dev/null > "$work/lr.out" 2>&1 || true

# The printed plan is UTF-8 as on Linux, whatever the console's code page
# (its "±" once came out in it), and the Windows monitor reads it back: its
# evaluation starts and asks the board for its identification.
"$linux/monitor/quorvid-monitor" --print-plan > "$work/plan-linux.toml"
(cd "$work" && "$run" "$monitor" --print-plan) < /dev/null > "$work/plan-windows.toml" 2> /dev/null || true
check "quorvid-monitor.exe --print-plan as on Linux, byte for byte (CR LF aside)" \
  cmp -s "$work/plan-linux.toml" <(sed 's/\r$//' "$work/plan-windows.toml")
heard_has() { [[ "$(heard)" == *"$1"* ]]; }
listen
(cd "$work" && exec "$run" "$monitor" --port COM5 --evaluate plan-windows.toml --report planned) \
  < /dev/null > "$work/planned.out" 2> "$work/planned.err" &
planned_pid=$!
check "quorvid-monitor.exe --evaluate with the printed plan read back: the board hears I" wait_for 30 heard_has I
kill -INT "$planned_pid" 2>/dev/null; wait "$planned_pid" 2>/dev/null || true

# The window: offscreen, it probes the ports and sets the board up.
listen
WINEQT_QPA_PLATFORM=offscreen "$run" "$build/ui/quorvid.exe" < /dev/null > "$work/window.out" 2>&1 &
window_pid=$!
# What the evaluation stopped just now still says, as it puts the board back,
# may reach the board's log after listen(): the window's three, in order,
# among what follows.
check "quorvid.exe opens its window offscreen and the board hears S1, O, 5" wait_for 30 heard_has S1O5
kill "$window_pid" 2>/dev/null; wait "$window_pid" 2>/dev/null || true

step "3. The same output as on Linux for the same recording; the window grabbed"
# (Windows writes its standard output in text mode: lines end in CR LF there.
# --help names the program as it was started.)
same_output() {  # same_output ARGS...: stdout and status of both programs alike
  local l=0 w=0
  (cd "$work" && "$linux/ui/quorvid" "$@") > "$work/out-linux" 2> /dev/null || l=$?
  (cd "$work" && "$run" "$build/ui/quorvid.exe" "$@") > "$work/out-windows" 2> /dev/null || w=$?
  sed -i -e 's/\r$//' -e '1s/^Usage: .* \[options\]$/Usage: quorvid [options]/' "$work/out-windows"
  sed -i -e '1s/^Usage: .* \[options\]$/Usage: quorvid [options]/' "$work/out-linux"
  [ "$l" -eq "$w" ] && [ -s "$work/out-linux" ] && cmp -s "$work/out-linux" "$work/out-windows" \
    || { diff "$work/out-linux" "$work/out-windows" | head -5; return 1; }
}
check "quorvid.exe --version as on Linux" same_output --version
check "quorvid.exe --help as on Linux" same_output --help
check "--review rec.bytes --stats as on Linux" same_output --review rec.bytes --stats
check "--review rec.csv --stats as on Linux" same_output --review rec.csv --stats
check "--review --range 0.5:2.5 --export-csv: the same statistics" \
  same_output --review rec.bytes --range 0.5:2.5 --export-csv part.csv --stats
# Each program wrote part.csv in turn; the Windows one is there now.
(cd "$work" && mv part.csv part-windows.csv && "$linux/ui/quorvid" --review rec.bytes --range 0.5:2.5 \
  --export-csv part.csv) > /dev/null 2>&1
check "... and the same exported CSV, byte for byte" cmp -s "$work/part.csv" "$work/part-windows.csv"

"$linux/tests/window_shot" "$work/window-linux.png" > /dev/null 2>&1
WINEQT_QPA_PLATFORM=offscreen "$run" "$build/tests/window_shot.exe" "$work/window.png" > /dev/null 2>&1 || true
cp "$work/window.png" "$build/window.png" 2>/dev/null || true
# Width and height; with --colours also how many colours it shows (every
# third pixel): a window drawn shows many, an empty one a few.
png_facts() {
  python3 - "$@" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
pos, idat = 8, b""
while pos < len(data):
    size, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + size]
    if kind == b"IHDR":
        width, height, depth, colour = struct.unpack(">IIBB", body[:10])
    elif kind == b"IDAT":
        idat += body
    pos += 12 + size
if sys.argv[2:] != ["--colours"]:
    sys.exit(print(width, height))
bpp = {2: 3, 6: 4}[colour]
assert depth == 8
raw, stride, prev, colours = zlib.decompress(idat), width * bpp, bytearray(width * bpp), set()
for y in range(height):
    f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b, c = prev[i], prev[i - bpp] if i >= bpp else 0
        p = a + b - c
        pred = [0, a, b, (a + b) // 2, a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c][f]
        line[i] = (line[i] + pred) & 0xFF
    colours.update(bytes(line[i:i + bpp]) for i in range(0, stride, bpp * 3))
    prev = line
print(width, height, len(colours))
PY
}
linux_png=$(png_facts "$work/window-linux.png" 2>/dev/null || echo "none")
windows_png=$(png_facts "$work/window.png" --colours 2>/dev/null || echo "none none 0")
echo "window picture: Linux ${linux_png/ /x} px, Windows ${windows_png% *} px, ${windows_png##* } colours"
check "the main window grabbed offscreen ($build_dir/window.png): as large as on Linux" \
  test "${windows_png% *}" = "$linux_png"
check "... and drawn (readouts, statuses, traces: over 50 colours)" test "${windows_png##* }" -gt 50

step "4. The installer $(basename "$package"), installed and uninstalled silently"
install_dir="$WINEPREFIX/drive_c/Program Files/Quorvid"
menu_dir="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorvid"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvid'
# What an earlier run that was cut short left.
rm -rf "$install_dir" "$menu_dir"
"$wine" reg delete "$uninstall_key" /f > /dev/null 2>&1 || true
status=0
"$wine" "$package" /S > /dev/null 2>&1 || status=$?
check "the installer ends with status 0 (got $status)" test "$status" -eq 0
installed() { (cd "$install_dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }
expected="LICENSE.txt
Uninstall.exe
bin/libpq.dll
bin/libssl-3-x64.dll
bin/libcrypto-3-x64.dll
bin/libintl-9.dll
bin/libiconv-2.dll
bin/sqldrivers/qsqlpsql.dll
licenses/README.txt
licenses/gettext-libintl-and-libiconv-LGPL-2.1.txt
licenses/libpq.txt
licenses/openssl.txt
bin/Qt6Core.dll
bin/Qt6Gui.dll
bin/Qt6PrintSupport.dll
bin/Qt6SerialPort.dll
bin/Qt6Sql.dll
bin/Qt6Widgets.dll
bin/libgcc_s_seh-1.dll
bin/libstdc++-6.dll
bin/libwinpthread-1.dll
bin/platforms/qoffscreen.dll
bin/platforms/qwindows.dll
bin/quorvid-board.exe
bin/quorvid-monitor.exe
bin/quorvid.exe
bin/sqldrivers/qsqlite.dll
bin/sqldrivers/qsqlodbc.dll
bin/styles/qwindowsvistastyle.dll"
expected=$(LC_ALL=C sort <<< "$expected")
check "the install folder holds the programs, the Qt DLLs and plugins they load, the runtime, libpq and its licences" \
  test "$(installed 2>/dev/null)" = "$expected"
# Every DLL a program or DLL there imports is beside it or one of Windows'
# own (the prefix's system32 stands for it; api-ms-win-* names are API sets
# the loader resolves); every DLL beside the programs is imported.
dll_closure() {
  local file name missing=0 imported=$work/imported
  : > "$imported"
  while IFS= read -r -d '' file; do
    x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p' >> "$imported"
  done < <(find "$install_dir/bin" -type f \( -name '*.exe' -o -name '*.dll' \) -print0)
  while read -r name; do
    if [ -e "$install_dir/bin/$name" ] || [[ $name == api-ms-win-* ]] \
       || [ -n "$(find "$WINEPREFIX/drive_c/windows/system32" -maxdepth 1 -iname "$name" -print -quit)" ]; then
      continue
    fi
    echo "  $name is imported but neither installed nor a Windows DLL"; missing=1
  done < <(sort -fu "$imported")
  for file in "$install_dir"/bin/*.dll; do
    grep -qxF "$(basename "$file")" "$imported" || { echo "  $(basename "$file") is installed but unused"; missing=1; }
  done
  return "$missing"
}
check "every DLL they import is installed or Windows' own, and each installed DLL is used" dll_closure
check "a Start menu entry Quorvid for the window" test -f "$menu_dir/Quorvid.lnk"
installed_run() {  # the installed program, with no WINEPATH: DLLs and plugins from its folder alone
  env -u WINEPATH "$wine" "C:\\Program Files\\Quorvid\\bin\\$1" "${@:2}"
}
# What it said, both streams, shown when it is not the version.
said_version=$(installed_run quorvid-monitor.exe --version 2>&1 | tr -d '\r' || true)
check "installed quorvid-monitor.exe --version: $said_version" test "$said_version" = "quorvid-monitor $version"
# The results store from the install folder alone: its SQLite driver plugin
# (sqldrivers/), the tables made once and found the second time.
store_init() { installed_run quorvid-monitor.exe --results "sqlite:Z:$work/results.sqlite" --results-init 2>&1 | tr -d '\r'; }
first_init=$(store_init)
check "installed quorvid-monitor.exe --results-init makes a SQLite store (its sqldrivers plugin): $first_init" \
  test -s "$work/results.sqlite"
second_init=$(store_init)
check "... and finds it made the second time: $second_init" test "$second_init" != "$first_init"
said_version=$(installed_run quorvid-board.exe --version 2>&1 | tr -d '\r' || true)
check "installed quorvid-board.exe --version: $said_version" test "$said_version" = "quorvid-board $version"
(cd "$work" && "$linux/ui/quorvid" --review rec.bytes --stats) > "$work/stats-linux" 2> /dev/null
(cd "$work" && installed_run quorvid.exe --review rec.bytes --stats) 2> /dev/null | tr -d '\r' > "$work/stats-installed" || true
check "installed quorvid.exe --review rec.bytes --stats as on Linux (its offscreen plugin)" \
  cmp -s "$work/stats-linux" "$work/stats-installed"
listen
installed_run quorvid-monitor.exe --port COM5 --no-setup --send I --seconds 1 < /dev/null > /dev/null 2>&1 || true
check "installed quorvid-monitor.exe reaches the board on COM5 (its serial port DLL)" wait_for 10 heard_is I

# The installed window as on a desktop: the windows platform plugin and the
# Windows style, drawn by Wine's X11 driver on a virtual X server (Wine's
# desktop is made with the display, so the server starts again with it).
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" > /dev/null 2>&1 &
xvfb_pid=$!
wait_for 10 test -s "$work/display" || true
export DISPLAY=:$(cat "$work/display")
wineserver -k > /dev/null 2>&1 || true
wine_up
installed_run quorvid.exe < /dev/null > "$work/window-installed.out" 2>&1 &
window_pid=$!
window_shown() { xdotool search --name '^Quorvid$' > "$work/window-id" 2> /dev/null; }
check "installed quorvid.exe opens its window on the windows platform (Xvfb)" wait_for 30 window_shown
# Wine maps the window at its default 640x480 first and gives it the size
# the program asked for a moment later: wait for that, not the first map.
geometry=
window_laid_out() {
  local id
  xdotool search --name '^Quorvid$' > "$work/window-id" 2> /dev/null || return 1
  for id in $(cat "$work/window-id"); do
    geometry=$(xdotool getwindowgeometry "$id" 2> /dev/null | sed -n 's/^ *Geometry: //p')
    test "${geometry%x*}" = "${linux_png% *}" && return 0
  done
  return 1
}
wait_for 30 window_laid_out || true
check "... $geometry px, as wide as its offscreen picture" test "${geometry%x*}" = "${linux_png% *}"
kill "$window_pid" 2>/dev/null; wait "$window_pid" 2>/dev/null || true
wineserver -k > /dev/null 2>&1 || true
unset DISPLAY
kill "$xvfb_pid" 2>/dev/null; xvfb_pid=
wine_up

step "5. The installed quorvid-monitor.exe on postgresql:// (the Linux server on 127.0.0.1:$pg_port)"
# Read back on the Linux side as the tables' owner; the Windows bench writes
# as the bench role with its password in PGPASSWORD, as a bench's setup has it.
bench_url=postgresql://bench@127.0.0.1:$pg_port/quorvid
owner_url=postgresql://quorvid@127.0.0.1:$pg_port/quorvid
psql_q() { psql -X -A -t -q -h 127.0.0.1 -p "$pg_port" -U quorvid -d quorvid -c "$1" 2>&1 || true; }
said=$work/pg-said  # every line the programs say here, searched for the password last
: > "$said"
pg_monitor() {  # pg_monitor EXE ARGS...: its output (CR LF as LF), kept in $said too
  local exe=$1; shift
  env -u WINEPATH PGPASSWORD="${PGPASSWORD-$pg_password}" "$wine" "$exe" "$@" < /dev/null 2>&1 | tr -d '\r' | tee -a "$said" || true
}
installed_monitor='C:\Program Files\Quorvid\bin\quorvid-monitor.exe'
# What a report says of itself: its run_id, verdict and number of results.
report_facts() {
  python3 -c 'import json, sys; r = json.load(open(sys.argv[1]))
print(r["run_id"], r["verdict"], sum(len(c["results"]) for c in r["checks"]), sep="|")' "$1" 2>/dev/null
}
held() { psql_q "SELECT r.run_id, r.verdict, (SELECT count(*) FROM results x WHERE x.run = r.id) FROM runs r WHERE r.run_id = '$1'"; }
# judge NAME [EXE]: the Linux run judged again into NAME and handed to the store.
judge() {
  pg_monitor "${2:-$installed_monitor}" --rescore "Z:$work/lr/run.json" --report "Z:$work/wr/$1" --results "$bench_url"
}

tables=$(psql_q "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'")
init=$(pg_monitor "$installed_monitor" --results "$owner_url" --results-init)
check "--results-init on the empty database ($tables tables before): $init" \
  test "$tables" = 0 -a -n "$(grep 'schema created' <<< "$init")"
first=$(judge first)
facts=$(report_facts "$work/wr/first.json")
check "a run stored from Windows is held by the server: the same run_id, verdict and result count ($facts)" \
  test -n "$facts" -a "$(held "${facts%%|*}")" = "$facts" -a -n "$(grep ' stored$' <<< "$first")"

# Without the driver, or a DLL it loads, in a copy of the install: the line
# names the store, the file and what to do; the run waits in the outbox.
rm -rf "$work/copy" && cp -r "$install_dir" "$work/copy"
for file in sqldrivers/qsqlpsql.dll libpq.dll libssl-3-x64.dll; do
  mv "$work/copy/bin/$file" "$work/copy/removed"
  line=$(judge "without-${file##*/}" "Z:$work/copy/bin/quorvid-monitor.exe" | grep 'Results store' || true)
  mv "$work/copy/removed" "$work/copy/bin/$file"
  check "without $file: \"$line\"" \
    grep -q "^quorvid-monitor: Results store $bench_url not reached (the PostgreSQL driver could not be loaded: .*${file##*/}.*reinstall Quorvid.*waits in the outbox" <<< "$line"
done

# The server stopped under a run, then back: --sync sends what waits, once.
scripts/postgres-test.sh pause "$pg_dir" || true
away=$(judge away | grep 'Results store' || true)
scripts/postgres-test.sh resume "$pg_dir" || true
check "the server stopped: the run waits in the outbox: $away" grep -q "not reached .*waits in the outbox" <<< "$away"
synced=$(pg_monitor "$installed_monitor" --results "$bench_url" --sync)
again=$(pg_monitor "$installed_monitor" --results "$bench_url" --sync)
held_once() {
  local name
  for name in without-qsqlpsql.dll without-libpq.dll without-libssl-3-x64.dll away; do
    facts=$(report_facts "$work/wr/$name.json")
    [ -n "$facts" ] && [ "$(held "${facts%%|*}")" = "$facts" ] || { echo "  $name: \"$facts\" not held"; return 1; }
  done
}
check "--sync with the server back sends the four that waited, then none: $synced / $again" \
  test -n "$(grep ': 4 runs sent' <<< "$synced")" -a -n "$(grep ': 0 runs sent' <<< "$again")"
check "... each held once, as its report says" held_once

# A wrong password: refused in the server's words; neither is said anywhere.
wrong=$(PGPASSWORD=not-$pg_password pg_monitor "$installed_monitor" --results "$bench_url" --sync)
check "a wrong password is refused in the server's words: $wrong" \
  grep -q 'password authentication failed for user "bench"' <<< "$wrong"

# The history of the same store, on Windows and on Linux: the same CSV.
pg_monitor "$installed_monitor" --history "$bench_url" --summary "Z:$work/hw/line" > /dev/null
PGPASSWORD=$pg_password "$linux/monitor/quorvid-monitor" --history "$bench_url" --summary "$work/hl/line" \
  < /dev/null > /dev/null 2>&1 || true
check "--history $bench_url writes the CSV the Linux monitor writes ($(wc -l < "$work/hl/line.csv" 2>/dev/null) lines)" \
  cmp "$work/hl/line.csv" "$work/hw/line.csv"
no_password() {
  ! grep -rlaF -e "$pg_password" "$said" "$work/wr" "$work/hw" "$WINEPREFIX/drive_c/users" 2>/dev/null
}
check "the password is in no output, report, summary or outbox" no_password

step "4. (end) The installer: uninstalled silently"
"$wine" "C:\\Program Files\\Quorvid\\Uninstall.exe" /S > /dev/null 2>&1 || true
# The uninstaller goes on from a copy of itself in the temporary folder,
# the Start menu entry last.
registered() { "$wine" reg query "$uninstall_key" > /dev/null 2>&1; }
not_registered() { ! registered; }
uninstalled() { [ ! -e "$install_dir" ] && [ ! -e "$menu_dir" ] && not_registered; }
wait_for 60 uninstalled || true
check "the uninstaller leaves nothing in the install folder" test ! -e "$install_dir"
[ ! -e "$install_dir" ] || (cd "$install_dir" && find . | sed 's/^/  left: /')
check "... nor the Start menu entry" test ! -e "$menu_dir"
check "... nor its uninstall entry in the registry" not_registered

step "Summary"
size=$(du -m "$package" | cut -f1)
if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}"
  # The last line, which ./test.sh repeats, names them too.
  echo "windows: FAILED, ${#failures[@]} checks: $(printf '%s; ' "${failures[@]}")$cases"
  exit 1
fi
echo "windows: $cases; $passed checks of the programs on COM5, their output against Linux," \
     "the window and the installer $(basename "$package") (${size} MB) passed"
