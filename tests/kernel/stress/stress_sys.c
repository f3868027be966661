/* The kernel side of the guest stress: see stress_sys.h. */
#define _GNU_SOURCE
#include "stress_sys.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tr142_testmod_uapi.h"

/* Wraps the test device's ioctls and a raw netlink socket in plain calls that keep no state
   between them: each works from the descriptor it is given. A failed ioctl comes back as a
   negative errno value, and results go out through pointers written once it has succeeded. An
   agent socket is opened first, then registers from its own port; receiving empties its queue
   without waiting. */
int sx_tm_open(void)
{
	int fd = open(TR142_TM_DEVICE, O_RDWR | O_CLOEXEC);

	return fd < 0 ? -errno : fd;
}

int sx_tm_slot(int fd, unsigned int slot, const void *record, size_t len, long long a0, long long a1, long long a2,
	       int *called, int *result)
{
	struct tr142_tm_slot_call sc;

	memset(&sc, 0, sizeof(sc));
	if (len > sizeof(sc.record))
		return -EINVAL;
	sc.slot = slot;
	sc.args[0] = a0;
	sc.args[1] = a1;
	sc.args[2] = a2;
	/* With a null record the zeroed bytes still go out under the given length; null_record stays
	   0, so the callback is not handed a null pointer. */
	if (record)
		memcpy(sc.record, record, len);
	sc.record_len = (__u32)len;
	if (ioctl(fd, TR142_TM_IOC_SLOT_CALL, &sc) != 0)
		return -errno;
	*called = (int)sc.called;
	*result = sc.result;
	return 0;
}

int sx_tm_status(int fd, unsigned int *registered, unsigned int *rules_in_force)
{
	struct tr142_tm_status st;

	if (ioctl(fd, TR142_TM_IOC_STATUS, &st) != 0)
		return -errno;
	*registered = st.registered;
	*rules_in_force = st.rules_in_force;
	return 0;
}

int sx_tm_drain(int fd)
{
	struct tr142_tm_call calls[16];
	struct tr142_tm_read_calls rc;

	/* A full batch may leave more behind, so the loop ends at the first short one: 40 queued calls
	   come as 16, 16 and 8. */
	do {
		rc.max = 16;
		rc.count = 0;
		rc.calls = (__u64)(unsigned long)calls;
		if (ioctl(fd, TR142_TM_IOC_READ_CALLS, &rc) != 0)
			return -errno;
	} while (rc.count == rc.max);
	return 0;
}

int sx_tm_live(int fd, long long *live)
{
	struct tr142_tm_snapshot s;

	/* Zeroed maxima ask for none of the lists; live_allocations comes back all the same. */
	memset(&s, 0, sizeof(s));
	if (ioctl(fd, TR142_TM_IOC_SNAPSHOT, &s) != 0)
		return -errno;
	*live = s.live_allocations;
	return 0;
}

int sx_tm_jitter(int fd, unsigned int point, unsigned int one_in, unsigned int max_us)
{
	struct tr142_tm_jitter j = { .point = point, .one_in = one_in, .max_us = max_us };

	return ioctl(fd, TR142_TM_IOC_SET_JITTER, &j) != 0 ? -errno : 0;
}

int sx_agent_open(int protocol, int rcvbuf)
{
	struct sockaddr_nl me = {.nl_family = AF_NETLINK};
	int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);

	if (fd < 0)
		return -errno;
	if (rcvbuf > 0)
		setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
	/* Port 0: the kernel picks one no other thread has. */
	if (bind(fd, (struct sockaddr *)&me, sizeof(me)) != 0) {
		/* Saved first, since close can change errno. */
		int e = errno;

		close(fd);
		return -e;
	}
	return fd;
}

int sx_agent_register(int fd)
{
	struct sockaddr_nl me;
	struct sockaddr_nl kernel = {.nl_family = AF_NETLINK};
	socklen_t len = sizeof(me);
	struct {
		struct nlmsghdr h;
		char pad[16];
	} msg;

	if (getsockname(fd, (struct sockaddr *)&me, &len) != 0)
		return -errno;
	memset(&msg, 0, sizeof(msg));
	/* NLMSG_LENGTH(16) is 32: the 16-byte header and the zeroed pad. */
	msg.h.nlmsg_len = NLMSG_LENGTH(sizeof(msg.pad));
	msg.h.nlmsg_pid = me.nl_pid;
	if (sendto(fd, &msg, msg.h.nlmsg_len, 0, (struct sockaddr *)&kernel, sizeof(kernel)) < 0)
		return -errno;
	return 0;
}

int sx_agent_receive(int fd)
{
	char buf[1024];
	int n = 0;

	while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0)
		n++;
	return n;
}
