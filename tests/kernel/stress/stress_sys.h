/*
 * What the guest stress needs of the kernel beyond the fault sweep's helpers
 * (../fault-sweep/guest_sys.h), safe to call from several threads at once:
 * every call takes the file descriptor it works on. The Linux headers stay in
 * stress_sys.c, so the C++ side can include the module's own headers.
 */
#ifndef TR142_STRESS_SYS_H
#define TR142_STRESS_SYS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The test module's control device: one descriptor per thread. */
int sx_tm_open(void); /* fd or -errno */
/* Calls a callback slot: 0 (with what it called and returned), or -errno. */
int sx_tm_slot(int fd, unsigned int slot, const void *record, size_t len, long long a0, long long a1, long long a2,
               int *called, int *result);
int sx_tm_status(int fd, unsigned int *registered, unsigned int *rules_in_force);
int sx_tm_drain(int fd);
/* vlm_tr142's live slab objects and netlink buffers. */
int sx_tm_live(int fd, long long *live);
/* Passes of a sleeping fault point sleep, one in one_in, up to max_us
 * microseconds (the test module's SET_JITTER). */
int sx_tm_jitter(int fd, unsigned int point, unsigned int one_in, unsigned int max_us);
/* An agent socket of the module's protocol, on a port of the kernel's
 * choosing, with a receive buffer of rcvbuf bytes (0: the default).
 * sx_agent_register sends the module one message from it. */
int sx_agent_open(int protocol, int rcvbuf); /* fd or -errno */
int sx_agent_register(int fd);               /* 0 or -errno */
int sx_agent_receive(int fd);                /* datagrams read without waiting */

#ifdef __cplusplus
}
#endif

#endif
