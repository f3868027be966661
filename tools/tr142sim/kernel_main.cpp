// tr142sim-kernel: tr142sim's scenarios against vlm_tr142.ko in the running
// kernel (the kernel backend), with the same traces and exit statuses.
//   tr142sim-kernel [OPTION...] [--modules DIR] [FILE|DIR...|-]
//                       run on this kernel (as root; DIR holds both .ko files)
//   tr142sim-kernel --check [OPTION...] FILE|DIR...
//                       parse only, as tr142sim reports errors (exit 2)
// Several files or a folder run as a suite, one case after the other, each
// on a module loaded afresh, as tr142sim runs them.
//   tr142sim-kernel --jobs FILE
//                       in a guest (the plan of its /init, tests/kernel/init,
//                       runs it): runs the jobs of FILE one after the other
//                       (the module unloaded and the test module loaded
//                       again in between, and so before each case of a
//                       suite), sends each job's standard output, standard
//                       error and status through the guest's channel (the
//                       second serial port, or a virtio console), and exits
//                       with 0 only when every job could be run and the
//                       kernel complained of nothing. scripts/kernel-sim.sh
//                       builds that guest.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "backend_kernel.h"
#include "json.h"
#include "kmsg.h"
#include "msc.h"
#include "pcap.h"
#include "runner.h"
#include "scenario.h"
#include "suite.h"

namespace {

struct Job {
    std::string name;
    tr142sim::RunOptions run;
    std::vector<std::pair<std::string, std::string>> inputs; // name as the trace names it, text
    bool suite = false;                                      // each input its own case
    bool summary = false;
    bool tap = false;
    // Files the job writes (JUnit, capture, chart); in the guest under /tmp,
    // sent back through the channel after the job's output.
    std::string junit, pcap, msc;
};

// Parses every input; false (errors reported) when any has an error.
bool parse(const Job &job, std::vector<tr142sim::Command> &commands, std::ostream &out, std::ostream &err)
{
    if (!tr142sim::parse_inputs(job.inputs, job.run.json, commands, out, err))
        return false;
    bool ok = true;
    for (const auto &e : tr142sim::kernel_refusals(commands)) {
        tr142sim::report_diagnostic(e, job.run.json, "error", out, err);
        ok = false;
    }
    return ok;
}

// The cases of a suite job; commands this kernel cannot run are errors of
// their case, looked for once the whole suite parses.
std::vector<tr142sim::SuiteCase> suite_cases(const Job &job, std::ostream &out, std::ostream &err)
{
    auto cases = tr142sim::parse_cases(job.inputs, job.run.json, out, err);
    const bool parsed = std::all_of(cases.begin(), cases.end(), [](const auto &c) { return c.errors.empty(); });
    if (parsed)
        for (auto &c : cases)
            c.errors = tr142sim::kernel_refusals(c.commands);
    return cases;
}

tr142sim::SuiteOptions suite_options(const Job &job)
{
    tr142sim::SuiteOptions so;
    so.run = job.run;
    so.summary = job.summary;
    so.tap = job.tap;
    so.junit = job.junit;
    // One kernel: the cases run one after the other, the backend reset before each.
    so.isolate = false;
    return so;
}

// 0, 1 (a failed expectation) or 2 (a parse error), as tr142sim.
int run_job(const Job &job, tr142sim::Backend &backend, std::ostream &out, std::ostream &err)
{
    if (job.suite)
        return tr142sim::run_suite(suite_cases(job, out, err), suite_options(job), backend, out, err);
    std::vector<tr142sim::Command> commands;
    if (!parse(job, commands, out, err))
        return 2;
    backend.reset(false);
    tr142sim::RunOptions o = job.run;
    o.show_file = job.inputs.size() > 1;
    tr142sim::Runner runner(out, o, backend, &err);
    std::unique_ptr<tr142sim::PcapWriter> pcap;
    if (!job.pcap.empty()) {
        pcap = std::make_unique<tr142sim::PcapWriter>(job.pcap);
        runner.capture_to(pcap.get());
    }
    tr142sim::MscWriter msc;
    if (!job.msc.empty())
        runner.chart_to(&msc);
    runner.run(commands);
    if (job.summary)
        runner.summary();
    pcap.reset();
    if (!job.msc.empty()) {
        std::ofstream chart(job.msc, std::ios::binary);
        chart << msc.text();
    }
    return runner.failures() ? 1 : 0;
}

// Job options, as the job list and the command line name them.
bool job_option(Job &job, const std::string &o, const std::string &value)
{
    if (o == "json")
        job.run.json = true;
    else if (o == "strict")
        job.run.strict = true;
    else if (o == "compact")
        job.run.compact = true;
    else if (o == "annotate")
        job.run.annotate = true;
    else if (o == "summary")
        job.summary = true;
    else if (o == "each")
        job.suite = true;
    else if (o == "tap")
        job.tap = true;
    else if (o == "only") {
        std::string why;
        const auto f = tr142sim::parse_only(value, &why);
        if (!f)
            return false;
        job.run.only = *f;
    } else
        return false;
    return true;
}

// ---- the jobs of a guest ----

// Jobs, one block each:
//   job NAME / option json|strict / file NAME PATH / end
std::vector<Job> read_jobs(const std::string &list, std::string &error)
{
    std::vector<Job> jobs;
    std::ifstream in(list);
    if (!in) {
        error = "no job list";
        return jobs;
    }
    std::string line;
    Job cur;
    bool open = false;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string word;
        s >> word;
        if (word == "job") {
            cur = Job{};
            s >> cur.name;
            open = true;
        } else if (word == "option" && open) {
            std::string o, value;
            s >> o >> value;
            // Files the job writes: JUnit, capture, chart.
            if (o == "junit" || o == "pcap" || o == "msc")
                (o == "junit" ? cur.junit : o == "pcap" ? cur.pcap : cur.msc) = "/tmp/" + cur.name + "." + o;
            else
                job_option(cur, o, value);
        } else if (word == "file" && open) {
            std::string name, path, text, why;
            s >> name >> path;
            if (!tr142sim::read_scenario_file(path, text, why)) {
                error = "cannot read " + path + ": " + why;
                return {};
            }
            cur.inputs.emplace_back(std::move(name), std::move(text));
        } else if (word == "end" && open) {
            jobs.push_back(std::move(cur));
            open = false;
        }
    }
    return jobs;
}

// The kernel's own complaints since boot: any of these fails the run.
std::string kernel_complaints()
{
    const int fd = ::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "no kernel log";
    static const char *const bad[] = {"BUG:",
                                      "Oops",
                                      "general protection",
                                      "list_add corruption",
                                      "list_del corruption",
                                      "sleeping function called from invalid context",
                                      "kernel BUG",
                                      "UBSAN:",
                                      "KASAN:",
                                      "Kernel panic"};
    std::string found;
    std::string text;
    while (tr142sim::kmsg_next(fd, &text)) {
        for (const char *b : bad)
            if (text.find(b) != std::string::npos)
                found += text + "\n";
        // A WARNING is one only when it is not the kernel's copy-size check
        // that a 65-byte wan_info write provokes on purpose.
        if (text.find("WARNING:") != std::string::npos && text.find("check_copy_size") == std::string::npos &&
            text.find("copy_overflow") == std::string::npos && text.find("__copy_overflow") == std::string::npos)
            found += text + "\n";
    }
    ::close(fd);
    return found;
}

int open_channel()
{
#if defined(__aarch64__)
    // qemu's virt board has one UART, the console: the channel is a virtio console.
    const char *const channel = "/dev/hvc0";
#else
    const char *const channel = "/dev/ttyS1";
#endif
    int fd = ::open(channel, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    // A virtio console may come up after /init starts: its node may be
    // missing (ENOENT) or there without its port (ENODEV). Wait for it (20 s
    // at most).
    for (int tries = 0; fd < 0 && (errno == ENOENT || errno == ENODEV) && tries < 200; ++tries) {
        ::usleep(100000);
        fd = ::open(channel, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0)
        return -1;
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

void write_all(int fd, const std::string &s)
{
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

int run_jobs(const std::string &list)
{
    const int chan = open_channel();
    if (chan < 0)
        std::cout << "TR142SIM-GUEST: no channel: " << std::strerror(errno) << std::endl;
    std::string error;
    const auto jobs = read_jobs(list, error);
    tr142sim::Backend &backend = tr142sim::kernel_backend(tr142sim::KernelModules{});
    for (const auto &job : jobs) {
        std::ostringstream out, err;
        int status = run_job(job, backend, out, err);
        // Back to no module loaded, and nothing of it left behind.
        const unsigned before = tr142sim::kernel_backend_problems();
        backend.reset(false);
        if (tr142sim::kernel_backend_problems() != before) {
            err << "tr142sim-kernel: the guest could not be brought back to no module loaded\n";
            status = 3;
        }
        const std::size_t live = backend.live_allocations();
        std::ostringstream head;
        head << "@@TR142SIM-JOB " << job.name << " " << status << " " << live << " " << out.str().size() << " "
             << err.str().size() << "\n";
        write_all(chan, head.str() + out.str() + err.str());
        for (const auto &[kind, path] : {std::pair{"junit", job.junit}, {"pcap", job.pcap}, {"msc", job.msc}}) {
            std::string text, why;
            if (path.empty() || !tr142sim::read_scenario_file(path, text, why))
                continue;
            write_all(chan,
                      "@@TR142SIM-FILE " + job.name + " " + kind + " " + std::to_string(text.size()) + "\n" + text);
        }
    }
    const std::string complaints = kernel_complaints();
    std::ostringstream tail;
    tail << "@@TR142SIM-KERNEL " << complaints.size() << "\n" << complaints;
    tail << "@@TR142SIM-DONE " << (error.empty() ? "ok" : error) << "\n";
    write_all(chan, tail.str());
    std::cout << "TR142SIM-GUEST: " << jobs.size() << " job(s) done" << std::endl;
    // Everything must have left the channel before the init ends the
    // machine: what is still in a UART's buffer then is lost.
    ::tcdrain(chan);
    return chan >= 0 && error.empty() && complaints.empty() ? 0 : 1;
}

int usage(int status)
{
    (status ? std::cerr : std::cout)
        << "usage: tr142sim-kernel [OPTION...] [--modules DIR] [FILE|DIR...|-]\n"
           "       tr142sim-kernel --check [OPTION...] [FILE|DIR...|-]\n"
           "       tr142sim-kernel --jobs FILE   (in a guest: its job list, the results through its channel)\n"
           "Runs tr142sim scenarios against vlm_tr142.ko in this kernel (as root), loading\n"
           "DIR/tr142_testmod.ko and DIR/vlm_tr142.ko (default /lib/tr142). Several files or a\n"
           "folder run as a suite, each file its own case on a module loaded afresh.\n"
           "Options: --json --strict --compact --annotate --summary --only KINDS --each --tap --junit FILE\n"
           "--check: parse only (and refuse what this kernel cannot run), exit 2 on an error.\n";
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--jobs")
        return run_jobs(argv[2]);

    Job job;
    job.name = "cmdline";
    bool check = false;
    tr142sim::KernelModules modules;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--check")
            check = true;
        else if (a == "--modules" && i + 1 < argc) {
            const std::string dir = argv[++i];
            modules.testmod = dir + "/tr142_testmod.ko";
            modules.module = dir + "/vlm_tr142.ko";
        } else if (a == "--junit" && i + 1 < argc) {
            job.junit = argv[++i];
            job.suite = true;
        } else if (a == "--only" && i + 1 < argc) {
            if (!job_option(job, "only", argv[++i])) {
                std::cerr << "tr142sim-kernel: --only: bad KINDS '" << argv[i] << "'\n";
                return usage(2);
            }
        } else if (a == "--help" || a == "-h")
            return usage(0);
        else if (a == "-" || a.empty() || a[0] != '-')
            files.push_back(a);
        else if (a.size() > 2 && a.rfind("--", 0) == 0 && a != "--only" && job_option(job, a.substr(2), "")) {
            if (a == "--tap")
                job.suite = true;
        } else {
            std::cerr << "tr142sim-kernel: unknown option '" << a << "'\n";
            return usage(2);
        }
    }
    if (files.empty())
        files.push_back("-");
    // Folders stand for the scenario files below them, as for tr142sim.
    bool folder = false;
    std::vector<std::string> named;
    if (!tr142sim::expand_scenario_args(files, named, &folder, std::cerr))
        return 1;
    job.suite = tr142sim::suite_wanted(job.suite, folder, named.size());
    for (const auto &f : named) {
        std::string text, why;
        if (!tr142sim::read_scenario_file(f, text, why)) {
            std::cerr << "tr142sim: cannot read scenario file '" << f << "': " << why << '\n';
            return 1;
        }
        job.inputs.emplace_back(f == "-" ? "<stdin>" : f, std::move(text));
    }
    if (check) {
        if (job.suite) {
            const auto cases = suite_cases(job, std::cout, std::cerr);
            if (std::all_of(cases.begin(), cases.end(), [](const auto &c) { return c.errors.empty(); }))
                return 0;
            // Every error of every file, and the JUnit file with them, as tr142sim.
            return tr142sim::run_suite(cases, suite_options(job), tr142sim::kernel_backend(modules), std::cout,
                                       std::cerr);
        }
        std::vector<tr142sim::Command> commands;
        return parse(job, commands, std::cout, std::cerr) ? 0 : 2;
    }
    return run_job(job, tr142sim::kernel_backend(modules), std::cout, std::cerr);
}
