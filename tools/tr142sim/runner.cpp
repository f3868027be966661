/*
 * Carries out parsed scenario commands one after another against a backend and prints what
 * happened. For an ordinary command, run_one marks the backend's trace, lets execute act, then
 * reads the trace since the mark, feeds it to the agent view, prints it and keeps the events in
 * last_. An expect takes another path: check judges last_ or, for bindings and divergence, the
 * module's tables read at that moment. Order therefore matters, since an expect speaks of the
 * latest ordinary command and the agent view grows with every trace. Failed checks, strict
 * refusals and lost records all add to failures_.
 */
#include "runner.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <linux/netlink.h>

#include "bindings.h"
#include "decode.h"
#include "fields.h"
#include "msc.h"
#include "pcap.h"
#include "reflect.h"
#include "vlm_tr142.h"

namespace tr142sim {

namespace {

// Ends in a slash because the file name of a proc command is appended to it directly.
const char *const kProcDir = "vlm_tr142/";

// Merges a set of lambdas into one object whose call operators overload each other, so std::visit
// picks the lambda by the type of the command held.
template <typename... F>
struct Overload : F... {
    using F::operator()...;
};
// Lets the compiler deduce the lambda types from the braces, as closure types cannot be written
// out by hand.
template <typename... F>
Overload(F...) -> Overload<F...>;

// Turns a backend trace event into the form the printers and check use. Switch and Omci events
// both end as ev::Call, told apart by its first member, which is true for a switch call; check
// compares that member before anything else in a call.
ev::Event from_trace(const plat::Event &e)
{
    switch (e.kind) {
    case plat::EventKind::Log:
        return ev::Log{e.text};
    case plat::EventKind::Netlink:
        return ev::Netlink{e.port, e.result, e.bytes};
    case plat::EventKind::Switch:
    case plat::EventKind::Omci:
        break;
    }
    return ev::Call{e.kind == plat::EventKind::Switch, e.op, e.result, e.scalars, e.records};
}

// The words of an event's readable form, for `expect ... WORDS`: blanks and
// the braces of a filter separate them.
std::vector<std::string> words_of(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const auto &l : lines) {
        std::string w;
        // The index runs one past the end and reads a blank there, so the last word of a line is
        // flushed by the same branch as the others. "a{b c}" gives a, b and c: the closing brace
        // ends c, and the added blank then finds an empty word and pushes nothing.
        for (std::size_t i = 0; i <= l.size(); ++i) {
            const char ch = i < l.size() ? l[i] : ' ';
            const bool sep = ch == ' ' || ch == '{' || ch == '}';
            if (!sep) {
                w += ch;
                continue;
            }
            if (!w.empty())
                out.push_back(w);
            w.clear();
        }
    }
    return out;
}

// Order and repetition do not count: each wanted word has to occur somewhere among the words of
// the event, and an empty wanted list holds for any event.
bool has_words(const std::vector<std::string> &have, const std::vector<std::string> &wanted)
{
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](const std::string &w) { return std::find(have.begin(), have.end(), w) != have.end(); });
}

// A record that an expectation's fields are aimed at: its layout, its bytes
// and the prefixes its paths may be written with.
struct FieldRecord {
    const TypeDesc *type;
    // Not owned. It points into the bytes of an event in last_, so a FieldRecord may not outlive
    // the check that built it.
    const std::uint8_t *base;
    // Full prefixes with their closing dot; without_prefix cuts off the first one that matches and
    // tries no further.
    std::vector<std::string> prefixes;
};

std::string without_prefix(const std::string &name, const std::vector<std::string> &prefixes)
{
    // With the prefixes "msg.flow_id_ctrl_info." and "flow_id_ctrl_info.", both spellings of a
    // path come down to the bare field path. The size test is strict, so a name that is nothing
    // but the prefix stays whole instead of becoming an empty path.
    for (const auto &p : prefixes)
        if (name.size() > p.size() && name.compare(0, p.size(), p) == 0)
            return name.substr(p.size());
    return name;
}

// The value a NAME=VALUE term asks of a field (an action word for `action`).
std::optional<std::int64_t> term_value(const FieldLeaf &leaf, const std::string &value)
{
    // The action words are understood only for a leaf whose whole path is "action". A number, or
    // any other word, falls through to field_value, which is how the numeric action term built in
    // terms_hold gets here.
    if (leaf.path == "action") {
        if (value == "add")
            return TR142_ACTION_ADD;
        if (value == "delete" || value == "del")
            return TR142_ACTION_DELETE;
        if (value == "update")
            return TR142_ACTION_UPDATE;
    }
    // The explanation is dropped: a value that cannot be read yields no number, and field_term
    // then counts the field as not holding it.
    std::string why;
    return field_value(*leaf.field, value, &why);
}

// 1: the field holds the value, 0: it does not, -1: no record has the field
// (or more than one has it).
int field_term(const cmd::Expect::Term &t, const std::vector<FieldRecord> &records)
{
    // Counts the records in which the name resolves to exactly one leaf. Two such records make the
    // term ambiguous and give -1 even if both hold the value; a prefix in the scenario is the way
    // to aim at one of them.
    int found = 0;
    bool holds = false;
    for (const auto &r : records) {
        const auto leaves = field_leaves(*r.type);
        const auto hits = resolve_field(leaves, without_prefix(t.name, r.prefixes));
        if (hits.size() != 1)
            continue;
        // Counted before the value is looked at, so a known field with an unreadable value gives 0
        // (does not hold) and not -1 (no such field). terms_hold treats the two differently for
        // calls.
        ++found;
        const auto v = term_value(*hits[0], t.value);
        holds = v && field_holds(*hits[0], r.base, *v);
    }
    if (found != 1)
        return -1;
    return holds ? 1 : 0;
}

// Whether an event holds every term of an expectation: words are looked
// for in its readable form, fields in its records (and a call's arguments).
bool terms_hold(const std::vector<cmd::Expect::Term> &terms, const std::vector<std::string> &lines,
                const std::vector<FieldRecord> &records, const std::vector<plat::Scalar> *scalars)
{
    using Kind = cmd::Expect::Term::Kind;
    // Split once for the whole event, as several terms may search the same words.
    const std::vector<std::string> words = words_of(lines);
    for (const auto &t : terms) {
        switch (t.kind) {
        case Kind::Word:
            if (!has_words(words, {t.text}))
                return false;
            break;
        // A bare action is rewritten as the field term action=NUMBER and judged like any other.
        // Here -1 fails as well, so an event without an action field never satisfies it.
        case Kind::Action: {
            cmd::Expect::Term f;
            f.name = "action";
            f.value = std::to_string(t.number);
            if (field_term(f, records) != 1)
                return false;
            break;
        }
        case Kind::Field: {
            // Arguments are looked at before records, so a scalar hides a record field of the same
            // name. Its value has to be a number: parse_number gives nothing for an enumeration
            // name, and the term fails.
            if (scalars) {
                const auto a = std::find_if(scalars->begin(), scalars->end(),
                                            [&](const plat::Scalar &x) { return x.name == t.name; });
                if (a != scalars->end()) {
                    const auto v = parse_number(t.value);
                    if (!v || *v != a->value)
                        return false;
                    break;
                }
            }
            // 0 always fails the term. With -1 a call gets a second chance: the term's text may
            // stand as one word among the readable lines, for example a NAME=VALUE that the
            // printed record shows but no field answers to. Netlink messages pass null scalars and
            // get no such chance.
            const int r = field_term(t, records);
            // A call's word that names no field is a word of its readable form.
            if (r == 0 || (r < 0 && (!scalars || !has_words(words, {t.text}))))
                return false;
            break;
        }
        }
    }
    return true;
}

std::string result_words(const ev::Result &r)
{
    // A value takes precedence over a reason. With neither, the text is "(none)", the same text
    // that check prints as expected when an expect result carries no value.
    if (r.value)
        return "result " + std::to_string(*r.value);
    return "(" + (r.reason.empty() ? std::string("none") : r.reason) + ")";
}

std::string quoted(const std::string &s)
{
    return "\"" + escaped(s) + "\"";
}

} // namespace

// The outcome of one ordinary command: run_one creates it, execute and its helpers fill it, and
// run_one prints it after the trace. A non-empty reason in the result means that the operation was
// not carried out.
struct Runner::Context {
    ev::Result result;
    std::vector<ev::Event> before; // notes and show output, after the trace events
    // A note does more than inform: run_one takes any note as a refusal, so with the strict option
    // it makes the command fail even when the result holds a value.
    void note(const std::string &text) { before.push_back(ev::Note{text}); }
};

// The printer is chosen from the options parameter and not from options_, so the order in which
// the members are initialized does not matter. The streams are not copied and have to outlive the
// runner; a null diagnostics stream turns off the error lines written there, while failures are
// still counted.
Runner::Runner(std::ostream &out, RunOptions options, Backend &backend, std::ostream *diagnostics)
    : printer_(options.json ? json_printer(out) : text_printer(out, options.show_file)), out_(out), options_(options),
      backend_(backend), diagnostics_(diagnostics)
{
}

Runner::~Runner() = default;

// Flushes once, after the last command. What the commands leave behind (last_, the agent view, the
// known agents) stays in the runner, so a further call carries on from there.
void Runner::run(const std::vector<Command> &commands)
{
    for (const auto &c : commands)
        run_one(c);
    out_.flush();
}

void Runner::emit(const Command &c, ev::Event e)
{
    printer_->print(ev::Located{c.file, c.line, std::move(e)});
}

void Runner::run_one(const Command &c)
{
    // Echoed before anything is executed, so the line stands above whatever the command causes.
    emit(c, ev::CommandEcho{c.text});
    // Returns before last_ is replaced, so several expects in a row all judge the same earlier
    // command. An expect also leaves no entry in the sequence chart.
    if (const auto *e = std::get_if<cmd::Expect>(&c.action)) {
        check(c, *e);
        return;
    }
    if (msc_)
        msc_->command(c.text);
    // The mark has to be taken before execute: the trace read back is whatever was recorded after
    // it, and a later mark would lose the first events of this command.
    const std::size_t mark = backend_.trace_mark();
    Context ctx;
    execute(c, ctx);
    const std::vector<plat::Event> trace = backend_.trace_since(mark);
    const std::string lost = backend_.records_lost();
    // Updated after execute, so a show command sees the view as the commands before it left it,
    // and the next command sees this one's messages included.
    agent_view_.apply(trace);
    std::vector<ev::Event> events;
    // The capture, the chart and the stored events take the full trace. The print options (only,
    // compact) have no say here; they act in print_trace, so hiding a line from the output does
    // not change what an expect finds.
    for (const auto &t : trace) {
        events.push_back(from_trace(t));
        if (pcap_ && t.kind == plat::EventKind::Netlink)
            pcap_->write(c.line, t.port, t.bytes);
        if (msc_)
            msc_->event(t);
    }
    // The stored order is the printed order: trace events, then notes and show output, then the
    // result.
    for (const auto &b : ctx.before)
        events.push_back(b);
    // Refused means a reason in the result or at least one note. A negative return value from the
    // module is not a refusal, as the operation was called; a scenario has to expect that value
    // itself.
    const bool refused = !ctx.result.reason.empty() ||
                         std::any_of(events.begin(), events.end(),
                                     [](const ev::Event &e) { return std::holds_alternative<ev::Note>(e); });
    events.push_back(ctx.result);
    if (msc_)
        msc_->result(text_lines(ev::Located{c.file, c.line, ctx.result}, false)[0]);
    print_trace(c, trace);
    for (auto &b : ctx.before)
        emit(c, b);
    // Hides the printed result line only. The result is already among the events, so expect result
    // works all the same.
    if (options_.only.shows(LineKind::Result)) {
        emit(c, ctx.result);
        if (options_.annotate)
            if (const auto n = result_note(c.text, ctx.result.value))
                emit(c, ev::Annotation{*n});
    }
    if (!lost.empty()) {
        // Not a matter of --strict: the trace of this command is incomplete.
        const std::string what = "records lost during line " + std::to_string(c.line) + " (" + c.text + "): " + lost;
        ++failures_;
        if (diagnostics_)
            *diagnostics_ << c.file << ":" << c.line << ": error: " << what << '\n';
        emit(c, ev::Error{what});
    }
    if (options_.strict && refused) {
        ev::Check s;
        s.ok = false;
        s.strict = true;
        s.expected = "the operation to be carried out";
        // Builds one text out of the reason and the notes. A reason "no agent" alone gives "(no
        // agent)"; a note alone stands as it is; further notes follow after "; ".
        if (!ctx.result.reason.empty())
            s.happened = "(" + ctx.result.reason + ")";
        for (const auto &e : events)
            if (const auto *n = std::get_if<ev::Note>(&e))
                s.happened += (s.happened.empty() ? "" : "; ") + n->text;
        ++failures_;
        failure_list_.push_back({c.file, c.line, true, s.expected, s.happened});
        if (diagnostics_)
            *diagnostics_ << c.file << ":" << c.line << ": strict: " << s.happened << '\n';
        emit(c, s);
    }
    // Moved only now because the strict branch above still reads the notes out of events.
    last_ = std::move(events);
    have_last_ = true;
}

// The module's events of one command as the options want them printed.
void Runner::print_trace(const Command &c, const std::vector<plat::Event> &trace)
{
    // Compaction affects the printed lines alone; last_ keeps the uncompacted events.
    const std::vector<plat::Event> shown = options_.compact ? compact_events(trace) : trace;
    ExpansionMap expansions;
    // Built from the flows as they stand after the command, and only when annotations are wanted;
    // otherwise the map stays empty and unused.
    if (options_.annotate)
        expansions = expansion_map(backend_.omci_flows());
    // The option is read after the command; a command that switches it
    // changes how its own match lines read.
    const bool tr247 = options_.annotate && loaded_ && backend_.tr247_on();
    for (const auto &t : shown) {
        // A hidden event takes its annotations with it, since they make sense only beneath the
        // line they explain.
        if (!options_.only.shows(t.kind))
            continue;
        emit(c, from_trace(t));
        if (!options_.annotate)
            continue;
        std::vector<std::string> notes;
        if (t.kind == plat::EventKind::Netlink)
            notes = datagram_notes(t.bytes, expansions);
        else if (t.kind == plat::EventKind::Log)
            if (const auto n = log_note(t.text, tr247))
                notes.push_back(*n);
        for (const auto &n : notes)
            emit(c, ev::Annotation{n});
    }
}

// The port the module sends to now (pid, as the module's tables hold it), or
// the last one that was told anything.
static int agent_port(const AgentView &view, int pid)
{
    // A nonzero pid is used as it is. With pid 0 and no port in the view the answer is 0, which
    // state_view takes as "nobody was told" and so passes no carrier states to the bindings text.
    if (pid != 0 || view.ports().empty())
        return pid;
    return view.ports().rbegin()->first;
}

// Said instead of a state view where the backend cannot read the tables.
const char *const kNoTables = "this backend cannot read the module's tables";

// Produces the three views drawn from the module's tables and the agent view, for both the show
// command and the closing summary. An obstacle such as an unloaded module becomes an ordinary
// output line, not a note or a reason, so it does not count as a refusal under the strict option.
// Other targets give an empty list; execute handles those itself.
std::vector<ev::ShowLines> Runner::state_view(const cmd::Show &s)
{
    std::vector<ev::ShowLines> out;
    switch (s.target) {
    case cmd::ShowTarget::Bindings: {
        if (!loaded_) {
            out.push_back({"bindings", {"bindings: the module is not loaded"}});
            break;
        }
        const std::optional<TableSnapshot> tables = backend_.tables();
        if (!tables) {
            out.push_back({"bindings", {kNoTables}});
            break;
        }
        const int port = agent_port(agent_view_, tables->nl_pid);
        const Bindings b = compute_bindings(*tables, backend_.switch_rules());
        const CarrierMap carrier = agent_view_.carrier(port);
        // Null says that no agent port is known, which differs from an empty map: there an agent
        // exists but has not been told any carrier state.
        const CarrierMap *told = port != 0 ? &carrier : nullptr;
        if (s.format == cmd::Show::Format::Text) {
            out.push_back({"bindings", bindings_lines(b, told)});
            break;
        }
        const std::string dot = bindings_dot(b, told);
        if (s.format == cmd::Show::Format::Dot && !s.file.empty()) {
            // Binary mode writes the graph text byte for byte, with no newline translation.
            std::ofstream file(s.file, std::ios::binary);
            file << dot;
            // Closed before the stream is tested, so a write that fails only when the buffer is
            // flushed is reported too. A file that could not be opened ends in the same message.
            file.close();
            out.push_back({"bindings",
                           {file ? "bindings written into " + s.file + " as a Graphviz graph"
                                 : "bindings not written: cannot write " + s.file}});
            break;
        }
        if (s.format == cmd::Show::Format::Dot) {
            std::vector<std::string> lines{"bindings as a Graphviz graph:"};
            std::size_t pos = 0;
            while (pos < dot.size()) {
                const auto end = dot.find('\n', pos);
                lines.push_back("  " + dot.substr(pos, end - pos));
                pos = end + 1;
            }
            out.push_back({"bindings", lines});
            break;
        }
        // What remains here is the drawn format: the same graph text goes to dot_to_svg, and its
        // explanation is shown if the drawing fails.
        std::string why;
        const bool ok = dot_to_svg(dot, s.file, &why);
        out.push_back({"bindings", {ok ? "bindings drawn into " + s.file : "bindings not drawn: " + why}});
        break;
    }
    case cmd::ShowTarget::AgentView: {
        std::vector<std::string> lines{"agent view:"};
        for (const auto &l : agent_view_lines(agent_view_))
            lines.push_back("  " + l);
        out.push_back({"agent-view", lines});
        break;
    }
    case cmd::ShowTarget::Divergence: {
        if (!loaded_) {
            out.push_back({"divergence", {"divergence: the module is not loaded"}});
            break;
        }
        const std::optional<TableSnapshot> tables = backend_.tables();
        if (!tables) {
            out.push_back({"divergence", {kNoTables}});
            break;
        }
        const int port = agent_port(agent_view_, tables->nl_pid);
        // One line per difference, so the size of the list is the number in the heading and the
        // number that expect divergence compares.
        const auto d = divergence_lines(agent_view_, port, *tables, backend_.switch_dscp_table());
        std::vector<std::string> lines{"divergence from agent " + std::to_string(port) + ": " +
                                       (d.empty() ? std::string("none") : std::to_string(d.size()) + " difference(s)")};
        for (const auto &l : d)
            lines.push_back("  " + l);
        out.push_back({"divergence", lines});
        break;
    }
    default:
        break;
    }
    return out;
}

void Runner::summary()
{
    // A made-up command that only gives emit something to locate the lines by. It does not go
    // through run_one, so the summary neither replaces last_ nor adds to the failures.
    Command c;
    c.text = "summary";
    emit(c, ev::ShowLines{"summary", {"== summary at the end of the run: bindings, agent view, divergence"}});
    for (auto target : {cmd::ShowTarget::Bindings, cmd::ShowTarget::AgentView, cmd::ShowTarget::Divergence}) {
        cmd::Show s;
        s.target = target;
        for (auto &v : state_view(s))
            emit(c, std::move(v));
    }
    out_.flush();
}

void Runner::register_agent(const cmd::AgentRegister &a, Context &ctx)
{
    // Recorded before any refusal, so show agent lists each port that a scenario has named, even
    // one whose socket was never opened.
    ports_.insert(a.port);
    const plat::agent::Socket how{a.live, a.rcvbuf};
    const auto known = agents_.find(a.port);
    // Open needs both a remembered kind and an open socket in the backend. If the backend has
    // closed the socket, the remembered kind no longer binds and the port may be opened as another
    // kind.
    const bool open = known != agents_.end() && backend_.agent_is_open(a.port);
    // A repeated registration with the same kind goes on and sends again on the existing port. A
    // different live flag or receive buffer size is refused, as the open socket would not match
    // what the command asks for.
    if (open && (known->second.live != how.live || known->second.rcvbuf != how.rcvbuf)) {
        ctx.result.reason = "agent open as another kind";
        return;
    }
    if (backend_.agent_open(a.port, how) == plat::agent::Open::InUse) {
        ctx.result.reason = "port in use";
        return;
    }
    // Stored only after the open succeeded, so a refused port does not leave a kind behind that
    // later registrations would be compared with.
    if (!open)
        agents_[a.port] = how;
    // The second argument is the privileged flag, hence the negation. If the message cannot be
    // delivered the agent still stays open, and the note tells the reader so.
    if (!backend_.agent_send(a.port, !a.unprivileged))
        ctx.note("the module has no netlink socket; nothing was delivered");
}

// Only a passive agent's socket, once the module's protocol exists, can be
// held full.
void Runner::fill_agent(const cmd::AgentFull &a, Context &ctx)
{
    ports_.insert(a.port);
    // The checks run from the general to the particular, and the first that applies gives the
    // reason: with neither a module socket nor an agent, the scenario sees "no module socket".
    if (!backend_.netlink_socket()) {
        ctx.result.reason = "no module socket";
        return;
    }
    if (!backend_.agent_is_open(a.port)) {
        ctx.result.reason = "no agent";
        return;
    }
    const auto known = agents_.find(a.port);
    if (known != agents_.end() && known->second.live) {
        ctx.result.reason = "live agent";
        return;
    }
    backend_.agent_full(a.port, a.count);
}

// Calls the backend for one command and leaves the outcome in ctx. An operation without a return
// value sets neither value nor reason, which reads as "(none)" but still counts as called. A
// reason is set where the operation was refused or its target is absent, and the strict option and
// expect's reason form build on that difference.
void Runner::execute(const Command &c, Context &ctx)
{
    ev::Result &r = ctx.result;
    // For backend calls that return nothing when their target does not exist; the caller supplies
    // the words for that case.
    auto called = [&](std::optional<long> v, const char *reason) {
        if (v)
            r.value = *v;
        else
            r.reason = reason;
    };
    // For calls through the table of registered operations, where a missing value has two causes.
    // The backend is asked afterwards whether a table is registered at all, to tell an empty slot
    // from no table.
    auto slot = [&](std::optional<int> v) {
        if (v)
            r.value = *v;
        else
            r.reason = backend_.omci_registered() ? "empty slot" : "no table registered";
    };
    // No catch-all lambda is given, so a new command type fails to compile until it gets a branch
    // here. The empty branch for Expect at the end exists for that reason alone: run_one hands
    // expects to check and never brings them here.
    std::visit(Overload{
                   [&](const cmd::Load &) {
                       if (loaded_) {
                           r.reason = "already loaded";
                           return;
                       }
                       r.value = backend_.module_init();
                       loaded_ = true;
                   },
                   [&](const cmd::Unload &) {
                       if (!loaded_) {
                           r.reason = "not loaded";
                           return;
                       }
                       // Nothing is put into the result, as module_exit returns nothing; the
                       // missing reason is what shows that it ran.
                       backend_.module_exit();
                       loaded_ = false;
                   },
                   [&](const cmd::AgentRegister &a) { register_agent(a, ctx); },
                   [&](const cmd::AgentFull &a) { fill_agent(a, ctx); },
                   [&](const cmd::AgentClose &a) {
                       ports_.insert(a.port);
                       // Forgets the kind of socket, so the port may be registered again as a
                       // different one. It stays in ports_, and show agent goes on listing it.
                       agents_.erase(a.port);
                       backend_.agent_close(a.port);
                   },
                   [&](const cmd::ProcWrite &w) {
                       const std::string path = kProcDir + w.file;
                       switch (w.mode) {
                       case cmd::ProcMode::Null:
                           called(backend_.proc_write_null(path, w.null_count), "no such file");
                           break;
                       case cmd::ProcMode::BadAddr:
                           // Only the length is passed on, as the point of this mode is an address
                           // from which the data cannot be read.
                           called(backend_.proc_write_badaddr(path, w.data.size()), "no such file");
                           break;
                       case cmd::ProcMode::Text:
                           called(backend_.proc_write(path, w.data), "no such file");
                           break;
                       }
                   },
                   [&](const cmd::ProcRead &p) {
                       const auto rr = backend_.proc_read(kProcDir + p.file);
                       if (!rr) {
                           r.reason = "no such file";
                           return;
                       }
                       r.value = rr->ret;
                       r.read_text = rr->text;
                   },
                   [&](const cmd::Ioctl &i) {
                       // The argument ends where an unmapped page begins, as a real
                       // caller's buffer of that length may: a copy past it fails. Only
                       // the records command, whose size the caller cannot give, gets
                       // room behind it, to show how many records it wrote.
                       const std::size_t spare = i.value == VLM_TR142_IOCTL_GET_MCAST_RULE_INFO
                                                     ? kMcastSpareRecords * sizeof(omci_dm_ds_bc_mc_info_t)
                                                     : 0;
                       const UserBuffer user(i.arg, spare);
                       const auto v = backend_.ioctl(i.value, i.bad_address ? nullptr : &user);
                       // No value means that there was no device to call. An error returned by the
                       // ioctl itself is a value and is kept as one.
                       if (!v) {
                           r.reason = "no device";
                           return;
                       }
                       r.value = *v;
                       r.ioctl = i.value;
                       // There is no buffer to report with a bad address, so the result has the
                       // return value and the command but neither input nor output bytes.
                       if (i.bad_address)
                           return;
                       r.in = i.arg;
                       // Copied out because user is a local buffer that is gone when this branch
                       // ends, while the result lives on in last_.
                       r.out.emplace(user.data(), user.data() + i.out_size);
                       if (user.spare_touched())
                           ctx.note("the module wrote past the end of the " + std::to_string(i.out_size) +
                                    "-byte argument");
                       if (i.value == VLM_TR142_IOCTL_GET_MCAST_RULE_INFO) {
                           // The records written, up to the last one that is not all zero.
                           const std::size_t rec = sizeof(omci_dm_ds_bc_mc_info_t);
                           const std::uint8_t *all = user.data();
                           // Counts down from the room available, spare included, until a record
                           // with a nonzero byte is met. With room for 5 records and only the
                           // first and third filled, n ends at 3: the empty second one is kept so
                           // that positions stay true, and the two at the end are dropped.
                           std::size_t n = (user.size() + user.spare()) / rec;
                           while (n > 0 && all_zero(all + (n - 1) * rec, rec))
                               --n;
                           r.mcast_records.resize(n);
                           // Skipped for an empty result, where the vector's data pointer may be
                           // null and must not be given to memcpy.
                           if (n)
                               std::memcpy(r.mcast_records.data(), all, n * rec);
                       }
                   },
                   [&](const cmd::OmciSet &s) {
                       // A private copy, because the command is const and the backend takes a
                       // pointer to a writable record. The pointer is null if the scenario gave no
                       // record, which lets it exercise a call with null. The casts below rely on
                       // the bytes having the size and layout of the table's struct.
                       std::vector<std::uint8_t> rec = s.record.value_or(std::vector<std::uint8_t>{});
                       void *p = s.record ? rec.data() : nullptr;
                       switch (s.table) {
                       case cmd::Table::Veip:
                           slot(backend_.veip_set(static_cast<omci_dm_veip_info_t *>(p)));
                           break;
                       case cmd::Table::L2:
                           slot(backend_.l2_set(static_cast<omci_dm_l2_info_t *>(p)));
                           break;
                       case cmd::Table::McBc:
                           slot(backend_.mcbc_set(static_cast<omci_dm_ds_bc_mc_info_t *>(p)));
                           break;
                       }
                   },
                   [&](const cmd::OmciDel &d) {
                       switch (d.table) {
                       case cmd::Table::Veip:
                           slot(backend_.veip_del(d.connectionId));
                           break;
                       case cmd::Table::L2:
                           slot(backend_.l2_del(d.connectionId));
                           break;
                       case cmd::Table::McBc:
                           slot(backend_.mcbc_del(d.connectionId));
                           break;
                       }
                   },
                   [&](const cmd::OmciDscp2pbit &d) {
                       // Copied for the same reason as the record of an omci set: the backend
                       // wants a writable table, or null when the scenario gives none.
                       auto table = d.table;
                       slot(backend_.dscp2pbit_set(table ? &*table : nullptr));
                   },
                   [&](const cmd::MaclimitAdd &m) {
                       int group = 0;
                       const auto v = backend_.maclimit_add(m.portId, m.limiter, &group);
                       slot(v);
                       // The group number is an output of the call and means something only if the
                       // call took place; without a value the result shows no group.
                       if (v)
                           r.vlanGroupId = group;
                   },
                   [&](const cmd::MaclimitSet &m) { slot(backend_.maclimit_set(m.vlanGroupId, m.vid, m.limiter)); },
                   [&](const cmd::MaclimitDel &m) { slot(backend_.maclimit_del(m.vlanGroupId, m.vid)); },
                   [&](const cmd::OmciQos &q) { backend_.omci_set_flow_qos(q.config); },
                   [&](const cmd::SwitchCpuPort &s) { backend_.switch_cpu_port(s.port); },
                   [&](const cmd::SwitchFail &s) { backend_.switch_fail(s.op, s.result, s.count); },
                   [&](const cmd::SwitchClear &) { backend_.switch_clear(); },
                   [&](const cmd::Fail &f) { backend_.fail(f.point, f.after, f.times); },
                   [&](const cmd::FailClear &) { backend_.fail_clear(); },
                   [&](const cmd::Show &s) {
                       switch (s.target) {
                       case cmd::ShowTarget::Switch:
                           ctx.before.push_back(ev::ShowSwitch{backend_.switch_rules(), backend_.switch_dscp_table(),
                                                               backend_.switch_mac_groups()});
                           break;
                       case cmd::ShowTarget::Agent:
                           // The agent reads its socket: what it received since the last look.
                           for (int port : ports_) {
                               // Draining empties the agent's queue, so a second show agent right
                               // after this one shows only what arrived in between. It is a look
                               // with a side effect, unlike the other targets.
                               ev::ShowAgent a{port, backend_.agent_is_open(port), backend_.agent_drain(port)};
                               const auto known = agents_.find(port);
                               // A port without a remembered kind, for example after a close, is
                               // shown with the default socket settings.
                               const plat::agent::Socket how =
                                   known != agents_.end() ? known->second : plat::agent::Socket{};
                               a.live = how.live;
                               a.rcvbuf = backend_.agent_rcvbuf(port, how);
                               ctx.before.push_back(std::move(a));
                           }
                           break;
                       case cmd::ShowTarget::Omci: {
                           ev::ShowOmci o;
                           o.registered = backend_.omci_registered();
                           o.slots = backend_.omci_slots();
                           o.flows = backend_.omci_flows();
                           ctx.before.push_back(std::move(o));
                           break;
                       }
                       case cmd::ShowTarget::Bindings:
                       case cmd::ShowTarget::AgentView:
                       case cmd::ShowTarget::Divergence:
                           for (auto &v : state_view(s))
                               ctx.before.push_back(std::move(v));
                           break;
                       case cmd::ShowTarget::Platform: {
                           ev::ShowPlatform p;
                           p.netlink_socket = backend_.netlink_socket();
                           for (const char *path :
                                {"vlm_tr142", "vlm_tr142/options", "vlm_tr142/wan_info", "vlm_tr142/resend_status"}) {
                               // The mode is asked for only if the entry exists; an absent one is
                               // listed with mode 0 and marked as not there.
                               const bool there = backend_.proc_exists(path);
                               p.procs.push_back({path, there, there ? backend_.proc_mode(path) : 0u});
                           }
                           p.chardev_region = backend_.chardev_region();
                           p.chardev_class = backend_.chardev_class();
                           p.chardev_node = backend_.chardev_node();
                           p.cdev = backend_.chardev_cdev();
                           p.omci_registered = backend_.omci_registered();
                           p.live_allocations = backend_.live_allocations();
                           ctx.before.push_back(std::move(p));
                           break;
                       }
                       }
                   },
                   [&](const cmd::Expect &) {},
               },
               c.action);
}

// The ties and the divergence as `show bindings` and `show divergence` read
// them, from one copy of the module's tables taken now.
void Runner::check_state(const cmd::Expect &e, ev::Check &out)
{
    const bool binding = e.what == cmd::Expect::What::Binding;
    if (binding)
        out.expected = std::string(e.negated ? "no binding" : "binding") + " of connection " +
                       std::to_string(e.connection) + " to WAN " + std::to_string(e.wan) +
                       (e.name.empty() ? "" : " (" + e.name + ")");
    else
        out.expected = "divergence " + (e.value ? std::to_string(*e.value) + " difference(s)" : std::string("none"));
    // Every early return below leaves this at false unless it says otherwise. "No binding"
    // therefore also fails when the module is not loaded or the tables cannot be read: not knowing
    // is not the same as there being none.
    out.ok = false;
    if (!loaded_) {
        out.happened = "the module is not loaded";
        return;
    }
    const std::optional<TableSnapshot> tables = backend_.tables();
    if (!tables) {
        out.happened = kNoTables;
        return;
    }
    const int port = agent_port(agent_view_, tables->nl_pid);
    if (!binding) {
        const auto d = divergence_lines(agent_view_, port, *tables, backend_.switch_dscp_table());
        // An expectation without a number means none, that is 0 differences. The text of a failure
        // quotes the count and the first difference, which is often enough to find the cause.
        out.ok = d.size() == static_cast<std::size_t>(e.value.value_or(0));
        out.happened = d.empty() ? std::string("none") : std::to_string(d.size()) + " difference(s): " + d[0];
        return;
    }
    const Bindings b = compute_bindings(*tables, backend_.switch_rules());
    const Tie *tie = nullptr;
    // Collects the connections found on the wanted WAN for the message, so a failed expectation
    // shows what is tied there in place of the connection asked for.
    std::string held;
    for (const auto &w : b.wans)
        for (const auto &t : w.ties)
            if (w.ifIndex == e.wan) {
                held += (held.empty() ? "" : ", ") + std::to_string(t.connectionId);
                if (t.connectionId == e.connection)
                    tie = &t;
            }
    if (!tie) {
        out.happened = "WAN " + std::to_string(e.wan) +
                       (held.empty() ? std::string(" holds no connection") : " holds connection(s) " + held);
        // Without such a tie the negated form holds and the plain one fails.
        out.ok = e.negated;
        return;
    }
    const bool stale = !tie->stale.empty();
    out.happened = std::string("connection ") + std::to_string(tie->connectionId) + " on WAN " + std::to_string(e.wan) +
                   ": " + tie_kind_text(tie->kind) + (stale ? ", STALE" : "");
    // The words a scenario may use for the kind of a tie. "stale" is not among them because it is
    // a state that a tie of any kind may be in, and it is tested separately.
    static const std::vector<std::pair<std::string, TieKind>> kinds = {{"match", TieKind::Match},
                                                                       {"wildcard", TieKind::Wildcard},
                                                                       {"specific", TieKind::Specific},
                                                                       {"transparent", TieKind::Transparent}};
    // Stays true for an empty name, so an expectation that gives no kind is met by any tie between
    // the two.
    bool how = true;
    if (e.name == "stale")
        how = stale;
    else
        for (const auto &[n, k] : kinds)
            if (e.name == n)
                how = tie->kind == k;
    out.ok = !e.negated && how;
}

void Runner::check(const Command &c, const cmd::Expect &e)
{
    using What = cmd::Expect::What;
    ev::Check out;
    // Points into last_, which check does not change, so the pointer stays good for the whole
    // function. It is null before the first ordinary command.
    const ev::Result *result = nullptr;
    for (const auto &x : last_)
        if (const auto *r = std::get_if<ev::Result>(&x))
            result = r;

    // Events of one kind from the last command, each with its readable lines.
    auto matching = [&](auto pick) {
        // pick decides whether an event counts and fills in its readable lines; events it rejects
        // are dropped along with their lines. The callers below also use pick to gather near
        // misses into a list of their own.
        std::vector<std::vector<std::string>> found;
        for (const auto &x : last_) {
            std::vector<std::string> lines;
            if (pick(x, lines))
                found.push_back(std::move(lines));
        }
        return found;
    };
    // Uses the first line of every entry, so pick has to leave at least one line for each event it
    // accepts or records.
    auto summaries = [](const std::vector<std::vector<std::string>> &all, const char *none) {
        if (all.empty())
            return std::string(none);
        std::string s;
        for (const auto &l : all)
            s += (s.empty() ? "" : " | ") + l[0];
        return s;
    };
    const std::string words = [&] {
        std::string w;
        for (const auto &x : e.words)
            w += " " + x;
        return w;
    }();

    // These two judge present state and not past events, so they come before the have_last_ test
    // and work even as the first line of a scenario.
    if (e.what == What::Binding || e.what == What::Divergence) {
        check_state(e, out);
    } else if (!have_last_) {
        out.ok = false;
        out.expected = "a command before the expect";
        out.happened = "nothing ran yet";
    } else {
        switch (e.what) {
        case What::Result:
            out.expected = e.value ? "result " + std::to_string(*e.value) : "(none)";
            out.happened = result ? result_words(*result) : "nothing";
            // Both sides are optional values: two empty ones are equal, so an expect result
            // without a number holds for an operation that ran and returned nothing. A refused
            // operation has no value either, which is why the reason must be empty as well.
            out.ok = result && result->reason.empty() && result->value == e.value;
            break;
        case What::Reason:
            out.expected = e.name.empty() ? "the operation not to be called" : "(" + e.name + ")";
            out.happened = result ? result_words(*result) : "nothing";
            // With no name given, any reason will do; with one, the text has to be equal and not
            // merely contained.
            out.ok = result && !result->reason.empty() && (e.name.empty() || result->reason == e.name);
            break;
        case What::Called:
            out.expected = "the operation to be called";
            out.happened = result ? result_words(*result) : "nothing";
            out.ok = result && result->reason.empty();
            break;
        case What::Read:
            out.expected = "read " + quoted(e.name);
            out.happened = result && result->read_text ? "read " + quoted(*result->read_text) : "no proc read";
            // An absent read_text never equals a string, so expecting an empty text still fails if
            // the command read no proc file.
            out.ok = result && result->read_text == e.name;
            break;
        case What::Log: {
            const auto logs = matching([&](const ev::Event &x, std::vector<std::string> &lines) {
                const auto *l = std::get_if<ev::Log>(&x);
                if (!l)
                    return false;
                lines.push_back(quoted(l->text));
                return l->text.find(e.name) != std::string::npos;
            });
            out.expected = std::string(e.negated ? "no log containing " : "a log containing ") + quoted(e.name);
            out.happened = logs.empty() ? "no such log" : "log " + logs[0][0];
            // Holds if finding nothing is what was asked for, or finding something is. The netlink
            // and call checks below use the same comparison.
            out.ok = logs.empty() == e.negated;
            break;
        }
        case What::Netlink: {
            // Every message that passes the port test is kept here, whether or not it meets the
            // rest. A failed plain expectation then shows what was sent instead, while a negated
            // one shows the hits that should not be there.
            std::vector<std::vector<std::string>> all;
            const auto hits = matching([&](const ev::Event &x, std::vector<std::string> &lines) {
                const auto *n = std::get_if<ev::Netlink>(&x);
                if (!n || (e.port && n->port != *e.port))
                    return false;
                lines = datagram_lines(n->bytes);
                // The port and the send result are put in front of the first line, so they can be
                // matched as words and also appear in the failure text.
                lines[0] = "to " + std::to_string(n->port) + " = " + std::to_string(n->result) + ": " + lines[0];
                all.push_back(lines);
                if (!e.name.empty() && message_kind_name(n->bytes) != e.name)
                    return false;
                std::vector<FieldRecord> records;
                const MessageRecord *kind = nullptr;
                // The payload record can be addressed as "msg.MEMBER.field", "MEMBER.field" or the
                // bare field. A datagram for which no record is found offers its header fields
                // only.
                if (const std::uint8_t *rec = datagram_record(n->bytes, &kind))
                    records.push_back(
                        {kind->type, rec, {std::string("msg.") + kind->member + ".", std::string(kind->member) + "."}});
                // A datagram shorter than a netlink header has no header fields to read; the size
                // test keeps the field access inside its bytes.
                if (n->bytes.size() >= sizeof(nlmsghdr))
                    records.push_back({&kNlmsghdrType, n->bytes.data(), {"nlmsghdr."}});
                return terms_hold(e.terms, lines, records, nullptr);
            });
            out.expected = std::string(e.negated ? "no " : "") + "netlink" +
                           (e.port ? " to " + std::to_string(*e.port) : "") + (e.name.empty() ? "" : " " + e.name) +
                           words;
            out.happened = summaries(e.negated ? hits : all, "no netlink message");
            out.ok = hits.empty() == e.negated;
            break;
        }
        case What::Binding:
        case What::Divergence:
            break;
        case What::Switch:
        case What::Omci: {
            const bool to_switch = e.what == What::Switch;
            std::vector<std::vector<std::string>> all;
            const auto hits = matching([&](const ev::Event &x, std::vector<std::string> &lines) {
                const auto *call = std::get_if<ev::Call>(&x);
                if (!call || call->to_switch != to_switch)
                    return false;
                // The operation with its arguments as NAME=VALUE, then its records.
                std::string head = call->op;
                // Written without blanks, so that every argument is one word for words_of and a
                // term such as NAME=VALUE can match it as text.
                for (const auto &a : call->scalars)
                    head += " " + a.name + "=" + std::to_string(a.value);
                lines = {head + " = " + std::to_string(call->result)};
                for (const auto &r : call->records)
                    for (const auto &l : event_record_lines(r.name, r.bytes))
                        lines.push_back(l);
                all.push_back(lines);
                const std::string prefix = to_switch ? "vx_" : "omci_dmm_";
                // The operation may be named in full or without its family prefix: "vx_NAME" and
                // "NAME" select the same switch call. An empty name selects every call on that
                // side.
                if (!e.name.empty() && call->op != e.name && call->op != prefix + e.name)
                    return false;
                std::vector<FieldRecord> records;
                for (const auto &r : call->records)
                    if (const TypeDesc *type = event_record_type(r.name, r.bytes.size()))
                        for (std::size_t i = 0; i < r.bytes.size() / type->size; ++i) {
                            // A single record is addressed as "NAME.field" and an array element as
                            // "NAME[1].field". "configs" carries an index even with one element,
                            // so its paths do not change form with the number of entries. A bare
                            // field found in two elements is ambiguous to field_term.
                            const std::string index =
                                r.bytes.size() > type->size || r.name == "configs" ? "[" + std::to_string(i) + "]" : "";
                            records.push_back({type, r.bytes.data() + i * type->size, {r.name + index + "."}});
                        }
                return terms_hold(e.terms, lines, records, &call->scalars);
            });
            out.expected = std::string(e.negated ? "no " : "") + (to_switch ? "switch" : "omci") +
                           (e.name.empty() ? "" : " " + e.name) + words;
            out.happened = summaries(e.negated ? hits : all, to_switch ? "no switch call" : "no omci call");
            out.ok = hits.empty() == e.negated;
            break;
        }
        }
    }
    // The one place where a failed expectation is counted, for all kinds including the two that
    // check_state fills in. The run goes on afterwards, and the check is printed whether it held
    // or not.
    if (!out.ok) {
        ++failures_;
        failure_list_.push_back({c.file, c.line, false, out.expected, out.happened});
        if (diagnostics_)
            *diagnostics_ << c.file << ":" << c.line << ": expectation failed: expected " << out.expected
                          << "; happened: " << out.happened << '\n';
    }
    emit(c, out);
}

} // namespace tr142sim
