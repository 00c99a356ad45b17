#!/usr/bin/env bash
# End-to-end test of the real window program in a real X server.
#
# Starts Xvfb on a free display with a small window manager, starts the window program and
# drives it with the mouse and keyboard (xdotool): loads a picture through the real file
# dialog, clicks "Smooth 1", "Find Circle", "Find Square", "Find Triangle", "Find Line", tries
# to load a file that is no picture (a message box, the picture unchanged), clicks "Reload",
# saves through the real save dialog, presses "Cam Start" (no camera here) and dismisses the
# error box, opens the Settings window with Ctrl+P and types another binarise threshold (the
# picture must then be what the batch command gives with a settings file holding it), points at
# the picture and reads the magnifier panel (its magnified view at two zooms against the batch
# command's picture around that point), then closes the window and waits for the program to end.
# Between the two, a second program is started with the picture on its command line (it must show
# it as "Load Image" does), and a third with a short video made from a sample picture, which must
# play as the live camera with "Cam Circle".
#
# After every step the picture area on screen must equal, pixel for pixel, what the batch
# command computes for the same picture and commands (--save-window), and every saved file
# must equal, byte for byte, what the batch command writes (--save).
#
# Screenshots go to artifacts/e2e/.
# Then, after that finder, Ctrl+R opens the Results window: its table exported as CSV and as JSON
# through the real save dialog must equal, byte for byte, what shapebench-batch --csv and --json
# print for the same picture, settings and finder, and a row selected there is outlined on the
# picture (on the screen only). Then the Stages window after "Find Circle" on coins (Ctrl+E): a
# stage shown large, Ctrl+click on a missed coin, its reason followed to the setting and changed.
# Then a picture and a video given on the command line. Last, "Run on folder..." runs the
# window's recipe over a folder chosen through the real folder dialog: its table exported as CSV
# and JSON must equal what shapebench-batch --recipe prints for that folder.
# Usage: tests/e2e/window.sh [--readme-shot FILE] [--settings-shot FILE] [--magnifier-shot FILE]
#                            [--results-shot FILE] [--video-shot FILE] [--stages-shot FILE]
#                            [--folder-run-shot FILE]
# (the window, the Settings window, the window with the magnifier in use, the Results window
# beside the window, the window playing a video, the Stages window beside the window, and the
# Run on folder window after its run, as the README shows them)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
app="$build/window/shapebench"
batch="$build/batch/shapebench-batch"
artifacts="$root/artifacts/e2e"
readme_shot="" settings_shot="" magnifier_shot="" results_shot="" video_shot="" stages_shot="" folder_run_shot=""
# Where the Stages window shows its stage large, from the window's top-left corner (its strip of
# thumbnails above it).
stage_view_x=9 stage_view_y=135
while [ $# -gt 0 ]; do
  case "$1" in
    --readme-shot) readme_shot="$2"; shift 2 ;;
    --settings-shot) settings_shot="$2"; shift 2 ;;
    --magnifier-shot) magnifier_shot="$2"; shift 2 ;;
    --results-shot) results_shot="$2"; shift 2 ;;
    --video-shot) video_shot="$2"; shift 2 ;;
    --stages-shot) stages_shot="$2"; shift 2 ;;
    --folder-run-shot) folder_run_shot="$2"; shift 2 ;;
    *) echo "usage: tests/e2e/window.sh [--readme-shot FILE] [--settings-shot FILE] [--magnifier-shot FILE] [--results-shot FILE] [--video-shot FILE] [--stages-shot FILE] [--folder-run-shot FILE]" >&2; exit 2 ;;
  esac
done

step_timeout=15   # seconds for any one thing to happen on screen
started=$SECONDS
checks_passed=0

for tool in Xvfb openbox xdotool xwininfo xprop import compare xclip; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/deps installs it)" >&2; exit 1; }
done
[ -x "$app" ] && [ -x "$batch" ] || { echo "e2e: build the programs first (scripts/build)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/shapebench-e2e-XXXXXX")"
rm -rf "$artifacts"
mkdir -p "$artifacts"

xvfb_pid="" wm_pid="" app_pid="" other_pid=""
cleanup() {
  local status=$?
  for pid in "$other_pid" "$app_pid" "$wm_pid" "$xvfb_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
  done
  [ -f "$work/app.log" ] && cp "$work/app.log" "$artifacts/program.log"
  rm -rf "$work"
  echo "e2e: $((SECONDS - started)) s; screenshots in ${artifacts#"$root"/}/"
  echo "e2e: $checks_passed passed, $((status != 0)) failed"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

passed() {  # passed TEXT: one check done
  checks_passed=$((checks_passed + 1))
  echo "e2e: $*"
}
shot_count=0
shot() {  # shot NAME: the whole screen
  shot_count=$((shot_count + 1))
  import -window root "$artifacts/$(printf '%02d' $shot_count)-$1.png"
}
fail() {
  echo "e2e: $*" >&2
  [ -n "${DISPLAY:-}" ] && import -window root "$artifacts/failure.png" 2>/dev/null || true
  exit 1
}
# wait_for SECONDS WHAT COMMAND...: runs COMMAND until it succeeds.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $end ] || fail "timed out after ${limit} s waiting for $what"
    sleep 0.1
  done
}

# geometry_of WINDOW: sets win_x, win_y (its client area's top-left corner on the screen),
# win_w and win_h (the client area's size).
geometry_of() {
  local g
  g="$(xwininfo -id "$1")"
  win_x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$g")
  win_y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$g")
  win_w=$(sed -n 's/.*Width: *//p' <<<"$g")
  win_h=$(sed -n 's/.*Height: *//p' <<<"$g")
}

# ---------------------------------------------------------------- X server and window manager
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
wait_for 10 "Xvfb to start" test -s "$work/display"
export DISPLAY=":$(head -n1 "$work/display")"
echo "e2e: X server on display $DISPLAY"
# A private runtime and settings folder, so the dialogs start without remembered places.
export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
openbox >"$work/wm.log" 2>&1 &
wm_pid=$!
wait_for 10 "the window manager" bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

# ---------------------------------------------------------------- the picture and the expected results
picture="$work/picture.png"
[ -f "$root/samples/pic6.png" ] || fail "the sample picture $root/samples/pic6.png is missing"
cp "$root/samples/pic6.png" "$picture"

# expect NAME COMMAND...: what the window should show, and the display image it would save.
expect() {
  local name=$1
  shift
  "$batch" --save-window "$work/expect-$name-window.png" --save "$work/expect-$name-save.png" "$picture" "$@" >"$work/expect-$name.txt"
}

# ---------------------------------------------------------------- start the program
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
main_window() { xdotool search --onlyvisible --name '^Form1$' 2>/dev/null | head -n1; }
wait_for $step_timeout "the main window" bash -c "xdotool search --onlyvisible --name '^Form1\$' >/dev/null"
main="$(main_window)"
geometry_of "$main"
origin_x=$win_x origin_y=$win_y size="${win_w}x$win_h"
[ "$size" = "871x562" ] || fail "client area is $size, not 871x562"
passed "window \"Form1\" at $origin_x,$origin_y, client area $size"
shot started

# A control's centre on the screen, from its place in the window (left, top, width, height).
click_at() {
  xdotool mousemove --sync $((origin_x + $1 + $3 / 2)) $((origin_y + $2 + $4 / 2)) click 1
}
button() {
  case "$1" in
    "Cam Start") click_at 168 17 75 25 ;;
    "Load Image") click_at 348 17 75 25 ;;
    "Reload") click_at 437 17 75 25 ;;
    "Save Image") click_at 557 17 75 25 ;;
    "Smooth 1") click_at 785 152 75 25 ;;
    "Invert Color") click_at 785 121 75 25 ;;
    "Find Circle") click_at 785 228 75 25 ;;
    "Find Square") click_at 785 259 75 25 ;;
    "Find Triangle") click_at 785 290 75 25 ;;
    "Find Line") click_at 689 152 75 25 ;;
    "Cam Circle") click_at 689 228 75 25 ;;
    *) fail "no such button: $1" ;;
  esac
}

# The picture area (Image1 at 16, 64, 640 x 480) as the screen shows it, against the batch
# command's window picture.
picture_matches() {
  import -window root -crop "640x480+$((origin_x + 16))+$((origin_y + 64))" +repage "$work/screen.png"
  local differ
  differ=$(compare -metric AE "$work/screen.png" "$1" null: 2>&1) || true
  echo "$differ" >"$work/differ"
  [ "$differ" = "0" ]
}
expect_picture() {  # expect_picture NAME: waits until the screen shows the expected picture
  local end=$((SECONDS + step_timeout))
  until picture_matches "$work/expect-$1-window.png"; do
    if [ $SECONDS -ge $end ]; then
      cp "$work/screen.png" "$artifacts/picture-area-$1.png"
      cp "$work/expect-$1-window.png" "$artifacts/expected-$1.png"
      fail "after \"$1\" the picture area differs from the batch command's in $(cat "$work/differ") pixels"
    fi
    sleep 0.2
  done
}

dialog() {  # dialog TITLE: the id of the visible window with that title, if any
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1
}
# type_into_dialog TITLE TEXT: waits for the dialog, types into its focused field, presses Enter
# and waits for the dialog to go.
type_into_dialog() {
  local title=$1 text=$2 id
  wait_for $step_timeout "the dialog \"$title\"" bash -c "xdotool search --onlyvisible --name '^$title\$' >/dev/null"
  id=$(dialog "$title")
  xdotool windowactivate --sync "$id" 2>/dev/null || true
  wait_for 5 "the dialog \"$title\" to have the focus" bash -c "[ \"\$(xdotool getactivewindow)\" = $id ]"
  shot "$(tr ' A-Z' '-a-z' <<<"$title")-dialog"
  # The name field has the focus when the dialog opens.
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 15 "$text"
  xdotool key Return
  wait_for $step_timeout "the dialog \"$title\" to close" bash -c "! xdotool search --onlyvisible --name '^$title\$' >/dev/null"
}

# ---------------------------------------------------------------- load, commands, save
button "Load Image"
type_into_dialog "Open" "$picture"
expect loaded
expect_picture loaded
shot loaded
passed "the picture loaded through the file dialog shows as the batch command computes"

done_words=()
for step in "Smooth 1:smooth-1" "Find Circle:find-circle" "Find Square:find-square" \
            "Find Triangle:find-triangle" "Find Line:find-line"; do
  caption=${step%%:*} word=${step##*:}
  done_words+=("$word")
  expect "$word" "${done_words[@]}"
  button "$caption"
  expect_picture "$word"
  shot "$word"
  passed "\"$caption\" shows what the batch command computes"
done

# A file that is no picture changes nothing on screen (the finders' shapes and list stay) and
# says why in a message box.
echo "not a picture" >"$work/broken.png"
button "Load Image"
type_into_dialog "Open" "$work/broken.png"
wait_for $step_timeout "the message box of the failed load" bash -c "xdotool search --onlyvisible --name '^shapebench\$' >/dev/null"
sleep 0.3  # let it paint before the screenshot
shot failed-load
box=$(dialog shapebench)
xdotool windowactivate --sync "$box" 2>/dev/null || true
xdotool key Return
wait_for $step_timeout "the message box to close" bash -c "! xdotool search --onlyvisible --name '^shapebench\$' >/dev/null"
expect_picture find-line
passed "a file that is no picture showed the message box and left the picture as it was"

# Save the processed picture, then Reload and save again.
button "Save Image"
type_into_dialog "Save Image to" "$work/saved-processed.png"
# The file is written while we look: wait until it is complete and equal, or time out.
wait_for 10 "the picture saved after the finders to equal the batch command's" cmp -s "$work/saved-processed.png" "$work/expect-find-line-save.png"
passed "saved picture equals the batch command's, byte for byte"

button "Reload"
expect reload "${done_words[@]}" reload
expect_picture reload
shot reloaded
passed "\"Reload\" shows the picture as loaded"
button "Save Image"
type_into_dialog "Save Image to" "$work/saved-reloaded"   # the dialog adds ".png"
# The file is written while we look: wait until it is complete and equal, or time out.
wait_for 10 "the picture saved after Reload to equal the batch command's" cmp -s "$work/saved-reloaded.png" "$work/expect-reload-save.png"
passed "saved picture after Reload equals the batch command's, byte for byte"

# ---------------------------------------------------------------- no camera: the error box
if compgen -G "/dev/video*" >/dev/null; then
  echo "e2e: this machine has a camera device; the camera-failure step is skipped"
else
  button "Cam Start"
  wait_for $step_timeout "the message box" bash -c "xdotool search --onlyvisible --name '^shapebench\$' >/dev/null"
  box=$(dialog shapebench)
  # It belongs to the main window and is small: a message with one OK button.
  xprop -id "$box" WM_TRANSIENT_FOR | grep -qi "$(printf '0x%x' "$main")" || fail "the message box is not the main window's"
  box_width=$(xwininfo -id "$box" | sed -n 's/.*Width: *//p')
  [ "$box_width" -lt 600 ] || fail "the message box is $box_width pixels wide"
  sleep 0.3  # let it paint before the screenshot
  shot cam-start-error
  xdotool windowactivate --sync "$box" 2>/dev/null || true
  xdotool key Return
  wait_for $step_timeout "the message box to close" bash -c "! xdotool search --onlyvisible --name '^shapebench\$' >/dev/null"
  passed "\"Cam Start\" without a camera showed the message box"
  # The window still works afterwards, and still shows the reloaded picture.
  expect_picture reload
fi

if [ -n "$readme_shot" ]; then
  # The window with its picture and what the finders found, for the README.
  button "Find Triangle"
  expect readme-shot "${done_words[@]}" reload find-triangle
  expect_picture readme-shot
  import -window root -crop "871x562+$origin_x+$origin_y" +repage "$readme_shot"
fi

# ---------------------------------------------------------------- settings
# From the picture as loaded, "Find Triangle" with the default settings; then Ctrl+P opens the
# Settings window beside the main window, clear of the picture area, at the group of
# "Find Triangle"; Alt+G and B choose the group "Binarise", ready to take a threshold, and typing
# one runs "Find Triangle" again from the loaded picture with it.
button "Load Image"
type_into_dialog "Open" "$picture"
# The click waits for the picture: one that comes while the dialog's end is still being handled
# is lost.
expect_picture loaded
xdotool windowactivate --sync "$main" 2>/dev/null || true
button "Find Triangle"
expect settings-defaults find-triangle
expect_picture settings-defaults
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+p
wait_for $step_timeout "the Settings window" bash -c "xdotool search --onlyvisible --name '^Settings\$' >/dev/null"
settings=$(dialog Settings)
geometry_of "$settings"
[ "$win_x" -ge $((origin_x + 16 + 640)) ] || [ $((win_x + win_w)) -le $((origin_x + 16)) ] ||
  fail "the Settings window opened at $win_x,$win_y (${win_w}x$win_h), over the picture area"
passed "the Settings window opened at $win_x,$win_y (${win_w}x$win_h), clear of the picture area"
xdotool windowactivate --sync "$settings" 2>/dev/null || true
wait_for 5 "the Settings window to have the focus" bash -c "[ \"\$(xdotool getactivewindow)\" = $settings ]"
shot settings-opened
xdotool key --clearmodifiers alt+g
xdotool type --delay 15 "B"
sleep 0.3
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 15 "90"
xdotool key Return
echo '{"binarise.threshold": 90}' >"$work/threshold.json"
"$batch" --settings "$work/threshold.json" --save-window "$work/expect-settings-threshold-window.png" \
  "$picture" find-triangle >"$work/expect-settings-threshold.txt"
cmp -s "$work/expect-settings-threshold-window.png" "$work/expect-settings-defaults-window.png" &&
  fail "a binarise threshold of 90 changes nothing the batch command shows: the step would prove nothing"
expect_picture settings-threshold
sleep 0.3  # let the Settings window paint its new value before the screenshot
shot settings
passed "a threshold typed into the Settings window shows what shapebench-batch --settings computes"
if [ -n "$settings_shot" ]; then
  # Whole on the screen for its picture.
  xdotool windowmove "$settings" 0 0
  sleep 0.5
  geometry_of "$settings"
  import -window root -crop "${win_w}x${win_h}+$win_x+$win_y" +repage "$settings_shot"
fi
xdotool key --clearmodifiers alt+F4
wait_for $step_timeout "the Settings window to close" bash -c "! xdotool search --onlyvisible --name '^Settings\$' >/dev/null"
expect_picture settings-threshold

# ---------------------------------------------------------------- magnifier
# The pointer at a known point of the picture area: the magnifier panel (at 672, 372 in the
# window; its view of 112 x 112 one pixel inside) must show the window picture around that
# point, each pixel a square of zoom x zoom, exactly as the batch command's window picture
# gives it: at the zoom it starts with (8) and at 16 after eight notches of the mouse wheel over
# the panel. The one-pixel frame round the centre pixel is painted over in both pictures
# alike before they are compared; the centre pixel's own square is compared with the rest.
view_x=$((origin_x + 672 + 1)) view_y=$((origin_y + 372 + 1))
# Picture-area coordinates: the top-left corner of the dark end of the sample's grey ramp, clear
# of the overlay, so that a view one pixel off in either direction would differ.
probe_x=174 probe_y=164
expected_window="$work/expect-settings-threshold-window.png"
# expected_view ZOOM CELLS X Y FILE: the batch command's picture around (X, Y) scaled by ZOOM
# without smoothing (-sample) and cut as the view is; CELLS picture pixels lie left of (and
# above) the centre pixel's square, which sits at the middle of the view.
expected_view() {
  local zoom=$1 cells=$2 x=$3 y=$4 cell=$((112 / 2 - $1 / 2))
  local span=$((2 * cells + 2)) offset=$((cells * zoom - cell))
  convert "$expected_window" -crop "${span}x${span}+$((x - cells))+$((y - cells))" +repage \
    -sample "$((span * zoom))x$((span * zoom))" -crop "112x112+$offset+$offset" +repage "$5"
}
# magnified_as_expected ZOOM CELLS: the view on screen against expected_view at the point, with
# the one-pixel frame round the centre square painted over in both alike.
magnified_as_expected() {
  local zoom=$1 cell=$((112 / 2 - $1 / 2))
  local a=$((cell - 1)) b=$((cell + zoom))
  local ring=(-fill magenta -stroke none +antialias
              -draw "rectangle $a,$a $b,$a" -draw "rectangle $a,$b $b,$b"
              -draw "rectangle $a,$a $a,$b" -draw "rectangle $b,$a $b,$b")
  import -window root -crop "112x112+$view_x+$view_y" +repage "$work/magnifier-screen.png"
  expected_view "$zoom" "$2" "$probe_x" "$probe_y" "$work/magnifier-expected.png"
  convert "$work/magnifier-screen.png" "${ring[@]}" "$work/magnifier-screen-masked.png"
  convert "$work/magnifier-expected.png" "${ring[@]}" "$work/magnifier-expected-masked.png"
  local differ
  differ=$(compare -metric AE "$work/magnifier-screen-masked.png" "$work/magnifier-expected-masked.png" null: 2>&1) || true
  echo "$differ" >"$work/differ"
  [ "$differ" = "0" ]
}
# The point must tell: the views one pixel to the right and one below differ from its own.
expected_view 16 3 "$probe_x" "$probe_y" "$work/view-here.png"
expected_view 16 3 $((probe_x + 1)) "$probe_y" "$work/view-right.png"
expected_view 16 3 "$probe_x" $((probe_y + 1)) "$work/view-below.png"
for other in right below; do
  differ=$(compare -metric AE "$work/view-here.png" "$work/view-$other.png" null: 2>&1) || true
  [ "$differ" != "0" ] || fail "the magnifier's point shows as the pixel $other of it does: the step would prove nothing"
done
expect_magnified() {  # expect_magnified ZOOM CELLS
  local end=$((SECONDS + step_timeout))
  until magnified_as_expected "$1" "$2"; do
    if [ $SECONDS -ge $end ]; then
      cp "$work/magnifier-screen.png" "$artifacts/magnifier-$1x.png"
      cp "$work/magnifier-expected.png" "$artifacts/magnifier-expected-$1x.png"
      fail "at ${1}x the magnifier's view differs from the batch command's picture in $(cat "$work/differ") pixels"
    fi
    sleep 0.2
  done
}
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool mousemove --sync $((origin_x + 16 + probe_x)) $((origin_y + 64 + probe_y))
# 8x: 52 view pixels, six and a half picture pixels, lie left of the centre square.
expect_magnified 8 7
value=$(convert "$expected_window" -crop "1x1+$probe_x+$probe_y" -depth 8 txt:- | sed -n 's/^0,0: *(\([0-9]*,[0-9]*,[0-9]*\).*/\1/p')
shot magnifier-8x
passed "the magnifier shows the picture at ($probe_x, $probe_y) 8 times enlarged as the batch command computes it (R,G,B $value there)"
# Over the panel, away from the number box, the wheel zooms in; the panel stays on the point.
xdotool mousemove --sync $((view_x + 20)) $((view_y + 130))
xdotool click --repeat 8 --delay 60 4
# 16x: 48 view pixels, three picture pixels.
expect_magnified 16 3
shot magnifier-16x
passed "eight notches of the wheel over the panel show the same point 16 times enlarged"
if [ -n "$magnifier_shot" ]; then
  # Back on the picture, at the zoom it starts with, for the README.
  xdotool click --repeat 8 --delay 60 5
  xdotool mousemove --sync $((origin_x + 16 + probe_x)) $((origin_y + 64 + probe_y))
  expect_magnified 8 7
  import -window root -crop "871x562+$origin_x+$origin_y" +repage "$magnifier_shot"
fi

# --- Results window ---
# The window shows "Find Triangle" with the threshold typed above. Ctrl+R opens the Results
# window over its triangles; the table exported as CSV and as JSON through the real save dialog
# equals what the batch command prints for the same picture, settings and finder. Space selects
# the table's first row: the first triangle is outlined in magenta over the picture, which is
# otherwise unchanged, and closing the Results window takes the outline away.
"$batch" --settings "$work/threshold.json" --csv "$picture" find-triangle >"$work/expect-results.csv"
"$batch" --settings "$work/threshold.json" --json "$picture" find-triangle >"$work/expect-results.json"
[ "$(wc -l <"$work/expect-results.csv")" -gt 1 ] ||
  fail "the batch command finds no triangle: the Results window's step would prove nothing"
# The main window to the screen's left edge, so that the Results window fits beside it.
xdotool windowmove --sync "$main" 0 "$origin_y" 2>/dev/null || xdotool windowmove "$main" 0 "$origin_y"
sleep 0.3
geometry_of "$main"
origin_x=$win_x origin_y=$win_y
expect_picture settings-threshold
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+r
wait_for $step_timeout "the Results window" bash -c "xdotool search --onlyvisible --name '^Results\$' >/dev/null"
results=$(dialog Results)
# Beside the main window, clear of the picture area.
xdotool windowmove "$results" $((origin_x + 880)) "$origin_y"
sleep 0.3
xdotool windowactivate --sync "$results" 2>/dev/null || true
wait_for 5 "the Results window to have the focus" bash -c "[ \"\$(xdotool getactivewindow)\" = $results ]"
xdotool key --clearmodifiers alt+c
type_into_dialog "Export Results to" "$work/results"   # the dialog adds ".csv"
wait_for 10 "the exported table to equal shapebench-batch --csv" cmp -s "$work/results.csv" "$work/expect-results.csv"
passed "the Results window's table exported as CSV equals shapebench-batch --csv, byte for byte"
xdotool windowactivate --sync "$results" 2>/dev/null || true
xdotool key --clearmodifiers alt+j
type_into_dialog "Export Results to" "$work/results.json"
wait_for 10 "the exported table to equal shapebench-batch --json" cmp -s "$work/results.json" "$work/expect-results.json"
passed "the Results window's table exported as JSON equals shapebench-batch --json, byte for byte"

# magenta_at X Y: whether the picture area's last capture is magenta there.
magenta_at() {
  [ "$(convert "$work/screen.png" -crop "1x1+$1+$2" +repage -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:)" = "255,0,255" ]
}
magenta_count() {
  convert "$work/screen.png" -alpha off -fill black +opaque '#ff00ff' -fill white -opaque '#ff00ff' \
    -format '%[fx:round(mean*w*h)]' info:
}
xdotool windowactivate --sync "$results" 2>/dev/null || true
xdotool key space
# The first triangle's first corner (x1, y1 of the table's first row).
corner=$(sed -n 2p "$work/expect-results.csv" | awk -F, '{print $8, $9}')
outlined() {
  ! picture_matches "$work/expect-settings-threshold-window.png" && magenta_at $corner
}
wait_for $step_timeout "the selected triangle to be outlined" outlined
outline=$(magenta_count)
[ "$(cat "$work/differ")" = "$outline" ] ||
  fail "selecting a row changed $(cat "$work/differ") pixels of the picture area, of which $outline are the outline"
sleep 0.3
shot results
passed "the selected row's triangle is outlined ($outline pixels), nothing else on the picture changed"
if [ -n "$results_shot" ]; then
  # As high as the main window, for the picture.
  xdotool windowsize "$results" "$(xwininfo -id "$results" | sed -n 's/.*Width: *//p')" 562
  sleep 0.5
  geometry_of "$results"
  rx=$win_x ry=$win_y rw=$win_w rh=$win_h
  right=$((rx + rw)) bottom=$((ry + rh > origin_y + 562 ? ry + rh : origin_y + 562))
  import -window root -crop "$((right - origin_x))x$((bottom - origin_y))+$origin_x+$origin_y" +repage "$results_shot"
fi
xdotool key --clearmodifiers alt+F4
wait_for $step_timeout "the Results window to close" bash -c "! xdotool search --onlyvisible --name '^Results\$' >/dev/null"
expect_picture settings-threshold
passed "closing the Results window took the outline away"

# --- A larger picture ---
# pic6 enlarged to 1600 x 1200: the window shows its centre part, exactly as the batch command
# places it, and says so under the picture area (in the screenshot).
convert "$picture" -filter box -resize 400% "$work/large.png"
xdotool windowactivate --sync "$main" 2>/dev/null || true
button "Load Image"
type_into_dialog "Open" "$work/large.png"
"$batch" --save-window "$work/expect-large-window.png" "$work/large.png" >/dev/null
expect_picture large
sleep 0.3
shot larger-picture
passed "a picture larger than the picture area shows its centre part as the batch command places it"

# --- Stages window ---
# Coins, one of them half hidden: "Find Circle" finds three. Ctrl+E opens the Stages window
# beside the main window (the picture stays as the command left it, run again traced); a click
# on the "edges" thumbnail shows that stage large, exactly as shapebench-batch --stages writes
# it. Ctrl+click on the half coin asks why nothing was found there: its dropped centres are
# selected and outlined in orange on the screen only. "Go to setting" (Alt+G) opens the Settings
# window at circle.votes; a lower threshold typed there runs "Find Circle" again: four circles,
# as the batch command finds them with that setting, and the half coin's centre now outlined in
# magenta as kept. Closing the Stages window takes the outline away.
coins="$work/coins.png"
convert -size 400x300 xc:'gray(205)' +antialias -fill 'gray(45)' -draw "circle 80,80 80,115" \
  -draw "circle 210,90 210,122" -draw "circle 320,200 320,238" -draw "circle 110,215 110,250" \
  -fill 'gray(205)' -draw "rectangle 100,170 160,260" "$coins"
echo '{"binarise.threshold": 90, "circle.votes": 30}' >"$work/votes.json"
mkdir -p "$work/stages"
"$batch" --settings "$work/threshold.json" --save-window "$work/expect-coins-window.png" --stages "$work/stages" \
  "$coins" find-circle >"$work/expect-coins.txt"
"$batch" --settings "$work/votes.json" --save-window "$work/expect-coins-votes-window.png" \
  "$coins" find-circle >"$work/expect-coins-votes.txt"
[ "$(grep -c '^Circle Found' "$work/expect-coins.txt")" = 3 ] && [ "$(grep -c '^Circle Found' "$work/expect-coins-votes.txt")" = 4 ] ||
  fail "the batch command does not find three coins, and four with fewer votes: the step would prove nothing"
edges_stage=$(ls "$work/stages"/*-find-circle-edges.png 2>/dev/null | head -n1)
[ -n "$edges_stage" ] || fail "shapebench-batch --stages wrote no edges stage"
"$batch" --save-window "$work/expect-coins-loaded-window.png" "$coins" >/dev/null
button "Load Image"
type_into_dialog "Open" "$coins"
expect_picture coins-loaded
xdotool windowactivate --sync "$main" 2>/dev/null || true
button "Find Circle"
expect_picture coins
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+e
wait_for $step_timeout "the Stages window" bash -c "xdotool search --onlyvisible --name '^Stages\$' >/dev/null"
stages=$(dialog Stages)
# Beside the main window, at the top of the screen: the window is taller than the main one.
xdotool windowmove --sync "$stages" $((origin_x + 880)) 0 2>/dev/null || xdotool windowmove "$stages" $((origin_x + 880)) 0
sleep 0.5
geometry_of "$stages"
sx=$win_x sy=$win_y sw=$win_w sh=$win_h
expect_picture coins
passed "Ctrl+E opened the Stages window (at $sx,$sy); the picture stays as \"Find Circle\" left it"

# The strip of thumbnails stands at the window's top left, one every 112 pixels: input,
# binarise, blur, edges, votes. The stage shown large starts just below the strip.
xdotool mousemove --sync $((sx + 10 + 3 * 112 + 56)) $((sy + 10 + 36)) click 1
view_x=$((sx + stage_view_x)) view_y=$((sy + stage_view_y))
stage_shown() {
  import -window root -crop "300x200+$view_x+$view_y" +repage "$work/stage-screen.png"
  convert "$edges_stage" -crop 300x200+0+0 +repage "$work/stage-expected.png"
  local differ
  differ=$(compare -metric AE "$work/stage-screen.png" "$work/stage-expected.png" null: 2>&1) || true
  echo "$differ" >"$work/differ"
  [ "$differ" = "0" ]
}
end=$((SECONDS + step_timeout))
until stage_shown; do
  if [ $SECONDS -ge $end ]; then
    cp "$work/stage-screen.png" "$artifacts/stage-screen.png"
    cp "$work/stage-expected.png" "$artifacts/stage-expected.png"
    fail "the edges stage shown large differs from shapebench-batch --stages in $(cat "$work/differ") pixels"
  fi
  sleep 0.2
done
shot stages-edges
passed "a click on the \"edges\" thumbnail shows that stage large, pixel for pixel as shapebench-batch --stages writes it"

# count_colour HEX: pixels of that colour in the picture area's last capture.
count_colour() {
  convert "$work/screen.png" -alpha off -fill black +opaque "$1" -fill white -opaque "$1" \
    -format '%[fx:round(mean*w*h)]' info:
}
# outlined_in EXPECTED HEX [OTHER]: the picture area differs from EXPECTED only by outlines, some
# of them in HEX, the rest in OTHER.
outlined_in() {
  picture_matches "$1" && return 1
  local n other=0
  n=$(count_colour "$2")
  [ -z "${3:-}" ] || other=$(count_colour "$3")
  [ "$n" -gt 0 ] && [ "$(cat "$work/differ")" = "$((n + other))" ]
}
# The half coin's centre, in picture-area coordinates: the picture is centred, 120 and 90 in.
coin_x=$((120 + 110)) coin_y=$((90 + 215))
xdotool mousemove --sync $((origin_x + 16 + coin_x)) $((origin_y + 64 + coin_y))
xdotool keydown ctrl click 1 keyup ctrl
wait_for $step_timeout "the half coin's dropped centres outlined in orange" outlined_in "$work/expect-coins-window.png" '#ff8000'
shot stages-why-not
passed "Ctrl+click on the half coin outlined its dropped centres ($(cat "$work/differ") orange pixels), nothing else on the picture changed"

xdotool windowactivate --sync "$stages" 2>/dev/null || true
wait_for 5 "the Stages window to have the focus" bash -c "[ \"\$(xdotool getactivewindow)\" = $stages ]"
xdotool key --clearmodifiers alt+g
wait_for $step_timeout "the Settings window" bash -c "xdotool search --onlyvisible --name '^Settings\$' >/dev/null"
settings=$(dialog Settings)
xdotool windowactivate --sync "$settings" 2>/dev/null || true
wait_for 5 "the Settings window to have the focus" bash -c "[ \"\$(xdotool getactivewindow)\" = $settings ]"
# The focus is in circle.votes: what is typed goes there.
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 15 "30"
xdotool key Return
# The centres near the point are asked about again: the one kept in magenta, the rest in orange.
wait_for $step_timeout "\"Find Circle\" again with 30 votes, the half coin kept and outlined in magenta" \
  outlined_in "$work/expect-coins-votes-window.png" '#ff00ff' '#ff8000'
passed "\"Go to setting\" opened the Settings window at circle.votes; 30 typed there found the fourth coin as shapebench-batch --settings does"
xdotool key --clearmodifiers alt+F4
wait_for $step_timeout "the Settings window to close" bash -c "! xdotool search --onlyvisible --name '^Settings\$' >/dev/null"
sleep 0.5
shot stages
if [ -n "$stages_shot" ]; then
  top=$((sy < origin_y ? sy : origin_y)) bottom=$((sy + sh > origin_y + 562 ? sy + sh : origin_y + 562))
  import -window root -crop "$((sx + sw - origin_x))x$((bottom - top))+$origin_x+$top" +repage "$stages_shot"
fi
xdotool windowactivate --sync "$stages" 2>/dev/null || true
xdotool key --clearmodifiers alt+F4
wait_for $step_timeout "the Stages window to close" bash -c "! xdotool search --onlyvisible --name '^Stages\$' >/dev/null"
expect_picture coins-votes
passed "closing the Stages window took the outline away"


# ---------------------------------------------------------------- recipes
# A recipe clicked in the window: a picture loaded, the size range's minimum moved down with
# its slider, "Smooth 1", "Invert Color" and "Find Circle" (the binarise
# threshold of 90 typed above still holds). Ctrl+K opens the Recipe window, "Save recipe..."
# (Alt+S) saves it through the save dialog, and shapebench-batch --recipe run on the same
# picture must give the picture area the window shows. Ctrl+Shift+C copies the command line of
# the picture, which sh then runs: the same again. Ctrl+Z takes "Find Circle" back.
recipe_picture="$work/recipe's picture.jpg"
[ -f "$root/samples/stuff.jpg" ] || fail "the sample picture $root/samples/stuff.jpg is missing"
cp "$root/samples/stuff.jpg" "$recipe_picture"
xdotool windowactivate --sync "$main" 2>/dev/null || true
button "Load Image"
type_into_dialog "Open" "$recipe_picture"
# The click gives the slider the focus (and may page it down); the arrow keys step it down.
xdotool mousemove --sync $((origin_x + 779)) $((origin_y + 17)) click 1
sleep 0.2
xdotool key --clearmodifiers Left Left Left Left Left
for caption in "Smooth 1" "Invert Color" "Find Circle"; do
  button "$caption"
done
xdotool key --clearmodifiers ctrl+k
wait_for $step_timeout "the Recipe window" bash -c "xdotool search --onlyvisible --name '^Recipe\$' >/dev/null"
recipe_window=$(dialog Recipe)
xdotool windowmove "$recipe_window" $((origin_x + 900)) 0
sleep 0.3
xdotool windowactivate --sync "$recipe_window" 2>/dev/null || true
wait_for 5 "the Recipe window to have the focus" bash -c "[ \"\$(xdotool getactivewindow)\" = $recipe_window ]"
shot recipe
xdotool key --clearmodifiers alt+s
type_into_dialog "Save Recipe to" "$work/clicked.json"
wait_for 10 "the recipe file" test -s "$work/clicked.json"
cp "$work/clicked.json" "$artifacts/clicked-recipe.json"
grep -q '"commands": \["smooth-1", "invert-color", "find-circle"\]' "$work/clicked.json" ||
  fail "the recipe saved does not list the three commands clicked: $(tr '\n' ' ' <"$work/clicked.json")"
grep -q '"binarise.threshold": 90,' "$work/clicked.json" || fail "the recipe saved lost the threshold typed"
grep -q '"size": \[30, 90\]' "$work/clicked.json" && fail "the click on the slider did not move it: the step would prove less"
"$batch" --recipe "$work/clicked.json" --save-window "$work/expect-recipe-window.png" "$recipe_picture" \
  >"$work/expect-recipe.txt" || fail "shapebench-batch --recipe failed"
grep -q "Circle Found" "$work/expect-recipe.txt" || fail "the recipe finds no circle: the step would prove little"
expect_picture recipe
passed "a recipe clicked and saved through the dialog, run by shapebench-batch --recipe, gives the window's picture"

xdotool windowactivate --sync "$main" 2>/dev/null || true
wait_for 5 "the main window to have the focus" bash -c "[ \"\$(xdotool getactivewindow)\" = $main ]"
xdotool key --clearmodifiers ctrl+shift+c
wait_for 5 "the command on the clipboard" bash -c "xclip -o -selection clipboard 2>/dev/null | grep -q '^shapebench-batch '"
copied=$(xclip -o -selection clipboard)
printf '%s\n' "$copied" >"$artifacts/copied-command.txt"
PATH="$build/batch:$PATH" sh -c "$copied --save-window '$work/expect-copied-window.png'" >"$work/expect-copied.txt" ||
  fail "the copied command failed in sh: $copied"
cmp -s "$work/expect-copied.txt" "$work/expect-recipe.txt" || fail "the copied command lists other shapes than the recipe"
expect_picture copied
passed "the command copied with Ctrl+Shift+C, run by sh, gives the window's picture: $copied"

xdotool key --clearmodifiers ctrl+z
sed 's/"commands": \["smooth-1", "invert-color", "find-circle"\]/"commands": ["smooth-1", "invert-color"]/' \
  "$work/clicked.json" >"$work/undone.json"
"$batch" --recipe "$work/undone.json" --save-window "$work/expect-undone-window.png" "$recipe_picture" >/dev/null
expect_picture undone
shot undone
passed "Ctrl+Z took \"Find Circle\" back: the picture as the recipe without it leaves it"
xdotool windowactivate --sync "$recipe_window" 2>/dev/null || true
xdotool key --clearmodifiers alt+F4
wait_for $step_timeout "the Recipe window to close" bash -c "! xdotool search --onlyvisible --name '^Recipe\$' >/dev/null"

# --- Open with and videos ---
# A picture given on the command line: a second program started with it shows it as "Load
# Image" shows it. A video given on the command line (a short one made from a sample picture
# by tests/e2e/make_video.cpp) plays as the live camera: frames flow at once, "Cam Circle" draws
# the circles found on them, and at the end of the video the picture area holds its last frame
# exactly as the batch command's live run leaves it with find-circle.
main_x=$origin_x main_y=$origin_y
other_window() {  # the id of the visible "Form1" window that is not the main one, if any
  xdotool search --onlyvisible --name '^Form1$' 2>/dev/null | grep -vx "$main" | head -n1 || true
}
start_other() {  # start_other WHAT ARGS...: starts another program and points the clicks at it
  local what=$1
  shift
  # A configuration folder of its own: nothing remembered from another start.
  XDG_CONFIG_HOME="$(mktemp -d "$work/config-XXXXXX")" "$app" "$@" >>"$work/other.log" 2>&1 &
  other_pid=$!
  wait_for $step_timeout "the window of the program started with $what" bash -c "[ -n \"\$(xdotool search --onlyvisible --name '^Form1\$' 2>/dev/null | grep -vx $main)\" ]"
  other=$(other_window)
  xdotool windowactivate --sync "$other" 2>/dev/null || true
  geometry_of "$other"
  origin_x=$win_x origin_y=$win_y
}
close_other() {  # closes that program's window and waits for it to end with status 0
  xdotool windowactivate --sync "$other" 2>/dev/null || true
  xdotool key --clearmodifiers alt+F4
  local end=$((SECONDS + step_timeout)) status=0
  while kill -0 "$other_pid" 2>/dev/null; do
    [ $SECONDS -lt $end ] || fail "the program started with a file did not end after its window was closed"
    sleep 0.1
  done
  wait "$other_pid" || status=$?
  other_pid=""
  [ $status -eq 0 ] || fail "the program started with a file ended with status $status"
  origin_x=$main_x origin_y=$main_y
}

start_other "a picture" "$picture"
expect_picture loaded
shot opened-with-picture
passed "a picture given on the command line shows as \"Load Image\" shows it"
close_other

# A file given on the command line that is no picture: the message box "Load Image" gives, in
# front of the window, which then still works.
start_other "a file that is no picture" "$work/broken.png"
wait_for $step_timeout "the message box about the file given" bash -c "xdotool search --onlyvisible --name '^shapebench\$' >/dev/null"
box=$(dialog shapebench)
xprop -id "$box" WM_TRANSIENT_FOR | grep -qi "$(printf '0x%x' "$other")" || fail "the message box is not the window's"
sleep 0.3  # let it paint before the screenshot
shot opened-with-no-picture
xdotool windowactivate --sync "$box" 2>/dev/null || true
xdotool key Return
wait_for $step_timeout "the message box to close" bash -c "! xdotool search --onlyvisible --name '^shapebench\$' >/dev/null"
button "Load Image"
type_into_dialog "Open" "$picture"
expect_picture loaded
passed "a file given on the command line that is no picture showed the message box; the window then loaded a picture"
close_other

video="$work/clip.avi"
video_frames=120
[ -f "$root/samples/stuff.jpg" ] || fail "the sample picture $root/samples/stuff.jpg is missing"
"$build/tests/e2e/shapebench-e2e-video" "$video" "$root/samples/stuff.jpg" $video_frames 30 ||
  fail "could not make the video (build the helper with scripts/build)"
"$batch" --camera "$video" --frames $((video_frames + 10)) --fps 0 --save-window "$work/expect-video-end-window.png" \
  find-circle >"$work/expect-video.txt" 2>"$work/expect-video.err"
grep -q "^frame $video_frames: Circle Found 1 " "$work/expect-video.txt" ||
  fail "the batch command finds no circle in the video's last frame: the step would prove nothing"
start_other "a video" "$video"
button "Cam Circle"
# Frames flow: the picture area changes from one look to the next while the video plays.
import -window root -crop "640x480+$((origin_x + 16))+$((origin_y + 64))" +repage "$work/frame-a.png"
sleep 0.5
import -window root -crop "640x480+$((origin_x + 16))+$((origin_y + 64))" +repage "$work/frame-b.png"
differ=$(compare -metric AE "$work/frame-a.png" "$work/frame-b.png" null: 2>&1) || true
[ "$differ" != "0" ] || fail "the picture area did not change while the video played"
shot video-playing
passed "a video given on the command line plays: the picture area changed in $differ pixels in half a second"
end=$((SECONDS + 90))
until picture_matches "$work/expect-video-end-window.png"; do
  if [ $SECONDS -ge $end ]; then
    cp "$work/screen.png" "$artifacts/picture-area-video-end.png"
    cp "$work/expect-video-end-window.png" "$artifacts/expected-video-end.png"
    fail "at the end of the video the picture area differs from the batch command's last frame in $(cat "$work/differ") pixels"
  fi
  sleep 0.3
done
shot video-ended
passed "\"Cam Circle\" drew the circles on the video's frames; its last frame shows as the batch command's live run leaves it"
if [ -n "$video_shot" ]; then
  import -window root -crop "871x562+$origin_x+$origin_y" +repage "$video_shot"
fi
close_other

# ---------------------------------------------------------------- run on folder
# A folder of three pictures (a sample, the same halved, another sample) and a file named like a
# picture that holds text. The window's recipe is "Find Circle" and "Find Square" after a load,
# with the settings and size range it has here (the threshold and the slider moved above);
# Ctrl+K and "Save recipe..." save it. "Run on folder..." opens the Run on folder window;
# "Folder..." (Alt+F) chooses the folder through the real folder dialog, its path typed. When the
# run has ended, its table exported as CSV and as JSON through the real save dialog must equal,
# byte for byte, what shapebench-batch --recipe with that recipe prints for the folder.
folder="$work/folder run"
mkdir -p "$folder"
cp "$root/samples/pic6.png" "$folder/a-pic6.png"
convert "$root/samples/pic6.png" -resize 50% "$folder/b-pic6-half.png"
cp "$root/samples/coffee.png" "$folder/c-coffee.png"
echo "no picture in here" >"$folder/d-notes.png"
xdotool windowactivate --sync "$main" 2>/dev/null || true
button "Load Image"
type_into_dialog "Open" "$picture"
expect_picture loaded
xdotool windowactivate --sync "$main" 2>/dev/null || true
for caption in "Find Circle" "Find Square"; do
  button "$caption"
done
xdotool key --clearmodifiers ctrl+k
wait_for $step_timeout "the Recipe window" bash -c "xdotool search --onlyvisible --name '^Recipe\$' >/dev/null"
recipe_window=$(dialog Recipe)
xdotool windowactivate --sync "$recipe_window" 2>/dev/null || true
wait_for 5 "the Recipe window to have the focus" bash -c "[ \"\$(xdotool getactivewindow)\" = $recipe_window ]"
xdotool key --clearmodifiers alt+s
type_into_dialog "Save Recipe to" "$work/folder-recipe.json"
wait_for 10 "the recipe file" test -s "$work/folder-recipe.json"
grep -q '"commands": \["find-circle", "find-square"\]' "$work/folder-recipe.json" ||
  fail "the recipe saved does not list the two commands clicked: $(tr '\n' ' ' <"$work/folder-recipe.json")"
xdotool windowactivate --sync "$recipe_window" 2>/dev/null || true
wait_for 5 "the Recipe window to have the focus" bash -c "[ \"\$(xdotool getactivewindow)\" = $recipe_window ]"
xdotool key --clearmodifiers alt+F4
wait_for $step_timeout "the Recipe window to close" bash -c "! xdotool search --onlyvisible --name '^Recipe\$' >/dev/null"
"$batch" --recipe "$work/folder-recipe.json" --csv "$folder" >"$work/expect-folder.csv" 2>"$work/expect-folder-csv.err" || true
"$batch" --recipe "$work/folder-recipe.json" --json "$folder" >"$work/expect-folder.json" 2>"$work/expect-folder-json.err" || true
grep -qF "a-pic6.png,find-square," "$work/expect-folder.csv" && grep -qF "c-coffee.png,find-circle," "$work/expect-folder.csv" ||
  fail "the batch command does not find squares and circles in the folder's pictures: the step would prove little"
grep -q "d-notes.png" "$work/expect-folder-csv.err" ||
  fail "the batch command does not name the file that is no picture as failed"

xdotool windowactivate --sync "$main" 2>/dev/null || true
click_at 672 290 92 25
wait_for $step_timeout "the Run on folder window" bash -c "xdotool search --onlyvisible --name '^Run on folder\$' >/dev/null"
folder_window=$(dialog "Run on folder")
xdotool windowmove --sync "$folder_window" $((origin_x + 880)) "$origin_y" 2>/dev/null ||
  xdotool windowmove "$folder_window" $((origin_x + 880)) "$origin_y"
sleep 0.3
geometry_of "$folder_window"
fx=$win_x fy=$win_y fw=$win_w fh=$win_h
folder_window_shot() { import -window root -crop "${fw}x$fh+$fx+$fy" +repage "$1"; }
folder_window_shot "$work/folder-before.png"
xdotool windowactivate --sync "$folder_window" 2>/dev/null || true
wait_for 5 "the Run on folder window to have the focus" bash -c "[ \"\$(xdotool getactivewindow)\" = $folder_window ]"
xdotool key --clearmodifiers alt+f
type_into_dialog "Run on the Pictures of" "$folder"
# The run has ended when the window has changed from how it opened and stays as it is.
run_shown() {
  folder_window_shot "$work/folder-a.png"
  sleep 0.5
  folder_window_shot "$work/folder-b.png"
  local changed same
  changed=$(compare -metric AE "$work/folder-before.png" "$work/folder-b.png" null: 2>&1) || true
  same=$(compare -metric AE "$work/folder-a.png" "$work/folder-b.png" null: 2>&1) || true
  [ "$changed" != "0" ] && [ "$same" = "0" ]
}
wait_for $step_timeout "the folder run to end" run_shown
shot folder-run
folder_window_shot "$work/folder-run-window.png"
xdotool windowactivate --sync "$folder_window" 2>/dev/null || true
wait_for 5 "the Run on folder window to have the focus" bash -c "[ \"\$(xdotool getactivewindow)\" = $folder_window ]"
xdotool key --clearmodifiers alt+c
type_into_dialog "Export the Shapes to" "$work/folder-run"   # the dialog adds ".csv"
wait_for 10 "the folder run's CSV to equal shapebench-batch --csv" cmp -s "$work/folder-run.csv" "$work/expect-folder.csv"
passed "a folder chosen through the folder dialog ran the window's recipe; its CSV equals shapebench-batch --recipe --csv, byte for byte"
xdotool windowactivate --sync "$folder_window" 2>/dev/null || true
wait_for 5 "the Run on folder window to have the focus" bash -c "[ \"\$(xdotool getactivewindow)\" = $folder_window ]"
xdotool key --clearmodifiers alt+j
type_into_dialog "Export the Shapes to" "$work/folder-run.json"
wait_for 10 "the folder run's JSON to equal shapebench-batch --json" cmp -s "$work/folder-run.json" "$work/expect-folder.json"
passed "the folder run's JSON equals shapebench-batch --recipe --json, byte for byte"
if [ -n "$folder_run_shot" ]; then
  cp "$work/folder-run-window.png" "$folder_run_shot"
fi
xdotool windowactivate --sync "$folder_window" 2>/dev/null || true
xdotool key --clearmodifiers alt+F4
wait_for $step_timeout "the Run on folder window to close" bash -c "! xdotool search --onlyvisible --name '^Run on folder\$' >/dev/null"

# ---------------------------------------------------------------- close
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key --clearmodifiers alt+F4
end=$((SECONDS + step_timeout))
while kill -0 "$app_pid" 2>/dev/null; do
  [ $SECONDS -lt $end ] || fail "the program did not end after its window was closed"
  sleep 0.1
done
status=0
wait "$app_pid" || status=$?
app_pid=""
shot closed
[ $status -eq 0 ] || fail "the program ended with status $status"
passed "closing the window ended the program (status 0)"
