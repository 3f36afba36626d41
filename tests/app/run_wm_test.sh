#!/bin/sh
# Runs the real program under a window manager (openbox) in a virtual X server and uses it as a
# person would; wm_probe does the driving and the checking and leaves screenshots in OUTDIR.
#
#   run_wm_test.sh QUILLET PROBE OUTDIR
#
# The X server, openbox and xdotool come with the project's packages: without them the test fails.
set -u
for tool in xvfb-run openbox xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "FAIL: $tool is not installed (see tools/packages.txt)"
        exit 1
    fi
done
QT_QPA_PLATFORM=xcb exec xvfb-run -a -s "-screen 0 1280x1024x24" "$2" "$1" "$3"
