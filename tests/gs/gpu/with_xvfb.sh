#!/bin/sh
# Runs a test program inside an X server of its own.
exec xvfb-run -a -s "-screen 0 1280x720x24" "$@"
