#!/usr/bin/env python3
"""tr142sim scenarios in a qemu guest, against vlm_tr142.ko in a real kernel.

  kernel_sim.py run [--arch ARCH] [OPTION...] [FILE|DIR...|-]
      boots a fresh guest, runs the files as tr142sim runs them (one file
      alone; several files or a folder as a suite, each file its own case
      on a module loaded afresh, all in the one boot) and prints the trace,
      standard error and exit status as tr142sim does (2 for a parse error,
      found before the guest boots). --help lists the options.
  kernel_sim.py compare [--arch ARCH] [--skip-large] [NAME...]
      one guest for every golden scenario (tests/scenarios/*.scn) and the
      examples (examples/*.scn); each trace must equal its .out file (the
      examples: the hosted tr142sim's trace) up to the rules of
      kernel_sim_rules.py; the JSON lines of each must equal the hosted
      tr142sim's. NAMEs (golden or example names, without .scn) take only
      those.

ARCH (or KERNEL_ARCH=): x86_64 (default: Debian's kernel), mips (the
product's 32-bit big-endian MIPS on qemu's malta board) or arm64 (qemu's
virt board); mips and arm64 boot the debug kernels of
scripts/build-debug-kernel.sh, built the first time (said on standard
error), and compare with the target's traces (NAME.mips.out where it
differs) and the hosted tr142sim built for the target, under qemu-user.

Builds what it needs first, where scripts/kernel-test.sh builds the same
things (so the two share their builds): the two modules, a static
tr142sim-kernel and the guests' /init (tests/kernel/init), whose plan runs
tr142sim-kernel --jobs and ends the machine as the architecture needs.
Environment: KDIR (kernel headers), KERNEL_IMAGE (default: the image of
KDIR's release), TIMEOUT (seconds for the guest, default 600 on x86_64, 900 on
the emulated boards), JOBS, KEEP_GUEST (keep the guest's work folder, with its
serial log), KSIM_OUT (work folder, default build/kernel-test), GUEST_BUILD (the
guest programs' build, default KSIM_OUT/guest), LOG_BUF_LEN (the guest's kernel
log buffer, default 8M; 0 leaves the kernel's own).
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(ROOT, "build")

# What differs per guest architecture. x86_64: Debian's kernel package, the
# debug-exit port carries the init's verdict (qemu status 33 for a pass).
# mips: the product's ABI, 32-bit big-endian on qemu's malta board, with the
# MIPS debug kernel built from linux-source-6.1 (scripts/build-debug-kernel.sh,
# cached); malta ends qemu through a restart (status 0), so the verdict is the
# channel's alone; tr142sim itself runs under qemu-mips, and a golden's
# .mips.out holds that target's trace where it differs.
ARCHES = {
    "x86_64": {
        "out": "kernel-test", "kmake": [], "cmake": [], "emulator": [], "qemu": [
            "qemu-system-x86_64", "-accel", "tcg", "-cpu", "max", "-m", "512", "-smp", "2",
            "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"],
        "end": "debug-exit", "pass_status": 33, "timeout": 600, "golden_suffixes": [".out"]},
    "mips": {
        "out": "kernel-sim-mips", "kmake": ["ARCH=mips", "CROSS_COMPILE=mips-linux-gnu-"],
        "cmake": ["--toolchain", os.path.join(ROOT, "build-aux", "cmake", "toolchain-mips-linux-gnu.cmake")],
        "emulator": ["qemu-mips"], "qemu": ["qemu-system-mips", "-M", "malta", "-cpu", "24Kf", "-m", "256"],
        "end": "restart", "pass_status": 0, "timeout": 900, "golden_suffixes": [".mips.out", ".out"],
        # Minutes on 2 cores, as measured; said before the wait.
        "build_minutes": 2},
    # arm64: qemu's virt board with the AArch64 debug kernel (KASAN, lockdep;
    # built from linux-source-6.1, cached); its one UART is the console, the
    # channel a virtio console. Power-off, restart and panic all end qemu
    # with status 0 there: the channel's verdict alone decides.
    "arm64": {
        "out": "kernel-sim-arm64", "kmake": ["ARCH=arm64", "CROSS_COMPILE=aarch64-linux-gnu-"],
        "cmake": ["--toolchain", os.path.join(ROOT, "build-aux", "cmake", "toolchain-aarch64-linux-gnu.cmake")],
        "emulator": ["qemu-aarch64"],
        "qemu": ["qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a57", "-m", "512", "-smp", "1"],
        "channel": "virtio", "console": "ttyAMA0",
        "end": "poweroff", "pass_status": 0, "timeout": 900, "golden_suffixes": [".out"], "build_minutes": 4},
}
ARCH = "x86_64"
TARGET = ARCHES[ARCH]


def set_arch(arch):
    """Chooses the guest architecture and the work folders that follow it."""
    global ARCH, TARGET, OUT, SIM_BUILD, GUEST_SIM, GUEST_INIT, MODULE_BUILD, MODULES
    if arch not in ARCHES:
        raise SystemExit("kernel-sim: unknown architecture '%s' (%s)" % (arch, ", ".join(sorted(ARCHES))))
    ARCH, TARGET = arch, ARCHES[arch]
    OUT = os.environ.get("KSIM_OUT") or os.path.join(BUILD, TARGET["out"])
    SIM_BUILD = os.environ.get("GUEST_BUILD") or os.path.join(OUT, "guest")
    GUEST_SIM = os.path.join(SIM_BUILD, "tools", "tr142sim-kernel")
    GUEST_INIT = os.path.join(SIM_BUILD, "tests", "kernel", "init", "tr142init")
    MODULE_BUILD = os.path.join(OUT, "modules")
    MODULES = [os.path.join(MODULE_BUILD, "testmod", "tr142_testmod.ko"),
               os.path.join(MODULE_BUILD, "vlm_tr142-test", "vlm_tr142.ko")]


set_arch(os.environ.get("KERNEL_ARCH") or "x86_64")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def log(msg):
    sys.stderr.write("kernel-sim: %s\n" % msg)
    sys.stderr.flush()


def quiet(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)
    if r.returncode != 0:
        sys.stderr.write(r.stdout.decode(errors="replace"))
        raise SystemExit("kernel-sim: failed: %s" % " ".join(cmd))


_debug_kdir = None


def debug_kernel():
    """The debug kernel of ARCH, built the first time (and said so)."""
    global _debug_kdir
    if _debug_kdir is None:
        script = os.path.join(ROOT, "scripts", "build-debug-kernel.sh")
        env = dict(os.environ, KDEBUG_CACHED_ONLY="1")
        r = subprocess.run(["bash", script, ARCH], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        if r.returncode != 0:
            log("building the %s kernel, about %d minutes (once; cached for later runs)" %
                (ARCH.upper(), TARGET["build_minutes"]))
            r = subprocess.run(["bash", script, ARCH], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if r.returncode != 0:
                sys.stderr.write(r.stderr.decode(errors="replace"))
                raise SystemExit("kernel-sim: the %s kernel did not build" % ARCH)
        _debug_kdir = r.stdout.decode().strip().splitlines()[-1]
    return _debug_kdir


def kdir():
    if os.environ.get("KDIR"):
        return os.environ["KDIR"]
    if ARCH != "x86_64":
        return debug_kernel()
    # The headers Debian's linux-headers-amd64 stands for (the kernel matrix
    # installs other lines beside them).
    dep = subprocess.run(["dpkg-query", "-W", "-f=${Depends}", "linux-headers-amd64"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    m = re.match(r"(linux-headers-[^ ,]+)", dep)
    if m and os.path.isdir("/usr/src/" + m.group(1)):
        return "/usr/src/" + m.group(1)
    found = sorted(glob.glob("/usr/src/linux-headers-*-amd64"))
    if not found:
        raise SystemExit("kernel-sim: no kernel headers (install linux-headers-amd64 or set KDIR)")
    return found[-1]


def build():
    jobs = os.environ.get("JOBS", "2")
    if not all(os.path.exists(p) for p in MODULES + [GUEST_SIM, GUEST_INIT]):
        log("first build: vlm_tr142.ko and tr142_testmod.ko for %s, and a static tr142sim-kernel as the guest's "
            "/init (about 15 s on many cores, a minute and a half on 2; later runs rebuild only what changed)" % os.path.basename(kdir()))
    quiet(["make", "--no-print-directory", "-C", os.path.join(ROOT, "kernel"), "KDIR=" + kdir(),
           "TR142_BUILD=" + MODULE_BUILD, "TR142_TEST_BUILD=1", "JOBS=" + jobs] + TARGET["kmake"])
    # The same configuration as scripts/kernel-test.sh's guest programs.
    quiet(["cmake", "-S", ROOT, "-B", SIM_BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
           "-DTR142_BUILD_TESTS=OFF", "-DCMAKE_EXE_LINKER_FLAGS=-static"] + TARGET["cmake"])
    quiet(["cmake", "--build", SIM_BUILD, "-j", jobs, "--target", "tr142sim-kernel", "tr142sim", "tr142init"])


def kernel_image():
    image = os.environ.get("KERNEL_IMAGE")
    if image:
        return image
    if ARCH != "x86_64":
        return os.path.join(kdir(), "kernel-image")
    with open(os.path.join(kdir(), "include", "generated", "utsrelease.h")) as f:
        release = re.search(r'UTS_RELEASE "(.*)"', f.read()).group(1)
    image = "/boot/vmlinuz-" + release
    if not os.access(image, os.R_OK):
        raise SystemExit("kernel-sim: cannot read %s (install linux-image-amd64 or set KERNEL_IMAGE)" % image)
    return image


def rt_append():
    """Kernel parameters a PREEMPT_RT kernel needs for the channel.

    There the 8250's interrupt handler runs in a thread. Under TCG the
    channel's IRQ 3 was then seen as unhandled so often that the
    spurious-interrupt detector disabled it ("irq 3: nobody cared",
    "Disabling IRQ #3"), and the rest of the channel crawled out at the
    8250's poll rate (a run of 13 s did not end in 240 s)."""
    try:
        with open(os.path.join(kdir(), ".config")) as f:
            rt = "CONFIG_PREEMPT_RT=y\n" in f.read()
    except OSError:
        rt = False
    return " noirqdebug" if rt else ""


def header_options(path):
    """The options and exit status a golden scenario states for itself."""
    options, status = [], 0
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"^# run: tr142sim (.*)$", line.rstrip("\n"))
            if m:
                options += m.group(1).split()
            m = re.match(r"^# exit status: ([0-9]+)", line)
            if m:
                status = int(m.group(1))
    return options, status


def guest_plan(timeout):
    """The plan of the guest's /init: mounts, the jobs, the way out."""
    return "".join(line + "\n" for line in [
        "mount proc /proc", "mount sysfs /sys", "mount devtmpfs /dev", "mount tmpfs /tmp",
        "mount debugfs /sys/kernel/debug",  # the module's tables
        # As process 1 of its namespace: the port an autobound agent gets.
        "run-as-init %d /bin/tr142sim-kernel --jobs /etc/tr142sim/jobs" % timeout,
        "end " + TARGET["end"]])


def make_initramfs(work, jobs, timeout):
    """jobs: list of (name, options, [(display name, host path)])."""
    tree = os.path.join(work, "root")
    for d in ("etc/tr142sim/files", "lib/tr142", "bin", "proc", "sys", "dev", "tmp"):
        os.makedirs(os.path.join(tree, d), exist_ok=True)
    shutil.copy(GUEST_INIT, os.path.join(tree, "init"))
    shutil.copy(GUEST_SIM, os.path.join(tree, "bin", "tr142sim-kernel"))
    with open(os.path.join(tree, "etc", "guest-plan"), "w") as f:
        f.write(guest_plan(timeout))
    for m in MODULES:
        shutil.copy(m, os.path.join(tree, "lib", "tr142"))
    lines, n = [], 0
    for name, options, files in jobs:
        lines.append("job %s" % name)
        for o in options:
            lines.append("option %s" % o.lstrip("-"))
        for display, path in files:
            n += 1
            guest = "/etc/tr142sim/files/%d" % n
            shutil.copy(path, tree + guest)
            if " " in display or "\n" in display:
                raise SystemExit("kernel-sim: a file name with a blank cannot cross: %r" % display)
            lines.append("file %s %s" % (display, guest))
        lines.append("end")
    with open(os.path.join(tree, "etc", "tr142sim", "jobs"), "w") as f:
        f.write("\n".join(lines) + "\n")
    image = os.path.join(work, "initramfs.cpio")
    files = subprocess.run(["find", "."], cwd=tree, stdout=subprocess.PIPE, check=True).stdout
    with open(image, "wb") as out:
        subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=tree, input=files, stdout=out, check=True)
    return image


# The backend reads the kernel log after each command, so the buffer must
# hold the most that one command logs. That is the "wan_info" dump: about 82
# records (1,700 bytes) per WAN with a connection of eight flows, so 24,665
# records for the 300 WANs of the large golden scenario. The kernel keeps one
# record descriptor per 32 bytes of buffer: 8 MiB holds 262,144 records, a
# dump of some 3,000 such WANs, ten times the largest scenario we run (the
# kernel's own 128 KiB holds 4,096, about 50 WANs).
DEFAULT_LOG_BUF_LEN = "8M"


def log_buf_len():
    return os.environ.get("LOG_BUF_LEN", DEFAULT_LOG_BUF_LEN)


def guest_timeout():
    return int(os.environ.get("TIMEOUT", str(TARGET["timeout"])))


def boot(work, initramfs, token, verbose):
    """Boots the guest; returns (qemu status, channel bytes, console text)."""
    console = os.path.join(work, "console.log")
    channel = os.path.join(work, "channel.out")
    timeout = guest_timeout()
    if TARGET.get("channel") == "virtio":
        ports = ["-serial", "file:" + console, "-chardev", "file,id=channel,path=" + channel,
                 "-device", "virtio-serial-device", "-device", "virtconsole,chardev=channel"]
    else:
        ports = ["-serial", "file:" + console, "-serial", "file:" + channel]
    # loglevel=1: the module's lines go to the kernel log, not the slow console
    append = "console=%s panic=-1 oops=panic loglevel=1 slub_debug=FZPU log_buf_len=%s guest.token=%s" % (
        TARGET.get("console", "ttyS0"), log_buf_len(), token)
    cmd = TARGET["qemu"] + ["-display", "none", "-monitor", "none", "-no-reboot"] + ports + [
        "-kernel", kernel_image(), "-initrd", initramfs, "-append", append + rt_append()]
    start = time.time()
    try:
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, timeout=timeout)
        status = r.returncode
    except subprocess.TimeoutExpired:
        status = None
    if verbose or status is None:
        log("guest ran %.1f s%s" % (time.time() - start, "" if status is not None else " (time limit)"))
    data = open(channel, "rb").read() if os.path.exists(channel) else b""
    text = open(console, "rb").read().decode(errors="replace") if os.path.exists(console) else ""
    return status, data, text


def parse_channel(data):
    """Jobs {name: (status, live, out, err)}, kernel complaints, done text,
    and the files the jobs wrote {(job, kind): bytes}."""
    jobs, complaints, done, files = {}, None, None, {}
    pos = 0
    while pos < len(data):
        nl = data.find(b"\n", pos)
        if nl < 0:
            break
        head = data[pos:nl].decode(errors="replace").split(" ")
        pos = nl + 1
        if head[0] == "@@TR142SIM-JOB" and len(head) == 6:
            name, status, live, nout, nerr = head[1], int(head[2]), int(head[3]), int(head[4]), int(head[5])
            out = data[pos:pos + nout]
            err = data[pos + nout:pos + nout + nerr]
            pos += nout + nerr
            jobs[name] = (status, live, out, err)
        elif head[0] == "@@TR142SIM-FILE" and len(head) == 4:
            n = int(head[3])
            files[(head[1], head[2])] = data[pos:pos + n]
            pos += n
        elif head[0] == "@@TR142SIM-KERNEL" and len(head) == 2:
            n = int(head[1])
            complaints = data[pos:pos + n].decode(errors="replace")
            pos += n
        elif head[0] == "@@TR142SIM-DONE":
            done = " ".join(head[1:])
        else:
            break
    return jobs, complaints, done, files


def guest_run(jobs, verbose=False, with_files=False):
    """Runs the jobs in one fresh guest. Returns the per-job results, or
    raises SystemExit when the guest gave no verdict of its own."""
    work = tempfile.mkdtemp(prefix="tr142-ksim-", dir=BUILD)
    try:
        token = os.urandom(8).hex()
        status, data, console = boot(work, make_initramfs(work, jobs, guest_timeout()), token, verbose)
        results, complaints, done, written = parse_channel(data)
        problems = []
        verdict = re.search(r"^guest-verdict: PASS token=%s " % token, console, re.M) is not None
        if status is None:
            problems.append("the guest hit the time limit")
        if done is None:
            problems.append("the guest gave no verdict")
        elif done != "ok":
            problems.append("the guest: " + done)
        if complaints:
            problems.append("the kernel complained:\n" + complaints)
        if status is not None and done == "ok" and not complaints and not verdict:
            problems.append("no PASS verdict with this run's token from the guest's /init")
        if status is not None and done == "ok" and not complaints and verdict and status != TARGET["pass_status"]:
            problems.append("qemu ended with status %d, not the guest's verdict" % status)
        missing = [name for name, _, _ in jobs if name not in results]
        if missing:
            problems.append("no result for: " + " ".join(missing))
        if problems:
            sys.stderr.write(console[-6000:])
            raise SystemExit("kernel-sim: " + "\n".join(problems))
        return (results, written) if with_files else results
    finally:
        if not os.environ.get("KEEP_GUEST"):
            shutil.rmtree(work, ignore_errors=True)


# tr142sim's options as a guest run takes them: NAME -> (takes a value,
# what it does). The guest writes the files that --junit, --pcap and --msc
# name; they come back through the channel.
RUN_OPTIONS = {
    "--json": (False, "one JSON object per event"),
    "--strict": (False, "an operation that could not be called fails the run"),
    "--compact": (False, "fold the send loop's log lines into their message"),
    "--annotate": (False, "short notes on values with a meaning"),
    "--summary": (False, "at the end: bindings, the agent's view, divergence"),
    "--only": (True, "print only these kinds of lines (KINDS)"),
    "--each": (False, "every file its own case, even one"),
    "--tap": (False, "TAP version 13 instead of the closing lines"),
    "--junit": (True, "write a JUnit report to FILE"),
    "--pcap": (True, "write the netlink datagrams the module sent to FILE (one file only)"),
    "--msc": (True, "write the run as an mscgen chart to FILE (one file only)"),
    "-j": (True, "accepted: the cases of one boot run one after the other"),
    "--arch": (True, "the guest: x86_64 (Debian's kernel), mips (big-endian malta) or arm64 (virt)"),
}
# Options of tr142sim that mean nothing in a guest, with the reason.
REFUSED_OPTIONS = {
    "--interactive": "the guest has no terminal to read lines from; name the files",
    "-i": "the guest has no terminal to read lines from; name the files",
    "--echo-log": "the guest's kernel log is read after each command and is in the trace already",
    "--session": "each boot runs the files as one run only when one file is named; name one file",
    "--version": "kernel-sim.sh runs tr142sim-kernel; tr142sim --version names the version",
}


def run_usage(out):
    out.write("usage: scripts/kernel-sim.sh [--arch ARCH] [OPTION...] [FILE|DIR...|-]\n"
              "Runs tr142sim scenarios against vlm_tr142.ko in a qemu guest (one boot for all of them).\n"
              "One file runs alone; several files or a folder run as a suite, each file its own case\n"
              "with the module and the test module loaded afresh. Exit status as tr142sim's.\n\nOptions:\n")
    for name, (value, what) in RUN_OPTIONS.items():
        arg = name + (" VALUE" if value else "")
        out.write("  %-18s%s\n" % (arg, what))
    out.write("  %-18s%s\n" % ("--help", "this help"))
    out.write("Refused: %s\n" % ", ".join(sorted(REFUSED_OPTIONS)))
    out.write("Environment: KDIR, KERNEL_IMAGE, TIMEOUT (seconds, default 600; 900 for --arch mips and arm64), JOBS, KEEP_GUEST.\n")


def parse_run_args(args):
    """(options {name: value or True}, file names), or raises SystemExit(2)."""
    options, names = {}, []
    i = 0
    while i < len(args):
        a = args[i]
        name, eq, value = a.partition("=")
        if a == "-" or not a.startswith("-"):
            names.append(a)
        elif a in ("--help", "-h"):
            run_usage(sys.stdout)
            raise SystemExit(0)
        elif name in REFUSED_OPTIONS:
            sys.stderr.write("kernel-sim.sh: %s is not for a guest run: %s\n" % (name, REFUSED_OPTIONS[name]))
            raise SystemExit(2)
        elif name in RUN_OPTIONS or (a.startswith("-j") and len(a) > 2):
            if a.startswith("-j") and not eq and len(a) > 2:
                name, value, eq = "-j", a[2:], "="
            if RUN_OPTIONS[name][0]:
                if not eq:
                    if i + 1 >= len(args):
                        sys.stderr.write("kernel-sim.sh: %s needs a value\n" % name)
                        raise SystemExit(2)
                    i += 1
                    value = args[i]
                options[name] = value
            else:
                options[name] = True
        else:
            sys.stderr.write("kernel-sim.sh: unknown option '%s' (kernel-sim.sh --help lists them)\n" % a)
            raise SystemExit(2)
        i += 1
    if "-j" in options and not options["-j"].isdigit():
        sys.stderr.write("kernel-sim.sh: -j needs a number\n")
        raise SystemExit(2)
    return options, names or ["-"]


def scenario_names(names):
    """Folders stand for the *.scn files below them, in name order."""
    out, folder = [], False
    for n in names:
        if n != "-" and os.path.isdir(n):
            folder = True
            found = sorted(os.path.join(d, f) for d, _, fs in os.walk(n) for f in fs if f.endswith(".scn"))
            if not found:
                sys.stderr.write("tr142sim: no scenario files (*.scn) under '%s'\n" % n)
                raise SystemExit(1)
            out += found
        else:
            out.append(n)
    return out, folder


def cmd_run(args):
    options, names = parse_run_args(args)
    names, folder = scenario_names(names)
    suite = folder or len(names) > 1 or any(o in options for o in ("--each", "--tap", "--junit", "-j"))
    for o in ("--pcap", "--msc"):
        if suite and o in options:
            sys.stderr.write("tr142sim: %s writes one file for one run; name one FILE\n" % o)
            return 2
    # What tr142sim-kernel --check takes, and the same as the guest's job options.
    plain = [o for o in ("--json", "--strict", "--compact", "--annotate", "--summary", "--tap") if o in options]
    if suite:
        plain.append("--each")
    flags = plain + (["--only", options["--only"]] if "--only" in options else [])
    job_options = [o[2:] for o in plain] + (["only " + options["--only"]] if "--only" in options else [])
    job_options += [o[2:] for o in ("--junit", "--pcap", "--msc") if o in options]
    build()
    work = tempfile.mkdtemp(prefix="tr142-ksim-in-", dir=BUILD)
    try:
        files = []
        for n in names:
            if n == "-":
                path = os.path.join(work, "stdin.scn")
                with open(path, "wb") as f:
                    f.write(sys.stdin.buffer.read())
                files.append(("<stdin>", path))
            else:
                files.append((n, n))
        # Parse errors and unreadable files are found here, before any guest.
        check_flags = flags + (["--junit", options["--junit"]] if "--junit" in options else [])
        check = subprocess.run(TARGET["emulator"] + [GUEST_SIM, "--check"] + check_flags +
                               [p if d != "<stdin>" else "-" for d, p in files],
                               stdin=open(files[-1][1], "rb") if files[-1][0] == "<stdin>" else subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if check.returncode != 0:
            sys.stdout.buffer.write(check.stdout)
            sys.stderr.buffer.write(check.stderr)
            return check.returncode
        results, written = guest_run([("run", job_options, files)], with_files=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    status, live, out, err = results["run"]
    sys.stdout.buffer.write(out)
    sys.stdout.flush()
    sys.stderr.buffer.write(err)
    for kind in ("junit", "pcap", "msc"):
        if "--" + kind in options and ("run", kind) in written:
            with open(options["--" + kind], "wb") as f:
                f.write(written[("run", kind)])
    if "--msc" in options and shutil.which("mscgen"):
        msc = options["--msc"]
        svg = (msc[:-4] if msc.endswith(".msc") else msc) + ".svg"
        subprocess.run(["mscgen", "-T", "svg", "-o", svg, msc], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if live != 0:
        sys.stderr.write("kernel-sim: %d allocation(s) of the module still live after unload\n" % live)
        return 1
    return status


def kernel_row(what, passed, failed, seconds, verdict):
    """This boot's row in make test's kernels table (scripts/kernel-row.sh)."""
    with open(os.path.join(kdir(), "include", "generated", "utsrelease.h")) as f:
        release = re.search(r'UTS_RELEASE "(.*)"', f.read()).group(1)
    script = os.path.join(ROOT, "scripts", "kernel-row.sh")
    variant = subprocess.run([script, "--variant", kdir()], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    subprocess.run([script, release, ARCH, variant, what, str(passed), str(failed), "%.0f" % seconds, verdict],
                   stdout=subprocess.DEVNULL, check=True)


def cmd_compare(args):
    start = time.time()
    try:
        status, passed, failed = compare_goldens(args)
    except SystemExit:
        kernel_row("goldens", 0, 1, time.time() - start, "FAILED")
        raise
    kernel_row("goldens", passed, failed, time.time() - start, "ok" if status == 0 else "FAILED")
    return status


# Goldens that take minutes in a guest: the stock kernel's comparison runs
# them (and make kernel-load five times more); --skip-large leaves them to it
# on the other kernels, where they would show nothing the small goldens and
# that run do not.
LARGE_GOLDENS = {"large_onu"}


def compare_goldens(args):
    import kernel_sim_rules
    skip_large = "--skip-large" in args
    names = [a for a in args if a != "--skip-large"]
    wanted = set(names)

    def taken(scn):
        return not wanted or os.path.basename(scn)[:-4] in wanted

    scns = [s for s in sorted(glob.glob(os.path.join(ROOT, "tests", "scenarios", "*.scn"))) if taken(s)]
    examples = [s for s in sorted(glob.glob(os.path.join(ROOT, "examples", "*.scn"))) if taken(s)]
    unknown = wanted - {os.path.basename(s)[:-4] for s in scns + examples}
    if unknown:
        raise SystemExit("kernel-sim: no golden or example named: " + " ".join(sorted(unknown)))
    build()
    hosted = os.path.join(SIM_BUILD, "tools", "tr142sim")
    jobs, expected = [], {}
    for scn in scns:
        if skip_large and os.path.basename(scn)[:-4] in LARGE_GOLDENS:
            log("%s: left to the stock kernel's comparison (--skip-large)" % os.path.basename(scn))
            continue
        name = "scenario_" + os.path.basename(scn)[:-4]
        options, status = header_options(scn)
        outs = [scn[:-4] + suffix for suffix in TARGET["golden_suffixes"] if os.path.exists(scn[:-4] + suffix)]
        err = scn[:-4] + ".err"
        if not outs:
            continue
        out = outs[0]
        jobs.append((name, options, [(os.path.basename(scn), scn)]))
        expected[name] = (status, open(out, "rb").read(), open(err, "rb").read() if os.path.exists(err) else None)
    for scn in examples:
        name = "example_" + os.path.basename(scn)[:-4]
        h = subprocess.run(TARGET["emulator"] + [hosted, os.path.basename(scn)], cwd=os.path.dirname(scn),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        jobs.append((name, [], [(os.path.basename(scn), scn)]))
        expected[name] = (h.returncode, h.stdout, h.stderr)
    # The JSON lines carry every record's bytes, also those the readable
    # trace does not show (reserved fields, padding): each scenario once more
    # in JSON, against the hosted tr142sim's JSON.
    for name, options, files in list(jobs):
        scn = files[0][1]
        h = subprocess.run(TARGET["emulator"] + [hosted, "--json"] + options + [os.path.basename(scn)],
                           cwd=os.path.dirname(scn),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        jobs.append((name + "_json", options + ["--json"], files))
        expected[name + "_json"] = (h.returncode, h.stdout, h.stderr)
    start = time.time()
    results = guest_run(jobs, verbose=True)
    failed = 0
    for name, _, _ in jobs:
        want_status, want_out, want_err = expected[name]
        status, live, out, err = results[name]
        diffs = kernel_sim_rules.compare(want_out.decode(errors="replace"), out.decode(errors="replace"))
        if want_err is not None:
            diffs += kernel_sim_rules.compare(want_err.decode(errors="replace"), err.decode(errors="replace"),
                                              what="standard error")
        if status != want_status:
            diffs.append("exit status %d, expected %d" % (status, want_status))
        if live != 0:
            diffs.append("%d allocation(s) of the module live after unload" % live)
        if diffs:
            failed += 1
            print("not ok - %s" % name)
            for d in diffs:
                print("    " + d.replace("\n", "\n    "))
        else:
            print("ok - %s" % name)
    print("%d of %d scenarios agree with the real kernel (%.1f s)" % (len(jobs) - failed, len(jobs),
                                                                     time.time() - start))
    return (1 if failed else 0), len(jobs) - failed, failed


def take_arch(args):
    """Takes --arch ARCH (or --arch=ARCH) out of the arguments."""
    rest, i = [], 0
    while i < len(args):
        if args[i] == "--arch" and i + 1 < len(args):
            set_arch(args[i + 1])
            i += 2
            continue
        if args[i].startswith("--arch="):
            set_arch(args[i][len("--arch="):])
        else:
            rest.append(args[i])
        i += 1
    return rest


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("run", "compare"):
        sys.stderr.write(__doc__)
        return 2
    args = take_arch(sys.argv[2:])
    return (cmd_run if sys.argv[1] == "run" else cmd_compare)(args)


if __name__ == "__main__":
    sys.exit(main())
