#!/bin/sh
# Runs the real program in a virtual X server and checks what it shows (screen_probe does the
# checking).
#
#   run_screen_test.sh QUILLET PROBE                       the picture's place in the window
#   run_screen_test.sh QUILLET PROBE --outline SCREENSHOT  a click on the outline button
#
# The X server and xdotool come with the project's packages: without them the test fails.
set -u
quillet="$1"
probe="$2"
shift 2
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "FAIL: xvfb-run is not installed, so the program cannot be started in an X server"
    exit 1
fi
if [ "${1:-}" = "--outline" ]; then
    if ! command -v xdotool >/dev/null 2>&1; then
        echo "FAIL: xdotool is not installed, so the panel's button cannot be clicked"
        exit 1
    fi
    QT_QPA_PLATFORM=xcb exec xvfb-run -a -s "-screen 0 1280x1024x24" \
        "$probe" --outline "$quillet" "$2"
fi
QT_QPA_PLATFORM=xcb exec xvfb-run -a -s "-screen 0 1280x1024x24" "$probe" "$quillet"
