#!/bin/sh
# Starts the game from the install root, whatever the caller's directory.
cd "$(dirname "$0")" || exit 1
exec bin/wexly ./assets /logo/main.scene
