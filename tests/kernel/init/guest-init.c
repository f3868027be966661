/*
 * /init of every qemu guest of the tests: a static program, so the same
 * guest works on every architecture without a shell (Debian has no
 * big-endian MIPS busybox). The programs that test run as its children.
 *
 * It follows /etc/guest-plan, one step a line:
 *   mount TYPE DIR          mount a file system of TYPE on DIR (made first);
 *                           once /dev is there, the console becomes stdio
 *   load PATH [PARAMS]      load a module (finit_module)
 *   unload NAME             remove a module (delete_module)
 *   run SECONDS PROG ARGS   run a program; it passes when it exits with 0
 *                           within SECONDS
 *   run-as-init SECONDS PROG ARGS
 *                           the same, as process 1 of a PID namespace of its
 *                           own: an agent socket it autobinds gets port 1,
 *                           the port the hosted platform gives (tr142sim-kernel)
 *   kmemleak                wait for deferred frees, scan twice; any
 *                           suspected leak fails the run
 *   verdict NAME            the name the verdict line starts with
 *                           (default guest-verdict)
 *   end HOW                 how the machine ends once the verdict is out:
 *                           restart (qemu -no-reboot exits: malta and
 *                           the x86 machines without a debug-exit port),
 *                           poweroff (arm64 virt), or debug-exit (x86:
 *                           qemu's isa-debug-exit port 0xf4 gets 0x10 for
 *                           a pass, 0x11 for a failure, and qemu exits with
 *                           33 or 35; a restart follows where there is no
 *                           such port, so the harness sees a wrong status)
 *   # ...                   comment
 * The whole plan is read before any step runs: a line it cannot read fails
 * the run. Loads, unloads and tests run in child processes: a stale pointer
 * left on PID 1's kernel stack would hide a leak from kmemleak.
 *
 * The last line it prints is the verdict, with the token the harness put on
 * the kernel command line (guest.token=...), so a log from another run, or a
 * guest that never got here (a hang, a panic), cannot pass:
 *   NAME: PASS token=TOKEN failures=0
 */
#define _GNU_SOURCE
#include <errno.h>
#include <sched.h>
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
#define MAX_STEPS 256
#define MAX_LINE 1024

static int failures;
static char token[64] = "none";

static void vsay(const char *prefix, const char *fmt, va_list ap)
{
	fputs(prefix, stdout);
	vfprintf(stdout, fmt, ap);
	fputc('\n', stdout);
	fflush(stdout);
}

static void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void say(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vsay("guest: ", fmt, ap);
	va_end(ap);
}

static void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void fail(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vsay("guest: FAIL: ", fmt, ap);
	va_end(ap);
	failures++;
}

static double now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* The console, as stdio: the kernel opened it for us when the initramfs has
 * a /dev/console node; else it comes with devtmpfs. */
static void attach_console(void)
{
	int fd, i;

	if (fcntl(STDOUT_FILENO, F_GETFD) >= 0)
		return;
	fd = open("/dev/console", O_RDWR);
	for (i = 0; fd >= 0 && i < 3; i++)
		if (fd != i)
			dup2(fd, i);
	if (fd > 2)
		close(fd);
}

static void step_mount(char **argv)
{
	mkdir(argv[2], 0755);
	if (mount(argv[1], argv[2], argv[1], 0, NULL) != 0 && errno != EBUSY)
		fail("mount %s on %s: %s", argv[1], argv[2], strerror(errno));
	attach_console();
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
	int fd = -1;
	pid_t pid;
	int rc;

	snprintf(what, sizeof(what), "%s %s", load ? "load" : "unload", argv[1]);
	/* Opened here, so that the child's status is the call's errno alone. */
	if (load && (fd = open(argv[1], O_RDONLY | O_CLOEXEC)) < 0) {
		fail("%s: open: %s", what, strerror(errno));
		return;
	}
	pid = fork();
	if (pid == 0) {
		long r = load ? syscall(SYS_finit_module, fd, argc > 2 ? argv[2] : "", 0)
			      : syscall(SYS_delete_module, argv[1], O_NONBLOCK);

		_exit(r == 0 ? 0 : errno);
	}
	if (fd >= 0)
		close(fd);
	if (pid < 0) {
		fail("%s: cannot start it: %s", what, strerror(errno));
		return;
	}
	rc = wait_child(pid, 60, what);
	if (rc == 0)
		say("%s: ok", what);
	else if (rc > 0)
		fail("%s: %s", what, strerror(rc));
}

static void step_run(char **argv, int argc, int as_init)
{
	int seconds = atoi(argv[1]);
	double t0 = now();
	pid_t pid;
	int rc;

	if (argc < 3 || seconds <= 0) {
		fail("plan: run needs SECONDS PROG");
		return;
	}
	say("run %s%s", argv[2], as_init ? " (process 1 of its own PID namespace)" : "");
	/* clone without a stack is fork, here into a new PID namespace. */
	pid = as_init ? (pid_t)syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, 0, 0, 0, 0) : fork();
	if (pid < 0) {
		fail("%s: cannot start it: %s", argv[2], strerror(errno));
		return;
	}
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

struct step {
	int lineno;
	int argc;
	char *argv[MAX_ARGS + 1];
	char line[MAX_LINE];
};

/* One more than the steps it may hold: the line being read. */
static struct step plan[MAX_STEPS + 1];
static int steps;
static char verdict_name[64] = "guest-verdict";
static char end_how[16] = "restart";

/* A step the plan may hold, with its word counts. */
static int step_known(const struct step *st)
{
	const char *w = st->argv[0];

	if (strcmp(w, "mount") == 0)
		return st->argc == 3;
	if (strcmp(w, "load") == 0)
		return st->argc == 2 || st->argc == 3;
	if (strcmp(w, "unload") == 0)
		return st->argc == 2;
	if (strcmp(w, "run") == 0 || strcmp(w, "run-as-init") == 0)
		return st->argc >= 3 && atoi(st->argv[1]) > 0;
	if (strcmp(w, "kmemleak") == 0)
		return st->argc == 1;
	if (strcmp(w, "verdict") == 0)
		return st->argc == 2 && strlen(st->argv[1]) < sizeof(verdict_name);
	if (strcmp(w, "end") == 0) {
		if (st->argc != 2)
			return 0;
#if !defined(__x86_64__) && !defined(__i386__)
		if (strcmp(st->argv[1], "debug-exit") == 0)
			return 0; /* no such port off x86 */
#endif
		return strcmp(st->argv[1], "restart") == 0 || strcmp(st->argv[1], "poweroff") == 0 ||
		       strcmp(st->argv[1], "debug-exit") == 0;
	}
	return 0;
}

/* The whole plan, before any step runs; false when it cannot be read. */
static int read_plan(const char *path)
{
	FILE *f = fopen(path, "r");
	char line[MAX_LINE];
	int lineno = 0, ok = 1;

	if (!f) {
		fail("no plan %s: %s", path, strerror(errno));
		return 0;
	}
	while (fgets(line, sizeof(line), f)) {
		struct step *st = &plan[steps];
		char *tok, *save = NULL;

		lineno++;
		memcpy(st->line, line, sizeof(line));
		st->lineno = lineno;
		st->argc = 0;
		for (tok = strtok_r(st->line, " \t\n", &save); tok && st->argc < MAX_ARGS;
		     tok = strtok_r(NULL, " \t\n", &save))
			st->argv[st->argc++] = tok;
		st->argv[st->argc] = NULL;
		if (st->argc == 0 || st->argv[0][0] == '#')
			continue;
		if (!step_known(st)) {
			fail("plan line %d: cannot read '%s'", lineno, st->argv[0]);
			ok = 0;
			continue;
		}
		if (strcmp(st->argv[0], "verdict") == 0) {
			snprintf(verdict_name, sizeof(verdict_name), "%s", st->argv[1]);
		} else if (strcmp(st->argv[0], "end") == 0) {
			snprintf(end_how, sizeof(end_how), "%s", st->argv[1]);
		} else if (steps == MAX_STEPS) {
			fail("plan: more than %d steps", MAX_STEPS);
			ok = 0;
			break;
		} else {
			steps++;
		}
	}
	fclose(f);
	return ok;
}

static void follow_plan(void)
{
	int i;

	for (i = 0; i < steps; i++) {
		struct step *st = &plan[i];
		const char *w = st->argv[0];

		if (strcmp(w, "mount") == 0)
			step_mount(st->argv);
		else if (strcmp(w, "load") == 0)
			step_module(1, st->argv, st->argc);
		else if (strcmp(w, "unload") == 0)
			step_module(0, st->argv, st->argc);
		else if (strcmp(w, "run") == 0 || strcmp(w, "run-as-init") == 0)
			step_run(st->argv, st->argc, strcmp(w, "run-as-init") == 0);
		else if (strcmp(w, "kmemleak") == 0)
			step_kmemleak();
	}
}

/* Ends the machine the plan's way; never returns (PID 1 must not). */
static void end_machine(int pass)
{
	if (strcmp(end_how, "debug-exit") == 0) {
		/* isa-debug-exit: qemu's exit status is (byte << 1) | 1. Through
		 * /dev/port: the debug kernels have no ioperm(). */
		unsigned char code = pass ? 0x10 : 0x11;
		int fd = open("/dev/port", O_WRONLY | O_CLOEXEC);

		if (fd < 0 || pwrite(fd, &code, 1, 0xf4) != 1)
			printf("guest: no debug-exit port: %s\n", strerror(errno));
		if (fd >= 0)
			close(fd);
		fflush(stdout);
	}
	if (strcmp(end_how, "poweroff") == 0)
		reboot(RB_POWER_OFF);
	/* qemu -no-reboot turns a restart into its exit. */
	reboot(RB_AUTOBOOT);
	for (;;)
		pause();
}

int main(void)
{
	double t0;
	int pass;

	/* Where the kernel opened no console (no /dev/console node), nothing
	 * can be said until a plan's devtmpfs is mounted. */
	setvbuf(stdout, NULL, _IOLBF, 0);
	mkdir("/tmp", 01777);
	/* glibc's rseq registration can take a fault left pending by a fault
	 * sweep and kill the process: the tests do without it. */
	setenv("GLIBC_TUNABLES", "glibc.pthread.rseq=0", 1);
	t0 = now();
	if (read_plan("/etc/guest-plan"))
		follow_plan();
	read_token();
	say("plan done in %.1f s (token %s)", now() - t0, token);
	pass = failures == 0 && steps > 0;
	printf("%s: %s token=%s failures=%d\n", verdict_name, pass ? "PASS" : "FAIL", token, failures);
	fflush(stdout);
	/* The verdict must leave the UART before the machine ends. */
	tcdrain(STDOUT_FILENO);
	sync();
	end_machine(pass);
}
