/* SPDX-License-Identifier: GPL-2.0 */
/*
 * What the kernel layer of vlm_tr142 lets a test module see and steer: a
 * stamp on every kernel log line and every datagram at the moment the
 * module sends it (so that they interleave with the manager's and switch's
 * calls exactly as they happened), and fault points that fail the Nth
 * allocation, buffer, user copy or start step on request.
 *
 * Only the test variant (TR142_TEST_BUILD=1, its own output directory) has
 * them, as weak references that resolve to nothing without a test module;
 * the product module has neither the references nor the calls. Plain C
 * with no kernel header, so user space can take it too.
 */
#ifndef TR142K_TEST_HOOKS_H
#define TR142K_TEST_HOOKS_H

/* The fault points: platform/tr142_fault_points.h. */
#include "tr142_fault_points.h"

#if defined(__KERNEL__) && defined(TR142_TEST_BUILD)
/* Provided by a test module when one is loaded. */
extern void tr142_tm_trace_log(const char *text, unsigned int len) __attribute__((weak));
extern void tr142_tm_trace_netlink(unsigned int portid, const void *data, unsigned int len, int result)
	__attribute__((weak));
/* The module's live allocations (slab objects and netlink buffers) went
 * up or down by delta. */
extern void tr142_tm_account(int delta) __attribute__((weak));
/* Nonzero: this pass of the point fails. */
extern int tr142_tm_fault(unsigned int point) __attribute__((weak));
#endif

#endif
