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
 * with no kernel header, so user space can take the point numbers too.
 */
#ifndef TR142K_TEST_HOOKS_H
#define TR142K_TEST_HOOKS_H

/* Fault points, named as tr142sim names them. */
enum tr142k_fault_point {
	TR142K_FAULT_KMALLOC = 0,	 /* "kmalloc": sleeping allocations */
	TR142K_FAULT_KMALLOC_ATOMIC = 1, /* "kmalloc-atomic" */
	TR142K_FAULT_SKB = 2,		 /* "skb": netlink buffers */
	TR142K_FAULT_NETLINK_CREATE = 3, /* "netlink-create" */
	TR142K_FAULT_PROC_MKDIR = 4,	 /* "proc-mkdir" */
	TR142K_FAULT_PROC_CREATE_OPTIONS = 5,	    /* "proc-create:options" */
	TR142K_FAULT_PROC_CREATE_WAN_INFO = 6,	    /* "proc-create:wan_info" */
	TR142K_FAULT_PROC_CREATE_RESEND_STATUS = 7, /* "proc-create:resend_status" */
	TR142K_FAULT_CHRDEV_REGION = 8,	 /* "chrdev-region" */
	TR142K_FAULT_CLASS_CREATE = 9,	 /* "class-create" */
	TR142K_FAULT_DEVICE_CREATE = 10, /* "device-create" */
	TR142K_FAULT_CDEV_ADD = 11,	 /* "cdev-add" */
	TR142K_FAULT_COPY_FROM_USER = 12, /* "copy-from-user" */
	TR142K_FAULT_COPY_TO_USER = 13,	  /* "copy-to-user" */
	TR142K_FAULT_POINTS = 14,
};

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
