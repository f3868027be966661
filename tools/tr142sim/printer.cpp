/*
 * Turns one located event of a run into output, either indented text lines or a single JSON
 * object. text_lines and json_line both visit the event variant with a lambda for each event type
 * and no catch-all, so a new type has to be handled in both. The helpers ahead of them word the
 * parts that calls and results need in text form. The two Printer classes add only the writing to
 * a stream, and the factories at the end are how other code gets them.
 */
#include "printer.h"

#include <cstdio>
#include <cstring>

#include "decode.h"
#include "json.h"
#include "reflect.h"
#include "vlm_tr142.h"

namespace tr142sim {

namespace {

// Inherits the call operators of all the lambdas it is built from, so std::visit picks the one
// whose parameter fits the event.
template <typename... F>
struct Overload : F... {
    using F::operator()...;
};
// This guide lets Overload{...} work out the lambda types, which cannot be written down by name.
template <typename... F>
Overload(F...) -> Overload<F...>;

// Copies instead of casting, because a byte buffer need not be aligned for T. Too few bytes give a
// zeroed value, not a partly filled one, and extra bytes are ignored. T has to be trivially
// copyable.
template <typename T>
T read_record(const std::vector<std::uint8_t> &bytes)
{
    T value{};
    if (bytes.size() >= sizeof value)
        std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// For scalars a=1 and b=2 and a result of 0, a switch call reads "switch op(a=1, b=2) = 0".
// Records are left to the caller, which prints them below this line.
std::string call_head(const ev::Call &c)
{
    std::string args;
    for (const auto &s : c.scalars)
        args += (args.empty() ? "" : ", ") + s.name + "=" + std::to_string(s.value);
    return std::string(c.to_switch ? "switch " : "omci ") + c.op + "(" + args + ") = " + std::to_string(c.result);
}

// The text after "= RESULT" that an ioctl's argument earns.
std::string ioctl_suffix(const ev::Result &r)
{
    // A result that is not from an ioctl, or has no argument bytes to show, earns nothing.
    if (!r.ioctl || !r.out)
        return {};
    const unsigned cmd = *r.ioctl;
    const auto &out = *r.out;
    // The count is read from the first four bytes, so a larger argument is fine; a shorter one
    // falls through to the plain comparison at the end.
    if (cmd == VLM_TR142_IOCTL_GET_MCAST_RULE_NUM && out.size() >= sizeof(std::uint32_t))
        return "count=" + std::to_string(read_record<std::uint32_t>(out));
    // The size must match exactly here, since the whole structure is read. An argument of another
    // size falls through and is shown as bytes if it changed.
    if (cmd == VLM_TR142_IOCTL_GET_WANIF_FLOWQ && out.size() == sizeof(wanif_flowq)) {
        const auto q = read_record<wanif_flowq>(out);
        std::string s = "wanIfidx=" + std::to_string(q.wanIfidx) + " usflow=[";
        for (std::size_t i = 0; i < VLM_TR142_FLOW_NUM_MAX; ++i)
            s += (i ? "," : "") + std::to_string(q.usflow[i]);
        return s + "]";
    }
    // Tested ahead of the comparison below, which would otherwise dump the whole buffer in hex.
    // The records themselves follow on lines of their own in text_lines.
    if (cmd == VLM_TR142_IOCTL_GET_MCAST_RULE_INFO)
        return std::to_string(r.mcast_records.size()) + " record(s) written";
    // For the remaining cases the bytes are worth showing only when the call altered them.
    if (out != r.in)
        return "argument changed: " + hex(out);
    return {};
}

std::string result_text(const ev::Result &r)
{
    std::string s = "= ";
    // A result without a value shows its reason instead: "= (no device)", or "= (none)" when no
    // reason was given.
    if (r.value)
        s += std::to_string(*r.value);
    else
        s += "(" + (r.reason.empty() ? std::string("none") : r.reason) + ")";
    if (r.read_text)
        s += " read \"" + escaped(*r.read_text) + "\"";
    std::string suffix = ioctl_suffix(r);
    // A vlanGroupId replaces whatever the ioctl argument earned, so a line never carries both.
    if (r.vlanGroupId)
        suffix = "vlanGroupId=" + std::to_string(*r.vlanGroupId);
    if (!suffix.empty())
        s += " " + suffix;
    return s;
}

std::string proc_mode_text(unsigned mode)
{
    // Modes are shown in octal with at least four digits: 420 becomes "0644". A 32-bit value needs
    // at most 11 octal digits, so 16 bytes are enough.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04o", mode);
    return buf;
}

std::string yes(bool b)
{
    return b ? "yes" : "no";
}

} // namespace

// Returns the lines without line ends. Commands, results, errors and checks start at the left
// edge, and what happened in between is indented by two or more spaces, so the depth shows what
// belongs to what. The result may be empty, as for a ShowLines event without lines.
std::vector<std::string> text_lines(const ev::Located &located, bool show_file)
{
    std::vector<std::string> out;
    std::visit(Overload{
                   [&](const ev::CommandEcho &c) {
                       out.push_back("> " + (show_file ? located.file + ":" : "") + std::to_string(located.line) +
                                     ": " + c.text);
                   },
                   [&](const ev::Log &l) {
                       // log_text reports through `nl` whether the message ended its line. The
                       // label says so when it did not, because the printed text alone would not
                       // show it.
                       bool nl = false;
                       const std::string t = log_text(l.text, &nl);
                       // An empty message gets no space after the colon, so the line has no
                       // trailing blank.
                       out.push_back(std::string(nl ? "  log:" : "  log (no line end):") + (t.empty() ? "" : " ") + t);
                   },
                   [&](const ev::Netlink &n) {
                       const auto lines = datagram_lines(n.bytes);
                       out.push_back("  netlink to " + std::to_string(n.port) + " = " + std::to_string(n.result) +
                                     ": " + lines[0]);
                       // Starts at 1 because the summary, lines[0], already stands on the heading
                       // line.
                       for (std::size_t i = 1; i < lines.size(); ++i)
                           out.push_back("    " + lines[i]);
                   },
                   [&](const ev::Call &c) {
                       out.push_back("  " + call_head(c));
                       for (const auto &r : c.records)
                           for (const auto &l : event_record_lines(r.name, r.bytes))
                               out.push_back("    " + l);
                   },
                   [&](const ev::Note &n) { out.push_back("  note: " + n.text); },
                   [&](const ev::ShowSwitch &s) {
                       out.push_back("  switch: " + std::to_string(s.rules.size()) + " rule(s)");
                       for (const auto &r : s.rules) {
                           // The first line of each rule is indented by four spaces and the others
                           // by six, which keeps neighbouring rules apart. Datagrams under an
                           // agent are laid out the same way.
                           const auto lines = cls_rule_lines(r);
                           for (std::size_t i = 0; i < lines.size(); ++i)
                               out.push_back((i ? "      " : "    ") + lines[i]);
                       }
                       // The table is optional; without one the text says nothing, while the JSON
                       // form writes a null.
                       if (s.dscp)
                           out.push_back("  dscp table " + dscp_text(s.dscp->dscp, sizeof s.dscp->dscp));
                       for (const auto &g : s.groups) {
                           std::string l = "  mac limit group " + std::to_string(g.id) +
                                           " portId=" + std::to_string(g.portId) +
                                           " limiter=" + std::to_string(g.limiter) + " vids=[";
                           // Each entry is the vid and its limiter, so (10, 4) and (20, 8) print
                           // as vids=[10:4,20:8].
                           for (std::size_t i = 0; i < g.vids.size(); ++i)
                               l += (i ? "," : "") + std::to_string(g.vids[i].first) + ":" +
                                    std::to_string(g.vids[i].second);
                           out.push_back(l + "]");
                       }
                   },
                   [&](const ev::ShowAgent &a) {
                       out.push_back("  agent " + std::to_string(a.port) + ": " + std::to_string(a.datagrams.size()) +
                                     " message(s)" + (a.open ? "" : " (closed)"));
                       for (const auto &d : a.datagrams) {
                           const auto lines = datagram_lines(d);
                           for (std::size_t i = 0; i < lines.size(); ++i)
                               out.push_back((i ? "      " : "    ") + lines[i]);
                       }
                   },
                   [&](const ev::ShowOmci &o) {
                       if (!o.registered) {
                           out.push_back("  callback table: not registered");
                       } else {
                           // Filled slots are only counted, but empty ones are named, since those
                           // are what a reader has to find.
                           std::vector<std::string> empty;
                           int count = 0;
                           for (const auto &[name, filled] : o.slots) {
                               if (filled)
                                   ++count;
                               else
                                   empty.push_back(name);
                           }
                           out.push_back("  callback table: registered, " + std::to_string(count) + " slot(s) filled" +
                                         (empty.empty() ? "" : ", empty: " + joined(empty)));
                       }
                       out.push_back("  flows: " + std::to_string(o.flows.size()));
                       for (const auto &f : o.flows) {
                           std::string s = "    flow " + flow_config_text(f.qos);
                           // An empty list means the flow is not expanded, and the field is then
                           // left out; the JSON form writes an empty array instead.
                           if (!f.expanded.empty()) {
                               s += " expanded=[";
                               for (std::size_t i = 0; i < f.expanded.size(); ++i)
                                   s += (i ? "," : "") + std::to_string(f.expanded[i]);
                               s += "]";
                           }
                           out.push_back(s);
                       }
                   },
                   [&](const ev::ShowPlatform &p) {
                       out.push_back("  netlink socket: " + yes(p.netlink_socket));
                       // The mode is read only for an entry that exists; otherwise "absent" takes
                       // its place.
                       for (const auto &pr : p.procs)
                           out.push_back("  proc " + pr.path + ": " +
                                         (pr.exists ? "mode " + proc_mode_text(pr.mode) : std::string("absent")));
                       out.push_back("  chardev region: " + yes(p.chardev_region) + ", class: " + yes(p.chardev_class) +
                                     ", node: " + yes(p.chardev_node) + ", cdev: " + yes(p.cdev));
                       out.push_back(std::string("  omci callback table: ") +
                                     (p.omci_registered ? "registered" : "not registered"));
                       out.push_back("  live allocations: " + std::to_string(p.live_allocations));
                   },
                   [&](const ev::ShowLines &s) {
                       // The summary's heading stands out at the left edge.
                       for (const auto &l : s.lines)
                           out.push_back((s.what == "summary" ? "" : "  ") + l);
                   },
                   [&](const ev::Annotation &a) { out.push_back("    # " + a.text); },
                   [&](const ev::Result &r) {
                       out.push_back(result_text(r));
                       // Relies on the event alone, not on the ioctl number: a result without
                       // records simply adds no lines.
                       for (std::size_t i = 0; i < r.mcast_records.size(); ++i)
                           out.push_back("  record[" + std::to_string(i) + "] " + mcbc_info_text(r.mcast_records[i]));
                   },
                   [&](const ev::Error &e) { out.push_back("! error: " + e.message); },
                   [&](const ev::Check &c) {
                       // `strict` is tested first, so such a check prints what happened whatever
                       // `ok` says, and without an expectation, which the other failures do show.
                       if (c.strict)
                           out.push_back("! strict: " + c.happened);
                       else if (c.ok)
                           out.push_back("= ok");
                       else
                           out.push_back("= FAILED: expected " + c.expected + "; happened: " + c.happened);
                   },
               },
               located.event);
    return out;
}

// Gives one object without a line end. Where the text form leaves out or shortens things, this one
// keeps raw bytes next to the decoded form, so a program can read either.
std::string json_line(const ev::Located &located)
{
    JsonObject j;
    // Each lambda calls this first, so all objects open with the same three keys. The file is
    // always named here, whatever show_file says for text.
    auto head = [&](const char *event) { j.str("event", event).str("file", located.file).num("line", located.line); };
    std::visit(Overload{
                   [&](const ev::CommandEcho &c) {
                       head("command");
                       j.str("text", c.text);
                   },
                   [&](const ev::Log &l) {
                       head("log");
                       // The message goes in as it was logged, line end included, so no separate
                       // flag for a missing line end is needed.
                       j.str("text", l.text);
                   },
                   [&](const ev::Netlink &n) {
                       head("netlink");
                       j.num("port", n.port).num("result", n.result).str("bytes", hex(n.bytes));
                       j.raw("decoded", datagram_json(n.bytes));
                   },
                   [&](const ev::Call &c) {
                       // Calls have no event name of their own; the side that was called serves as
                       // one, and "op" tells which call it was.
                       head(c.to_switch ? "switch" : "omci");
                       j.str("op", c.op).num("result", c.result);
                       // Arguments become members keyed by name, not a list, so a reader can pick
                       // one without knowing the order.
                       JsonObject args;
                       for (const auto &s : c.scalars)
                           args.num(s.name, s.value);
                       j.raw("args", args.text());
                       JsonObject records;
                       // Record names are the keys here too. The bytes show the state after the
                       // call, and "decoded" is worked out from those same bytes.
                       for (const auto &r : c.records)
                           records.raw(r.name, JsonObject()
                                                   .str("bytes", hex(r.bytes))
                                                   .raw("decoded", event_record_json(r.name, r.bytes))
                                                   .text());
                       j.raw("records", records.text());
                   },
                   [&](const ev::Note &n) {
                       head("note");
                       j.str("text", n.text);
                   },
                   [&](const ev::ShowSwitch &s) {
                       head("show");
                       j.str("what", "switch");
                       std::vector<std::string> rules;
                       for (const auto &r : s.rules)
                           rules.push_back(JsonObject()
                                               .str("bytes", hex(&r, sizeof r))
                                               .raw("decoded", record_json(kClsRuleType, &r))
                                               .text());
                       j.raw("rules", json_array(rules));
                       // The key is written either way, so a reader can tell "no table" from a
                       // table of zeros.
                       if (s.dscp)
                           j.raw("dscp", JsonObject()
                                             .str("bytes", hex(s.dscp->dscp, sizeof s.dscp->dscp))
                                             .raw("decoded", record_json(kSwitchDscpType, &*s.dscp))
                                             .text());
                       else
                           j.null("dscp");
                       std::vector<std::string> groups;
                       for (const auto &g : s.groups) {
                           std::vector<std::string> vids;
                           for (const auto &[vid, limiter] : g.vids)
                               vids.push_back(JsonObject().num("vid", vid).num("limiter", limiter).text());
                           groups.push_back(JsonObject()
                                                .num("id", g.id)
                                                .num("portId", g.portId)
                                                .num("limiter", g.limiter)
                                                .raw("vids", json_array(vids))
                                                .text());
                       }
                       j.raw("mac_groups", json_array(groups));
                   },
                   [&](const ev::ShowAgent &a) {
                       head("show");
                       j.str("what", "agent").num("port", a.port).raw("open", a.open ? "true" : "false");
                       // How the socket was opened has a meaning only while it is open, so both
                       // keys are missing for a closed agent. Its datagrams are still listed.
                       if (a.open)
                           j.str("kind", a.live ? "live" : "passive").num("rcvbuf", a.rcvbuf);
                       std::vector<std::string> ds;
                       for (const auto &d : a.datagrams)
                           ds.push_back(JsonObject().str("bytes", hex(d)).raw("decoded", datagram_json(d)).text());
                       j.raw("datagrams", json_array(ds));
                   },
                   [&](const ev::ShowOmci &o) {
                       head("show");
                       j.str("what", "omci").raw("registered", o.registered ? "true" : "false");
                       JsonObject slots;
                       for (const auto &[name, filled] : o.slots)
                           slots.raw(name, filled ? "true" : "false");
                       j.raw("slots", slots.text());
                       std::vector<std::string> flows;
                       for (const auto &f : o.flows) {
                           std::vector<std::string> ids;
                           // json_array takes elements that are already JSON. A plain number is
                           // valid as it stands, so the ids need no quoting.
                           for (auto id : f.expanded)
                               ids.push_back(std::to_string(id));
                           flows.push_back(JsonObject()
                                               .num("flowId", f.qos.flowId)
                                               .raw("qos", record_json(kFlowConfigType, &f.qos))
                                               .raw("expanded", json_array(ids))
                                               .text());
                       }
                       j.raw("flows", json_array(flows));
                   },
                   [&](const ev::ShowPlatform &p) {
                       head("show");
                       j.str("what", "platform").raw("netlink_socket", p.netlink_socket ? "true" : "false");
                       std::vector<std::string> procs;
                       for (const auto &pr : p.procs) {
                           JsonObject e;
                           e.str("path", pr.path);
                           // The mode is a plain decimal number here, so the text form's 0644
                           // appears as 420. An absent entry has a null mode, which keeps it apart
                           // from a mode of 0.
                           if (pr.exists)
                               e.num("mode", pr.mode);
                           else
                               e.null("mode");
                           procs.push_back(e.text());
                       }
                       j.raw("proc", json_array(procs))
                           .raw("chardev_region", p.chardev_region ? "true" : "false")
                           .raw("chardev_class", p.chardev_class ? "true" : "false")
                           .raw("chardev_node", p.chardev_node ? "true" : "false")
                           .raw("cdev", p.cdev ? "true" : "false")
                           .raw("omci_registered", p.omci_registered ? "true" : "false")
                           .num("live_allocations", static_cast<std::int64_t>(p.live_allocations));
                   },
                   [&](const ev::ShowLines &s) {
                       head("show");
                       std::vector<std::string> lines;
                       // Unlike numbers, free text has to be quoted and escaped before it goes
                       // into the array.
                       for (const auto &l : s.lines)
                           lines.push_back(json_string(l));
                       j.str("what", s.what).raw("lines", json_array(lines));
                   },
                   [&](const ev::Annotation &a) {
                       head("annotation");
                       j.str("text", a.text);
                   },
                   [&](const ev::Result &r) {
                       head("result");
                       j.opt("value", r.value);
                       // The reason appears under "error", and only when there is one; "value" is
                       // handed on even when it is unset.
                       if (!r.reason.empty())
                           j.str("error", r.reason);
                       if (r.vlanGroupId)
                           j.num("vlanGroupId", *r.vlanGroupId);
                       // An event that carries `out` must carry `ioctl` as well, because the
                       // number is read here without a test of its own.
                       if (r.out) {
                           j.str("out", hex(*r.out));
                           const unsigned cmd = *r.ioctl;
                           // The sizes are checked before decoding because record_json gets a bare
                           // pointer and cannot tell how many bytes stand behind it. An argument
                           // of an unexpected size still appears as hex in "out".
                           if ((cmd == VLM_TR142_IOCTL_GET_QOS_QUEUES || cmd == VLM_TR142_IOCTL_SET_QOS_QUEUES) &&
                               r.out->size() == sizeof(vlm_tr142_qos_queues_t))
                               j.raw("out_decoded", record_json(kQosQueuesType, r.out->data()));
                           else if (cmd == VLM_TR142_IOCTL_GET_WANIF_FLOWQ && r.out->size() == sizeof(wanif_flowq))
                               j.raw("out_decoded", record_json(kWanifFlowqType, r.out->data()));
                           else if (cmd == VLM_TR142_IOCTL_GET_MCAST_RULE_NUM && r.out->size() >= sizeof(std::uint32_t))
                               j.num("count", read_record<std::uint32_t>(*r.out));
                           // Not part of the chain above: the records come from the event's own
                           // list, not from the argument bytes, so no size check applies. The
                           // array is written even when it is empty.
                           if (cmd == VLM_TR142_IOCTL_GET_MCAST_RULE_INFO) {
                               std::vector<std::string> recs;
                               for (const auto &m : r.mcast_records)
                                   recs.push_back(record_json(kMcBcInfoType, &m));
                               j.raw("records", json_array(recs));
                           }
                       }
                       if (r.read_text)
                           j.str("text", *r.read_text);
                   },
                   [&](const ev::Error &e) {
                       head("error");
                       j.str("message", e.message);
                   },
                   [&](const ev::Check &c) {
                       head("check");
                       // Both flags are written because `ok` alone would not tell a strict check
                       // from one that the scenario asked for.
                       j.raw("ok", c.ok ? "true" : "false").raw("strict", c.strict ? "true" : "false");
                       j.str("expected", c.expected).str("happened", c.happened);
                   },
               },
               located.event);
    return j.text();
}

namespace {

// Keeps a reference to the stream, which therefore has to outlive the printer; the same holds for
// JsonPrinter.
class TextPrinter final : public Printer {
public:
    TextPrinter(std::ostream &out, bool show_file) : out_(out), show_file_(show_file) {}
    void print(const ev::Located &e) override
    {
        // One event can give several lines, and each gets its line end here.
        for (const auto &l : text_lines(e, show_file_))
            out_ << l << '\n';
    }

private:
    std::ostream &out_;
    bool show_file_;
};

// Writes one object to a line, so the output can be read line by line without waiting for the end
// of the run.
class JsonPrinter final : public Printer {
public:
    explicit JsonPrinter(std::ostream &out) : out_(out) {}
    void print(const ev::Located &e) override { out_ << json_line(e) << '\n'; }

private:
    std::ostream &out_;
};

} // namespace

// The classes stay private to this file, and callers own what they get through the Printer
// interface. `show_file` is fixed for the printer's lifetime, so it must be known before the first
// event.
std::unique_ptr<Printer> text_printer(std::ostream &out, bool show_file)
{
    return std::make_unique<TextPrinter>(out, show_file);
}

// Takes no show_file, since json_line names the file in every object.
std::unique_ptr<Printer> json_printer(std::ostream &out)
{
    return std::make_unique<JsonPrinter>(out);
}

} // namespace tr142sim
