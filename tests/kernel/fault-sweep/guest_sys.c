/* The kernel side of the fault sweep's world: see guest_sys.h. */
#define _GNU_SOURCE
#include "guest_sys.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tr142_testmod_uapi.h"

/* Wraps the system calls the sweep makes, so that a chosen fault site can be failed inside exactly
   one of them. A count set by failnth_next stays in user space until the next wrapped call writes
   it to the kernel just before its own system call; failnth_injected then tells whether it struck
   and disarms it. Kernel log, test module and netlink helpers observe the outcome through
   descriptors opened once, so the setup and open functions must run first. The assertions stop the
   build if the two slot numberings drift apart. */
#define SAME_SLOT(a, b) _Static_assert((int)(a) == (int)(b), #a " is the test module's " #b)
SAME_SLOT(SLOT_PON_WAN_SET, TR142_TM_SLOT_PON_WAN_INFO_SET);
SAME_SLOT(SLOT_PON_WAN_DEL, TR142_TM_SLOT_PON_WAN_INFO_DEL);
SAME_SLOT(SLOT_MC_BC_SET, TR142_TM_SLOT_MC_BC_INFO_SET);
SAME_SLOT(SLOT_MC_BC_DEL, TR142_TM_SLOT_MC_BC_INFO_DEL);
SAME_SLOT(SLOT_VEIP_SET, TR142_TM_SLOT_VEIP_INFO_SET);
SAME_SLOT(SLOT_VEIP_DEL, TR142_TM_SLOT_VEIP_INFO_DEL);
SAME_SLOT(SLOT_L2_SET, TR142_TM_SLOT_L2_INFO_SET);
SAME_SLOT(SLOT_L2_DEL, TR142_TM_SLOT_L2_INFO_DEL);
SAME_SLOT(SLOT_DSCP2PBIT_SET, TR142_TM_SLOT_DSCP2PBIT_SET);
SAME_SLOT(SLOT_MACLIMIT_ADD, TR142_TM_SLOT_MACLIMIT_ADD);
SAME_SLOT(SLOT_MACLIMIT_SET, TR142_TM_SLOT_MACLIMIT_SET);
SAME_SLOT(SLOT_MACLIMIT_DEL, TR142_TM_SLOT_MACLIMIT_DEL);

static int failnth_fd = -1;

/* Does not go through failnth_fire, unlike file_write, so changing a setting cannot use up a
   pending count. */
static int write_text(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	ssize_t n;

	if (fd < 0)
		return -errno;
	n = write(fd, text, strlen(text));
	close(fd);
	return n == (ssize_t)strlen(text) ? 0 : -EIO;
}

int failnth_setup(void)
{
	/* Sleeping allocations are exempt by default; the module makes them. */
	if (write_text("/sys/kernel/debug/failslab/ignore-gfp-wait", "N") != 0)
		return -1;
	/* Every injected fault may be asked for a backtrace: no rate limit. */
	write_text("/sys/kernel/debug/failslab/verbose_ratelimit_interval_ms", "0");
	write_text("/sys/kernel/debug/fail_usercopy/verbose_ratelimit_interval_ms", "0");
	failnth_verbose(0);
	/* thread-self is resolved at open, so the counts apply to the thread that ran the setup; the
	   calls under test must come from that same thread. */
	failnth_fd = open("/proc/thread-self/fail-nth", O_RDWR);
	return failnth_fd < 0 ? -1 : 0;
}

void failnth_verbose(int verbose)
{
	char v[4];

	snprintf(v, sizeof(v), "%d", verbose);
	write_text("/sys/kernel/debug/failslab/verbose", v);
	write_text("/sys/kernel/debug/fail_usercopy/verbose", v);
}

static unsigned int failnth_pending;

static void failnth_arm(unsigned int nth)
{
	char v[16];
	int n = snprintf(v, sizeof(v), "%u", nth);
	int tries;

	/* Disarming while a count is still pending: the write's own copy from
	 * user space may be the site that fails. */
	for (tries = 0; tries < 4; tries++) {
		/* A fault that hits this write uses up the old count, so the next try can get through. */
		if (write(failnth_fd, v, (size_t)n) == n)
			return;
		if (errno != EFAULT)
			break;
	}
	perror("fail-nth");
	exit(2);
}

/* Only notes the count: armed here, it would also count sites in the wrapper's preparation, such
   as the open in module_load. */
void failnth_next(unsigned int nth)
{
	failnth_pending = nth;
}

/* Right before the system call under test. */
static void failnth_fire(void)
{
	if (failnth_pending)
		failnth_arm(failnth_pending);
	/* One count serves one call, so the teardown that follows runs without faults. */
	failnth_pending = 0;
}

void console_quiet(int quiet)
{
	/* Sets only the console level: 1 lets just emergencies through, while the log read by
	   kmsg_take still gets every record. */
	write_text("/proc/sys/kernel/printk", quiet ? "1" : "7");
}

int failnth_injected(void)
{
	char v[16] = "";
	ssize_t n;

	/* The read copies to user space: while the count is still pending it can
	 * itself be a fault site, which also means the fault was not injected. */
	n = pread(failnth_fd, v, sizeof(v) - 1, 0);
	/* Must follow the read: writing 0 first would make every run look injected. */
	failnth_arm(0);
	/* 0 left means the fault struck. With nth 4 and three sites met, 1 is left, the read's own
	   copy fails, n is -1 and the answer is no. */
	return n > 0 && atoi(v) == 0;
}

static int kmsg_fd = -1;
static char kmsg_line[2048];

int kmsg_open(void)
{
	kmsg_fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK);
	return kmsg_fd < 0 ? -1 : 0;
}

void kmsg_mark(void)
{
	lseek(kmsg_fd, 0, SEEK_END);
}

/* Each read yields one record, "prefix;text", and only the first line of the text is kept. The
   result points into a static buffer that the next call overwrites, so callers must copy it; NULL
   means no more records for now. */
const char *kmsg_take(void)
{
	for (;;) {
		ssize_t n = read(kmsg_fd, kmsg_line, sizeof(kmsg_line) - 1);
		char *text;

		if (n < 0 && errno == EPIPE)
			continue; /* records overwritten before we read them */
		if (n <= 0)
			return NULL;
		kmsg_line[n] = '\0';
		text = strchr(kmsg_line, ';');
		text = text ? text + 1 : kmsg_line;
		text[strcspn(text, "\n")] = '\0';
		return text;
	}
}

int module_load(const char *path)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	long r;

	if (fd < 0)
		return -errno;
	failnth_fire();
	r = syscall(SYS_finit_module, fd, "", 0);
	/* Taken before close, which could overwrite errno. */
	r = r == 0 ? 0 : -errno;
	close(fd);
	return (int)r;
}

int module_unload(const char *name)
{
	failnth_fire();
	return syscall(SYS_delete_module, name, O_NONBLOCK) == 0 ? 0 : -errno;
}

long file_write(const char *path, const void *data, size_t len)
{
	int fd = open(path, O_WRONLY);
	ssize_t n;

	if (fd < 0)
		return -errno;
	failnth_fire();
	/* One write with no retry, so a single system call is swept; a short count is returned as it
	   is. */
	n = write(fd, data, len);
	if (n < 0)
		n = -errno;
	close(fd);
	return n;
}

/* Keeps a byte for the terminator, so 4096 bytes of buffer hold at most 4095 of text. The size
   must be at least 1, as the terminator is written even when nothing was read. */
long file_read(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	size_t got = 0;
	ssize_t n;

	if (fd < 0)
		return -errno;
	while (got + 1 < size && (n = read(fd, buf + got, size - 1 - got)) > 0)
		got += (size_t)n;
	buf[got] = '\0';
	close(fd);
	return (long)got;
}

static int tm_fd = -1;

int tm_open(void)
{
	tm_fd = open(TR142_TM_DEVICE, O_RDWR);
	return tm_fd < 0 ? -errno : 0;
}

/* Returns 0 when the ioctl went through; the callback's own outcome is in *called and *result,
   which stay untouched on an error. */
int tm_slot(unsigned int slot, const void *record, size_t len, const long long args[3], int *called, int *result)
{
	static struct tr142_tm_slot_call sc;

	/* The struct is static, so clearing it keeps bytes of an earlier record out of this call. */
	memset(&sc, 0, sizeof(sc));
	sc.slot = slot;
	sc.args[0] = args[0];
	sc.args[1] = args[1];
	sc.args[2] = args[2];
	if (len > sizeof(sc.record))
		return -EINVAL;
	if (record)
		memcpy(sc.record, record, len);
	sc.record_len = (__u32)len;
	failnth_fire();
	if (ioctl(tm_fd, TR142_TM_IOC_SLOT_CALL, &sc) != 0)
		return -errno;
	*called = (int)sc.called;
	*result = sc.result;
	return 0;
}

int tm_status(unsigned int *registered, unsigned int *rules_in_force)
{
	struct tr142_tm_status st;

	if (ioctl(tm_fd, TR142_TM_IOC_STATUS, &st) != 0)
		return -errno;
	*registered = st.registered;
	*rules_in_force = st.rules_in_force;
	return 0;
}

/* A full batch may mean more are waiting: batches of 16, 16 and 8 end the loop at the third. */
int tm_drain(void)
{
	static struct tr142_tm_call calls[16];
	struct tr142_tm_read_calls rc;

	do {
		rc.max = 16;
		rc.count = 0;
		rc.calls = (__u64)(unsigned long)calls;
		if (ioctl(tm_fd, TR142_TM_IOC_READ_CALLS, &rc) != 0)
			return -errno;
	} while (rc.count == rc.max);
	return 0;
}

int dev_open(const char *path)
{
	int fd = open(path, O_RDWR);

	return fd < 0 ? -errno : fd;
}

long dev_ioctl(int fd, unsigned long cmd, unsigned long arg)
{
	failnth_fire();
	return ioctl(fd, cmd, arg) == 0 ? 0 : -errno;
}

int agent_open(int protocol)
{
	/* The process ID serves as the port ID, so a second socket of this protocol bound the same way
	   would be refused. */
	struct sockaddr_nl me = {.nl_family = AF_NETLINK, .nl_pid = (__u32)getpid()};
	struct sockaddr_nl kernel = {.nl_family = AF_NETLINK};
	struct {
		struct nlmsghdr h;
		char pad[16];
	} msg;
	int fd = socket(AF_NETLINK, SOCK_RAW, protocol);

	if (fd < 0)
		return -errno;
	if (bind(fd, (struct sockaddr *)&me, sizeof(me)) != 0) {
		close(fd);
		return -errno;
	}
	memset(&msg, 0, sizeof(msg));
	msg.h.nlmsg_len = NLMSG_LENGTH(sizeof(msg.pad));
	msg.h.nlmsg_pid = (__u32)getpid();
	if (sendto(fd, &msg, msg.h.nlmsg_len, 0, (struct sockaddr *)&kernel, sizeof(kernel)) < 0) {
		close(fd);
		return -errno;
	}
	return fd;
}

void agent_drain(int fd)
{
	char buf[1024];

	/* Without MSG_DONTWAIT the loop would hang once the queue is empty. */
	while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0)
		;
}
