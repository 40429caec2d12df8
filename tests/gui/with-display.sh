#!/bin/sh
# Runs a command under a virtual X server (1600x1000) and a D-Bus session bus of its own.
# The server number starts from the process id so that tests started side by side rarely compete.
exec xvfb-run -a -n $((100 + $$ % 800)) -s "-screen 0 1600x1000x24" dbus-run-session -- "$@"
