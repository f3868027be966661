/*
 * Runs scenario files as separate test cases and reports the results as plain text, JSON lines,
 * TAP or JUnit XML. Inputs are read and parsed into SuiteCase objects, which run_suite turns into
 * CaseOutcome objects through run_case, either in this process or in forked children. A child
 * sends its output and failures back through temporary files created before the fork, and the
 * parent rebuilds the outcome once the child has been reaped. Outcomes are stored by case index,
 * so the report keeps the input order however the children finish. A syntax error in one case
 * stops the suite before anything runs.
 */
#include "suite.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "json.h"

namespace tr142sim {

namespace {

// The steady clock does not jump when the system time is set, so a duration cannot come out
// negative.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Failures travel from a child as one line each: LINE, strict, expected,
// happened, separated by tabs (the texts are escaped and hold neither).
std::string flat(const std::string &s)
{
    // A tab or newline inside a text would shift the fields or split the record, so each becomes a
    // space and a failure stays one line with exactly three tabs.
    std::string out;
    for (char c : s)
        out += (c == '\t' || c == '\n') ? ' ' : c;
    return out;
}

std::string encode_failures(const std::vector<Runner::Failure> &fails)
{
    std::string out;
    for (const auto &f : fails)
        out += std::to_string(f.line) + '\t' + (f.strict ? "1" : "0") + '\t' + flat(f.expected) + '\t' +
               flat(f.happened) + '\n';
    return out;
}

// Reverses encode_failures. The file name comes from the caller, because the lines do not carry
// it.
std::vector<Runner::Failure> decode_failures(const std::string &file, const std::string &text)
{
    std::vector<Runner::Failure> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        Runner::Failure f;
        f.file = file;
        std::vector<std::string> parts;
        std::size_t pos = 0;
        // Only the first three tabs split the line; whatever follows the third becomes the
        // happened text.
        for (int i = 0; i < 3; ++i) {
            const std::size_t tab = l.find('\t', pos);
            if (tab == std::string::npos)
                break;
            parts.push_back(l.substr(pos, tab - pos));
            pos = tab + 1;
        }
        // A line with fewer than three tabs, such as one cut short when the child died while
        // writing, is dropped rather than turned into a half-filled failure.
        if (parts.size() != 3)
            continue;
        f.line = std::atoi(parts[0].c_str());
        f.strict = parts[1] == "1";
        f.expected = parts[2];
        f.happened = l.substr(pos);
        out.push_back(std::move(f));
    }
    return out;
}

// Takes the whole content of a temporary file and closes it, so the caller's pointer must not be
// used again.
std::string read_back(std::FILE *f)
{
    std::string out;
    // Parent and child share one file offset across the fork, and the child's writes have moved it
    // to the end. Without the rewind the parent would read nothing.
    std::rewind(f);
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

// A case in a child process: the hosted platform and the module's own
// variables are per process, so a child starts from what a new run starts from.
struct Child {
    pid_t pid = -1;
    // Position of the case in the suite. Children end in any order, and this leads the result back
    // to its own slot.
    std::size_t index = 0;
    std::FILE *out = nullptr, *err = nullptr, *fails = nullptr;
    std::chrono::steady_clock::time_point start;
};

// Forks a child that runs one case and never returns from here; only the parent gets the Child
// back. The parent must later reap the pid and pass the Child to finish_child, which reads and
// closes the three files. A failure to create the files or to fork ends the whole program with
// status 1.
Child start_child(const SuiteCase &c, std::size_t index, const SuiteOptions &o, Backend &backend)
{
    Child ch;
    ch.index = index;
    // The files must exist before the fork so that both processes hold them. Unlike pipes, they
    // cannot fill up and block a child while the parent waits for another one.
    ch.out = std::tmpfile();
    ch.err = std::tmpfile();
    ch.fails = std::tmpfile();
    if (!ch.out || !ch.err || !ch.fails) {
        std::perror("tr142sim: tmpfile");
        std::exit(1);
    }
    // Text still buffered at the fork would be copied into the child and written a second time
    // from there, so all output is flushed first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ch.start = std::chrono::steady_clock::now();
    ch.pid = fork();
    if (ch.pid < 0) {
        std::perror("tr142sim: fork");
        std::exit(1);
    }
    if (ch.pid == 0) {
        // Sends to the files even what is written straight to the descriptors during the case,
        // past the streams that run_case collects. Such text comes before r.out in the file, since
        // r.out is written only after the case has ended.
        dup2(fileno(ch.out), STDOUT_FILENO);
        dup2(fileno(ch.err), STDERR_FILENO);
        // The child works on its own copy of the backend, so nothing the case changes there
        // reaches the parent or a later case.
        const CaseOutcome r = run_case(c, o, backend);
        std::cout << r.out;
        std::cerr << r.err;
        const std::string f = encode_failures(r.fails);
        std::fwrite(f.data(), 1, f.size(), ch.fails);
        std::cout.flush();
        std::cerr.flush();
        // std::exit also flushes ch.fails, which fwrite may have left in its buffer. Status 1 goes
        // together with at least one encoded failure, and finish_child relies on that pairing.
        std::exit(r.fails.empty() ? 0 : 1);
    }
    return ch;
}

// Rebuilds the outcome of a reaped child from its files and its wait status. The time runs from
// just before the fork until now, so it includes starting the process and waiting to be reaped.
CaseOutcome finish_child(Child &ch, int status, const SuiteCase &c)
{
    CaseOutcome r;
    r.file = c.file;
    r.seconds = seconds_since(ch.start);
    r.out = read_back(ch.out);
    r.err = read_back(ch.err);
    r.fails = decode_failures(c.file, read_back(ch.fails));
    // A signal counts as a death even when failures were received. A nonzero exit status counts as
    // one only when no failure came with it: status 1 with two failures is an ordinary failed
    // case, while status 1 with none means the process ended some other way.
    if (WIFSIGNALED(status))
        r.died = "killed by signal " + std::to_string(WTERMSIG(status));
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && r.fails.empty())
        r.died = "exited with status " + std::to_string(WEXITSTATUS(status));
    return r;
}

std::string xml_escaped(const std::string &s)
{
    std::string out;
    // Read as unsigned, bytes from 0x80 up stay above the control range, so the bytes of UTF-8
    // text pass through unchanged.
    for (unsigned char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // XML 1.0 forbids most control characters even in escaped form, so they are spelled
            // out as text: an escape byte, 0x1b, becomes the four characters \x1b. Carriage
            // returns are spelled out too, while newlines and tabs are kept.
            if (c < 0x20 && c != '\n' && c != '\t') {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string seconds_text(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

// A YAML single-quoted scalar.
std::string yaml_quoted(const std::string &s)
{
    // Inside single quotes YAML knows one escape, the doubled quote: don't becomes 'don''t'.
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string header_line(const std::string &file, bool json)
{
    if (json)
        return JsonObject().str("event", "case").str("file", file).num("line", 0).text();
    return "=== " + file;
}

// One case's output as the report prints it.
void print_case(const CaseOutcome &r, const SuiteOptions &o, std::ostream &out, std::ostream &err)
{
    // Under TAP each output line becomes a comment, so a case that prints a line starting with
    // "ok" is not counted as a test result. The header is plain text here even when JSON was asked
    // for.
    if (o.tap) {
        out << "# " << header_line(r.file, false) << '\n';
        std::istringstream in(r.out);
        for (std::string l; std::getline(in, l);)
            out << "# " << l << '\n';
    } else {
        out << header_line(r.file, o.run.json) << '\n' << r.out;
    }
    err << r.err;
    out.flush();
    err.flush();
}

// CI servers group test cases by class: the case's folder, dotted
// ("tests.suites.three"), or "tr142sim" for a file of the current folder.
std::string class_name(const std::string &file)
{
    // Normalising first removes "." and inner ".." parts, so only leading "../" steps are left to
    // strip: ../x/y/a.scn gives x/y and then x.y.
    std::string dir = std::filesystem::path(file).parent_path().lexically_normal().string();
    while (dir.rfind("../", 0) == 0)
        dir = dir.substr(3);
    if (dir.empty() || dir == "." || dir == "..")
        return "tr142sim";
    for (char &ch : dir)
        if (ch == '/')
            ch = '.';
    // An absolute path starts with a slash, which has just become a dot: /srv/x turns into .srv.x
    // and is returned as srv.x.
    return dir.front() == '.' ? dir.substr(1) : dir;
}

std::string died_line(const CaseOutcome &r)
{
    return r.file + ": " + r.died;
}

} // namespace

void report_diagnostic(const ParseError &e, bool json, const char *event, std::ostream &out, std::ostream &err)
{
    // The readable text goes to err in both modes, so JSON mode adds the object on out without
    // replacing the message.
    err << e.text() << '\n';
    if (json)
        out << JsonObject().str("event", event).str("file", e.file).num("line", e.line).str("message", e.message).text()
            << '\n';
}

bool read_scenario_file(const std::string &path, std::string &text, std::string &why)
{
    std::ostringstream s;
    if (path == "-") {
        s << std::cin.rdbuf();
        text = s.str();
        return true;
    }
    std::error_code ec;
    // Opening a directory as a stream can succeed and fail only on reading, so it is ruled out
    // first to give a clear reason.
    if (std::filesystem::is_directory(path, ec)) {
        why = "is a directory";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::strerror(errno);
        return false;
    }
    s << in.rdbuf();
    if (in.bad()) {
        why = std::strerror(errno);
        return false;
    }
    // The output text is assigned only on success; on the failure paths the caller's string keeps
    // its old value.
    text = s.str();
    return true;
}

// Parsing goes on after an error so that one run reports the errors of all inputs. The commands of
// a faulty input are appended too, so the caller must look at the result before running them.
bool parse_inputs(const std::vector<std::pair<std::string, std::string>> &inputs, bool json,
                  std::vector<Command> &commands, std::ostream &out, std::ostream &err)
{
    bool ok = true;
    for (const auto &[name, text] : inputs) {
        auto parsed = parse_scenario(text, name);
        for (const auto &e : parsed.errors) {
            report_diagnostic(e, json, "error", out, err);
            ok = false;
        }
        for (const auto &w : parsed.warnings)
            report_diagnostic(w, json, "warning", out, err);
        std::move(parsed.commands.begin(), parsed.commands.end(), std::back_inserter(commands));
    }
    return ok;
}

std::vector<SuiteCase> parse_cases(const std::vector<std::pair<std::string, std::string>> &inputs, bool json,
                                   std::ostream &out, std::ostream &err)
{
    std::vector<SuiteCase> cases;
    for (const auto &[name, text] : inputs) {
        auto parsed = parse_scenario(text, name);
        for (const auto &w : parsed.warnings)
            report_diagnostic(w, json, "warning", out, err);
        // The case is kept even when it has errors, because run_suite reports them and the JUnit
        // report lists the file.
        cases.push_back({name, std::move(parsed.commands), std::move(parsed.errors)});
    }
    return cases;
}

bool suite_wanted(bool each, bool folder, std::size_t files)
{
    // A folder makes a suite even if it holds a single file, while one file named directly runs as
    // a suite only when each is set.
    return each || folder || files > 1;
}

std::string failure_line(const Runner::Failure &f)
{
    // Gives for example a.scn:12: expected A; happened: B. A strict refusal has no expected part.
    const std::string where = f.file + ":" + std::to_string(f.line) + ": ";
    if (f.strict)
        return where + "strict: " + f.happened;
    return where + "expected " + f.expected + "; happened: " + f.happened;
}

// Collects the output in strings instead of printing it, so the caller decides when and how it
// appears. It leaves died empty: only finish_child can tell that a case ended abnormally.
CaseOutcome run_case(const SuiteCase &c, const SuiteOptions &o, Backend &backend)
{
    CaseOutcome r;
    r.file = c.file;
    const auto start = std::chrono::steady_clock::now();
    std::ostringstream out, err;
    // The reset must come before the runner is made, so that the case does not see the state the
    // previous one left in this backend.
    backend.reset(o.echo_log);
    RunOptions ro = o.run;
    // The report prints its own header for each case, so the runner is told not to show the file.
    ro.show_file = false;
    {
        // The inner scope ends the runner before the streams are read, so whatever it writes up to
        // its destruction is included.
        Runner runner(out, ro, backend, &err);
        runner.run(c.commands);
        if (o.summary)
            runner.summary();
        r.fails = runner.failure_list();
    }
    r.out = out.str();
    r.err = err.str();
    r.seconds = seconds_since(start);
    return r;
}

// Errors go to the error code instead of being thrown by the iterator, so a folder that cannot be
// opened gives an empty list.
std::vector<std::string> scenario_files(const std::string &dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".scn" && !it->is_directory())
            out.push_back(it->path().string());
    // Directory iteration has no defined order, so sorting makes runs repeatable. The comparison
    // is by characters, which puts a10.scn before a2.scn.
    std::sort(out.begin(), out.end());
    return out;
}

bool expand_scenario_args(const std::vector<std::string> &args, std::vector<std::string> &files, bool *folder,
                          std::ostream &err)
{
    *folder = false;
    for (const auto &f : args) {
        std::error_code ec;
        // A name that does not exist is kept as a file, so the error shows up when it is read. The
        // dash for standard input is never looked up as a folder.
        if (f == "-" || !std::filesystem::is_directory(f, ec)) {
            files.push_back(f);
            continue;
        }
        *folder = true;
        const auto found = scenario_files(f);
        if (found.empty()) {
            err << "tr142sim: no scenario files (*.scn) under '" << f << "'\n";
            // By now files may already hold the results of earlier arguments, so it should not be
            // used after a false return.
            return false;
        }
        files.insert(files.end(), found.begin(), found.end());
    }
    return true;
}

// Writes one testcase per case, including those without an outcome. The body is built first
// because the opening testsuite tag carries counts that are known only after the loop.
std::string junit_xml(const std::vector<CaseOutcome> &outcomes, const std::vector<SuiteCase> &cases)
{
    std::size_t failures = 0, errors = 0, skipped = 0;
    double total = 0;
    std::map<std::string, const CaseOutcome *> by_file;
    for (const auto &r : outcomes) {
        by_file[r.file] = &r;
        // The suite's time is the sum over the cases, not the elapsed time: three cases of 2
        // seconds run side by side still give 6.000.
        total += r.seconds;
    }
    const bool syntax = std::any_of(cases.begin(), cases.end(), [](const SuiteCase &c) { return !c.errors.empty(); });
    std::ostringstream body;
    for (const auto &c : cases) {
        const auto it = by_file.find(c.file);
        const CaseOutcome *r = it == by_file.end() ? nullptr : it->second;
        body << "  <testcase name=\"" << xml_escaped(c.file) << "\" classname=\"" << xml_escaped(class_name(c.file))
             << "\" file=\"" << xml_escaped(c.file) << "\" time=\"" << seconds_text(r ? r->seconds : 0) << "\"";
        // The order of these tests matters: a case with syntax errors has no outcome either and
        // would otherwise be counted as skipped.
        if (!c.errors.empty()) {
            ++errors;
            std::string all;
            for (const auto &e : c.errors)
                all += e.text() + "\n";
            body << ">\n    <error message=\"" << xml_escaped(c.errors[0].text()) << "\" type=\"syntax\">"
                 << xml_escaped(all) << "</error>\n  </testcase>\n";
        } else if (!r) {
            ++skipped;
            body << ">\n    <skipped message=\"" << (syntax ? "not run: the suite has syntax errors" : "not run")
                 << "\"/>\n  </testcase>\n";
        } else if (!r->passed()) {
            ++failures;
            // The first failed expectation serves as the headline; a case that died without one
            // shows how it died. The element's text then lists all failures, the death if there
            // was one, and the case's output.
            const std::string message = r->fails.empty() ? died_line(*r) : failure_line(r->fails[0]);
            std::string text;
            for (const auto &f : r->fails)
                text += failure_line(f) + "\n";
            if (!r->died.empty())
                text += died_line(*r) + "\n";
            body << ">\n    <failure message=\"" << xml_escaped(message) << "\" type=\""
                 << (r->fails.empty() ? "crash" : "expectation") << "\">" << xml_escaped(text + "\n" + r->out)
                 << "</failure>\n";
            if (!r->err.empty())
                body << "    <system-err>" << xml_escaped(r->err) << "</system-err>\n";
            body << "  </testcase>\n";
        } else {
            body << "/>\n";
        }
    }
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<testsuite name=\"tr142sim\" tests=\"" << cases.size() << "\" failures=\"" << failures << "\" errors=\""
      << errors << "\" skipped=\"" << skipped << "\" time=\"" << seconds_text(total) << "\">\n"
      << body.str() << "</testsuite>\n";
    return x.str();
}

// With no cases at all this reports 0 passed, 0 failed and returns 0. Status 1 also covers a JUnit
// file that could not be written and a failed wait.
int run_suite(const std::vector<SuiteCase> &cases, const SuiteOptions &o, Backend &backend, std::ostream &out,
              std::ostream &err)
{
    auto write_junit = [&](const std::vector<CaseOutcome> &outcomes) {
        if (o.junit.empty())
            return true;
        std::FILE *f = std::fopen(o.junit.c_str(), "w");
        const std::string x = junit_xml(outcomes, cases);
        // The close is checked as well, because buffered data may reach the disk only then and a
        // full disk would show up nowhere else.
        if (!f || std::fwrite(x.data(), 1, x.size(), f) != x.size() || std::fclose(f) != 0) {
            err << "tr142sim: cannot write JUnit file '" << o.junit << "': " << std::strerror(errno) << '\n';
            return false;
        }
        return true;
    };

    // A syntax error anywhere: every error of every file, and nothing runs.
    bool syntax = false;
    for (const auto &c : cases)
        for (const auto &e : c.errors) {
            report_diagnostic(e, o.run.json, "error", out, err);
            syntax = true;
        }
    if (syntax) {
        if (o.tap)
            out << "TAP version 13\nBail out! syntax errors: nothing ran\n";
        // With no outcomes, junit_xml marks the faulty files as errors and the others as skipped.
        // The status is 2 whether or not the file could be written.
        write_junit({});
        return 2;
    }

    if (o.tap)
        out << "TAP version 13\n1.." << cases.size() << '\n';
    std::vector<std::optional<CaseOutcome>> done(cases.size());
    std::size_t printed = 0;
    // Prints the finished cases that follow on directly from the last one printed. If the third
    // case ends first, nothing appears; once the first ends it is printed alone, and when the
    // second ends, both it and the third come out.
    auto print_ready = [&] {
        for (; printed < cases.size() && done[printed]; ++printed) {
            const CaseOutcome &r = *done[printed];
            print_case(r, o, out, err);
            if (!o.tap)
                continue;
            // TAP numbers tests from 1, while printed counts from 0.
            out << (r.passed() ? "ok " : "not ok ") << printed + 1 << " - " << r.file << '\n';
            if (!r.passed()) {
                out << "  ---\n  message: " << yaml_quoted(r.fails.empty() ? died_line(r) : failure_line(r.fails[0]))
                    << "\n  failures: |\n";
                // The four spaces keep these lines inside the YAML block opened by "failures: |";
                // the closing dots end the YAML part.
                for (const auto &f : r.fails)
                    out << "    " << failure_line(f) << '\n';
                if (!r.died.empty())
                    out << "    " << died_line(r) << '\n';
                out << "  ...\n";
            }
            out.flush();
        }
    };
    if (!o.isolate) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // Without isolation the case shares this process, so a crash in it ends the whole
            // suite instead of being reported as a failed case.
            done[i] = run_case(cases[i], o, backend);
            print_ready();
        }
    } else {
        std::vector<Child> running;
        std::size_t next = 0;
        const std::size_t jobs = o.jobs ? o.jobs : 1;
        // While a case is unprinted, at least one child is running after the refill below, so the
        // wait has something to wait for. When the loop ends, all the children started here have
        // been reaped.
        while (printed < cases.size()) {
            while (running.size() < jobs && next < cases.size()) {
                running.push_back(start_child(cases[next], next, o, backend));
                ++next;
            }
            int status = 0;
            const pid_t pid = waitpid(-1, &status, 0);
            if (pid < 0) {
                std::perror("tr142sim: waitpid");
                return 1;
            }
            // The wait returns any child of this process; a pid not in the list matches nothing
            // and is ignored.
            for (auto it = running.begin(); it != running.end(); ++it)
                if (it->pid == pid) {
                    done[it->index] = finish_child(*it, status, cases[it->index]);
                    running.erase(it);
                    break;
                }
            print_ready();
        }
    }

    std::vector<CaseOutcome> outcomes;
    std::size_t passed = 0;
    // Both branches above leave only when each slot is filled, so the optionals can be read
    // unchecked. passed() is asked before the outcome is moved away.
    for (auto &d : done) {
        passed += d->passed() ? 1 : 0;
        outcomes.push_back(std::move(*d));
    }
    const std::size_t failed = outcomes.size() - passed;
    if (o.run.json) {
        std::vector<std::string> lines;
        for (const auto &r : outcomes) {
            for (const auto &f : r.fails)
                lines.push_back(json_string(failure_line(f)));
            if (!r.died.empty())
                lines.push_back(json_string(died_line(r)));
        }
        out << JsonObject()
                   .str("event", "suite")
                   .str("file", "")
                   .num("line", 0)
                   .num("passed", static_cast<long long>(passed))
                   .num("failed", static_cast<long long>(failed))
                   .raw("failures", json_array(lines))
                   .text()
            << '\n';
    } else {
        // Under TAP the same lines, as comments.
        const char *lead = o.tap ? "# " : "";
        out << lead << passed << " passed, " << failed << " failed\n";
        for (const auto &r : outcomes) {
            for (const auto &f : r.fails)
                out << lead << failure_line(f) << '\n';
            if (!r.died.empty())
                out << lead << died_line(r) << '\n';
        }
    }
    out.flush();
    // The JUnit file comes last, so the printed report is complete even if the file cannot be
    // written. That failure gives status 1 although every case may have passed.
    if (!write_junit(outcomes))
        return 1;
    return failed ? 1 : 0;
}

} // namespace tr142sim
