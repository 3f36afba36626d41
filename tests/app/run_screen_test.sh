#!/bin/sh
# Runs the real program in a virtual X server and checks what it shows (screen_probe does the
# checking). Skipped (exit 77) when there is no xvfb-run.
set -u
quillet="$1"
probe="$2"
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "SKIP: xvfb-run is not installed, so the program cannot be started in an X server"
    exit 77
fi
QT_QPA_PLATFORM=xcb exec xvfb-run -a -s "-screen 0 1280x1024x24" "$probe" "$quillet"
