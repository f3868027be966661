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
# --arch (or KERNEL_ARCH=): x86_64 (default) boots Debian's kernel; mips the
# product's 32-bit big-endian MIPS on qemu's malta board, arm64 qemu's virt
# board, each with its debug kernel built the first time (a few minutes,
# said on standard error).
# Needs what `make kernel` needs, and qemu-system-x86 (-mips, -arm) with a kernel.
exec python3 "$(dirname "$0")/../tools/tr142sim/kernel_sim.py" run "$@"
