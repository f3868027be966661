#!/usr/bin/env bash
# Runs tr142sim scenarios against vlm_tr142.ko in a real kernel: boots a
# fresh qemu guest with the module, the test module that plays the OMCI
# manager and the switch driver, and tr142sim's kernel backend, and prints
# the trace exactly as tr142sim prints it hosted, with the same exit status
# (2 for a parse error, found before the guest boots).
#   scripts/kernel-sim.sh [--json] [--strict] [FILE...|-]
# Needs what `make kernel` needs, and qemu-system-x86 with a kernel image.
exec python3 "$(dirname "$0")/kernel_sim.py" run "$@"
