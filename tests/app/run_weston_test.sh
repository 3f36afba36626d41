#!/bin/sh
# Runs a Qt test program on a Wayland compositor: weston's headless backend, Qt's wayland platform.
# weston starts the program itself once it takes clients (its autolaunch), and ends when the
# program does; screenshots the program takes with weston-screenshooter stay in SCREENS.
#
#   run_weston_test.sh TEST SCREENS
#
# weston comes with the project's packages: without it the test fails.
set -u
for tool in weston weston-screenshooter; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "FAIL: $tool is not installed (see tools/packages.txt)"
        exit 1
    fi
done
test="$1"
screens="$2"
mkdir -p "$screens"
# A runtime folder of the test's own, as Wayland wants it: private, and gone afterwards.
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
cat >"$runtime/client" <<CLIENT
#!/bin/sh
QT_QPA_PLATFORM=wayland QUILLET_SCREENS="$screens" "$test" >"$runtime/output" 2>&1
echo \$? >"$runtime/status"
CLIENT
chmod +x "$runtime/client"
printf '[core]\nidle-time=0\n[autolaunch]\npath=%s\nwatch=true\n' "$runtime/client" \
    >"$runtime/weston.ini"
XDG_RUNTIME_DIR="$runtime" weston --config="$runtime/weston.ini" --backend=headless-backend.so \
    --use-pixman --debug --socket=quillet-test --width=1280 --height=1024 >"$runtime/weston.log" 2>&1
if [ ! -f "$runtime/status" ]; then
    echo "FAIL: the test did not run under weston"
    cat "$runtime/weston.log"
    exit 1
fi
cat "$runtime/output"
exit "$(cat "$runtime/status")"
