/*
 * /init of the debug guests: a static program, so the same guest works on
 * every architecture without a shell (Debian has no big-endian MIPS busybox).
 *
 * It mounts what the tests need, then follows /etc/guest-plan, one step a line:
 *   load PATH [PARAMS]      load a module (finit_module)
 *   unload NAME             remove a module (delete_module)
 *   run SECONDS PROG ARGS   run a program; it passes when it exits with 0
 *                           within SECONDS
 *   kmemleak                wait for deferred frees, scan twice; any
 *                           suspected leak fails the run
 *   # ...                   comment
 * Loads, unloads and tests run in child processes: a stale pointer left on
 * PID 1's kernel stack would hide a leak from kmemleak.
 *
 * The last line it prints is the verdict, with the token the harness put on
 * the kernel command line (guest.token=...), so a log from another run, or a
 * guest that never got here, cannot pass. Then it restarts the machine, which
 * qemu -no-reboot turns into its exit.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define MAX_ARGS 32

static int failures;
static char token[64] = "none";

static void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void say(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	fputs("guest: ", stdout);
	vfprintf(stdout, fmt, ap);
	fputc('\n', stdout);
	fflush(stdout);
	va_end(ap);
}

static void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void fail(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	fputs("guest: FAIL: ", stdout);
	vfprintf(stdout, fmt, ap);
	fputc('\n', stdout);
	fflush(stdout);
	va_end(ap);
	failures++;
}

static double now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void mount_fs(const char *src, const char *dir, const char *type)
{
	mkdir(dir, 0755);
	if (mount(src, dir, type, 0, NULL) != 0 && errno != EBUSY)
		fail("mount %s on %s: %s", type, dir, strerror(errno));
}

static void read_token(void)
{
	char line[1024];
	FILE *f = fopen("/proc/cmdline", "r");
	char *p;

	if (!f)
		return;
	if (fgets(line, sizeof(line), f) && (p = strstr(line, "guest.token=")) != NULL)
		sscanf(p + strlen("guest.token="), "%63[A-Za-z0-9]", token);
	fclose(f);
}

/* Waits for child pid at most `seconds`; kills it when it overstays. */
static int wait_child(pid_t pid, int seconds, const char *what)
{
	double end = now() + seconds;
	int status;

	for (;;) {
		pid_t r = waitpid(pid, &status, WNOHANG);

		if (r == pid)
			break;
		if (r < 0) {
			fail("%s: waitpid: %s", what, strerror(errno));
			return -1;
		}
		if (now() > end) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			fail("%s: still running after %d s, killed", what, seconds);
			return -1;
		}
		usleep(20000);
	}
	if (WIFEXITED(status))
		return WEXITSTATUS(status);
	fail("%s: killed by signal %d", what, WTERMSIG(status));
	return -1;
}

static void step_module(int load, char **argv, int argc)
{
	char what[160];
	pid_t pid;
	int rc;

	snprintf(what, sizeof(what), "%s %s", load ? "load" : "unload", argv[1]);
	pid = fork();
	if (pid == 0) {
		long r;

		if (load) {
			int fd = open(argv[1], O_RDONLY | O_CLOEXEC);

			if (fd < 0)
				_exit(100 + errno);
			r = syscall(SYS_finit_module, fd, argc > 2 ? argv[2] : "", 0);
		} else {
			r = syscall(SYS_delete_module, argv[1], O_NONBLOCK);
		}
		_exit(r == 0 ? 0 : errno);
	}
	rc = wait_child(pid, 60, what);
	if (rc == 0)
		say("%s: ok", what);
	else if (rc > 0)
		fail("%s: %s", what, strerror(rc >= 100 ? rc - 100 : rc));
}

static void step_run(char **argv, int argc)
{
	int seconds = atoi(argv[1]);
	double t0 = now();
	pid_t pid;
	int rc;

	if (argc < 3 || seconds <= 0) {
		fail("plan: run needs SECONDS PROG");
		return;
	}
	say("run %s", argv[2]);
	pid = fork();
	if (pid == 0) {
		execv(argv[2], argv + 2);
		printf("guest: exec %s: %s\n", argv[2], strerror(errno));
		_exit(127);
	}
	rc = wait_child(pid, seconds, argv[2]);
	if (rc == 0)
		say("%s: pass (%.1f s)", argv[2], now() - t0);
	else if (rc > 0)
		fail("%s: exit status %d", argv[2], rc);
}

static int write_file(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	ssize_t n;

	if (fd < 0)
		return -1;
	n = write(fd, text, strlen(text));
	close(fd);
	return n == (ssize_t)strlen(text) ? 0 : -1;
}

/*
 * kfree_rcu batches frees for about 5 s, so wait before scanning; the second
 * scan reports only what stayed unreferenced across both.
 */
static void step_kmemleak(void)
{
	static const char path[] = "/sys/kernel/debug/kmemleak";
	char buf[4096];
	int fd, leaked = 0;
	ssize_t n;

	if (access(path, F_OK) != 0) {
		say("kmemleak: not in this kernel");
		return;
	}
	sleep(6);
	if (write_file(path, "scan") != 0 || write_file(path, "scan") != 0) {
		fail("kmemleak: scan: %s", strerror(errno));
		return;
	}
	fd = open(path, O_RDONLY);
	if (fd < 0) {
		fail("kmemleak: open: %s", strerror(errno));
		return;
	}
	while ((n = read(fd, buf, sizeof(buf))) > 0) {
		if (!leaked)
			fputs("guest: kmemleak report:\n", stdout);
		leaked = 1;
		fwrite(buf, 1, (size_t)n, stdout);
	}
	close(fd);
	fflush(stdout);
	if (leaked)
		fail("kmemleak: suspected leaks");
	else
		say("kmemleak: no leaks");
	/* A leak is reported once: later steps start from a clean slate. */
	write_file(path, "clear");
}

static void follow_plan(const char *path)
{
	char line[1024];
	FILE *f = fopen(path, "r");
	int lineno = 0;

	if (!f) {
		fail("no plan %s: %s", path, strerror(errno));
		return;
	}
	while (fgets(line, sizeof(line), f)) {
		char *argv[MAX_ARGS + 1];
		int argc = 0;
		char *tok, *save = NULL;

		lineno++;
		for (tok = strtok_r(line, " \t\n", &save); tok && argc < MAX_ARGS;
		     tok = strtok_r(NULL, " \t\n", &save))
			argv[argc++] = tok;
		argv[argc] = NULL;
		if (argc == 0 || argv[0][0] == '#')
			continue;
		if (strcmp(argv[0], "load") == 0 && argc >= 2)
			step_module(1, argv, argc);
		else if (strcmp(argv[0], "unload") == 0 && argc == 2)
			step_module(0, argv, argc);
		else if (strcmp(argv[0], "run") == 0 && argc >= 3)
			step_run(argv, argc);
		else if (strcmp(argv[0], "kmemleak") == 0)
			step_kmemleak();
		else
			fail("plan line %d: cannot read '%s'", lineno, argv[0]);
	}
	fclose(f);
}

int main(void)
{
	double t0;

	mount_fs("proc", "/proc", "proc");
	mount_fs("sysfs", "/sys", "sysfs");
	mount_fs("devtmpfs", "/dev", "devtmpfs");
	mount_fs("debugfs", "/sys/kernel/debug", "debugfs");
	mkdir("/tmp", 01777);
	/* The console is the only way out: stdio goes there. */
	{
		int fd = open("/dev/console", O_RDWR), i;

		for (i = 0; fd >= 0 && i < 3; i++)
			if (fd != i)
				dup2(fd, i);
		if (fd > 2)
			close(fd);
	}
	setvbuf(stdout, NULL, _IOLBF, 0);
	/* glibc's rseq registration can take a fault left pending by a fault
	 * sweep and kill the process: the tests do without it. */
	setenv("GLIBC_TUNABLES", "glibc.pthread.rseq=0", 1);
	read_token();
	t0 = now();
	say("init: token %s", token);
	follow_plan("/etc/guest-plan");
	say("plan done in %.1f s", now() - t0);
	printf("guest-verdict: %s token=%s failures=%d\n", failures ? "FAIL" : "PASS", token, failures);
	fflush(stdout);
	/* The verdict must leave the UART before the machine restarts. */
	tcdrain(STDOUT_FILENO);
	sync();
	reboot(RB_AUTOBOOT);
	/* Not reached; PID 1 must not return. */
	for (;;)
		pause();
}
