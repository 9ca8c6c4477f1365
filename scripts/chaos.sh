#!/bin/sh
# A chaos run of lumo-onvif-server for SECONDS (scripts/soak.sh --chaos):
# the simulator killed and started again every 5 s under an authenticated
# load of 8 clients, and the bus restarted once.
#   scripts/chaos.sh SECONDS
exec "$(dirname "$0")/soak.sh" --chaos "$@"
