#!/usr/bin/env bash
# Runs tr142sim scenarios against vlm_tr142.ko in a real kernel: boots one
# fresh qemu guest with the module, the test module that plays the OMCI
# manager and the switch driver, and tr142sim's kernel backend, and prints
# the trace exactly as tr142sim prints it hosted, with the same exit status
# (2 for a parse error, found before the guest boots). Several files or a
# folder run as a suite in that one boot, each file its own case.
#   scripts/kernel-sim.sh [OPTION...] [FILE|DIR...|-]     (--help lists the options)
# The options are one table, RUN_OPTIONS in tools/tr142sim/kernel_sim.py
# (the refused ones with their reasons in REFUSED_OPTIONS): a new option is
# one line there and its handling in cmd_run.
# Needs what `make kernel` needs, and qemu-system-x86 with a kernel image.
exec python3 "$(dirname "$0")/../tools/tr142sim/kernel_sim.py" run "$@"
