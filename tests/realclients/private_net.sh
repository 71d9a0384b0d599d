#!/bin/sh
# Runs a real-client test binary in a network namespace of its own with only
# the loopback interface up: the game clients reach for the network at
# start, and nothing a test starts may send beyond 127.0.0.1. Where no
# namespace can be made, the binary runs as it is and its tests skip.
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
fi
WEXAL2_NO_PRIVATE_NETWORK=1 exec "$@"
