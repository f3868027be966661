/*
 * What the fault sweep needs of the kernel, behind plain C functions: the
 * Linux headers (ioctl encoding, netlink) live in guest_sys.c alone, and
 * the C++ side sees only the module's own headers.
 */
#ifndef TR142_GUEST_SYS_H
#define TR142_GUEST_SYS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fault injection of the calling thread. failnth_next(n): the nth fault site
 * counted from the next call below that reaches the module (the load, the
 * write, the ioctl: not the open before it) fails. failnth_injected() says
 * whether it did, and disarms. */
int failnth_setup(void);
void failnth_next(unsigned int nth);
int failnth_injected(void);
/* The console shows no messages while quiet (they still reach the log). */
void console_quiet(int quiet);
/* Whether an injected fault prints a backtrace (verbose 2) or nothing. */
void failnth_verbose(int verbose);

/* The kernel log from a point on: kmsg_mark() skips what is there; kmsg_take()
 * returns the new records (one line each, without the prefix), or NULL. */
int kmsg_open(void);
void kmsg_mark(void);
const char *kmsg_take(void);

int module_load(const char *path);   /* 0 or -errno */
int module_unload(const char *name); /* 0 or -errno */

/* One open, write (never pwrite: proc files refuse it), close: the write's
 * result, or -errno. */
long file_write(const char *path, const void *data, size_t len);
/* The whole file into buf (NUL-terminated): its length, or -errno. */
long file_read(const char *path, char *buf, size_t size);

/* The test module's control device. Its callback slots, in table order
 * (guest_sys.c checks them against the test module's own header). */
enum sweep_slot {
	SLOT_PON_WAN_SET = 0,
	SLOT_PON_WAN_DEL = 1,
	SLOT_MC_BC_SET = 2,
	SLOT_MC_BC_DEL = 3,
	SLOT_VEIP_SET = 4,
	SLOT_VEIP_DEL = 5,
	SLOT_L2_SET = 6,
	SLOT_L2_DEL = 7,
	SLOT_DSCP2PBIT_SET = 8,
	SLOT_MACLIMIT_ADD = 9,
	SLOT_MACLIMIT_SET = 10,
	SLOT_MACLIMIT_DEL = 11,
};
int tm_open(void);
/* Calls a callback slot; *called is 0 when the slot or the table is absent. */
int tm_slot(unsigned int slot, const void *record, size_t len, const long long args[3], int *called, int *result);
int tm_status(unsigned int *registered, unsigned int *rules_in_force);
int tm_drain(void); /* forgets the recorded calls */

/* The module's control device: ioctl with a pointer or a value. */
int dev_open(const char *path);
long dev_ioctl(int fd, unsigned long cmd, unsigned long arg);

/* An agent: a netlink socket of the module's protocol that registers. */
int agent_open(int protocol);
void agent_drain(int fd);

#ifdef __cplusplus
}
#endif

#endif
