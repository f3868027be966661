#include "scenario.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "harness.h"
#include "reflect.h"
#include "vlm_tr142.h"

namespace tr142sim {

namespace {

// A problem on the current line; the caller adds file and line.
struct LineError {
    std::string message;
};

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::vector<Word> split_words(const std::string &line, std::string *content)
{
    std::vector<Word> words;
    std::size_t i = 0;
    std::size_t content_end = 0;
    const std::size_t n = line.size();
    bool comment = false;
    while (i < n && !comment) {
        while (i < n && is_blank(line[i]))
            ++i;
        if (i >= n || line[i] == '#')
            break;
        Word w;
        while (i < n && !is_blank(line[i])) {
            const char c = line[i];
            if (c == '#') {
                comment = true;
                break;
            }
            if (c != '"') {
                w.text += c;
                ++i;
                continue;
            }
            w.quoted = true;
            ++i;
            bool closed = false;
            while (i < n) {
                const char q = line[i++];
                if (q == '"') {
                    closed = true;
                    break;
                }
                if (q != '\\') {
                    w.text += q;
                    continue;
                }
                if (i >= n)
                    break;
                const char e = line[i++];
                switch (e) {
                case 'n':
                    w.text += '\n';
                    break;
                case 't':
                    w.text += '\t';
                    break;
                case 'r':
                    w.text += '\r';
                    break;
                case '\\':
                    w.text += '\\';
                    break;
                case '"':
                    w.text += '"';
                    break;
                case '0':
                    w.text += '\0';
                    break;
                case 'x': {
                    const int h = i < n ? hex_digit(line[i]) : -1;
                    const int l = i + 1 < n ? hex_digit(line[i + 1]) : -1;
                    if (h < 0 || l < 0)
                        throw ParseError{"", 0, "bad escape '\\x': two hexadecimal digits expected"};
                    w.text += static_cast<char>(h * 16 + l);
                    i += 2;
                    break;
                }
                default:
                    throw ParseError{"", 0, std::string("unknown escape '\\") + e + "' in quoted string"};
                }
            }
            if (!closed)
                throw ParseError{"", 0, "unterminated quoted string"};
        }
        content_end = i;
        words.push_back(std::move(w));
    }
    if (content) {
        std::size_t start = 0;
        while (start < content_end && is_blank(line[start]))
            ++start;
        *content = line.substr(start, content_end - start);
    }
    return words;
}

const std::vector<IoctlName> &ioctl_names()
{
    static const std::vector<IoctlName> names = {
        {"GET_QOS_QUEUES", VLM_TR142_IOCTL_GET_QOS_QUEUES},
        {"SET_QOS_QUEUES", VLM_TR142_IOCTL_SET_QOS_QUEUES},
        {"SET_HTTP_SPEEDUP", VLM_TR142_IOCTL_SET_HTTP_SPEEDUP},
        {"SET_PPPOE_EMU_HELPER", VLM_TR142_IOCTL_SET_PPPOE_EMU_HELPER},
        {"DEL_PPPOE_EMU_HELPER", VLM_TR142_IOCTL_DEL_PPPOE_EMU_HELPER},
        {"SET_DSIABLE_HWNAT_PATCH", VLM_TR142_IOCTL_SET_DSIABLE_HWNAT_PATCH},
        {"SET_RESERVED", VLM_TR142_IOCTL_SET_RESERVED},
        {"SET_DOT1P_VALUE_BYCF", VLM_TR142_IOCTL_SET_DOT1P_VALUE_BYCF},
        {"GET_MCAST_RULE_NUM", VLM_TR142_IOCTL_GET_MCAST_RULE_NUM},
        {"GET_MCAST_RULE_INFO", VLM_TR142_IOCTL_GET_MCAST_RULE_INFO},
        {"GET_WANIF_FLOWQ", VLM_TR142_IOCTL_GET_WANIF_FLOWQ},
    };
    return names;
}

const char *ioctl_name_of(unsigned int value)
{
    for (const auto &n : ioctl_names())
        if (n.value == value)
            return n.name;
    return nullptr;
}

namespace {

class LineParser {
public:
    explicit LineParser(std::vector<Word> words) : words_(std::move(words)) {}

    bool done() const { return pos_ >= words_.size(); }
    std::size_t left() const { return words_.size() - pos_; }
    const Word &peek() const { return words_[pos_]; }
    const Word &next(const char *what)
    {
        if (done())
            throw LineError{std::string("missing ") + what};
        return words_[pos_++];
    }
    bool accept(const char *keyword)
    {
        if (!done() && !words_[pos_].quoted && words_[pos_].text == keyword) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::int64_t number(const char *what)
    {
        const Word &w = next(what);
        auto n = parse_number(w.text);
        if (!n)
            throw LineError{"bad number '" + w.text + "' for " + what};
        return *n;
    }
    std::int64_t number_in(const char *what, std::int64_t lo, std::int64_t hi)
    {
        const std::int64_t v = number(what);
        if (v < lo || v > hi)
            throw LineError{std::string(what) + " " + std::to_string(v) + " out of range (" + std::to_string(lo) +
                            " to " + std::to_string(hi) + ")"};
        return v;
    }
    std::vector<std::string> rest()
    {
        std::vector<std::string> out;
        while (!done())
            out.push_back(words_[pos_++].text);
        return out;
    }
    void end()
    {
        if (!done())
            throw LineError{"unexpected '" + words_[pos_].text + "'"};
    }

private:
    std::vector<Word> words_;
    std::size_t pos_ = 0;
};

constexpr std::int64_t kIntMin = -2147483648LL;
constexpr std::int64_t kIntMax = 2147483647LL;
constexpr std::int64_t kUintMax = 4294967295LL;

template <typename T>
std::vector<std::uint8_t> record_from(const TypeDesc &type, const std::vector<std::string> &assignments)
{
    static_assert(std::is_trivially_copyable_v<T>);
    std::vector<std::uint8_t> bytes(sizeof(T), 0);
    try {
        set_fields(type, bytes.data(), assignments);
    } catch (const FieldError &e) {
        throw LineError{e.message};
    }
    return bytes;
}

void parse_agent(LineParser &p, Command &c)
{
    const Word &sub = p.next("agent command (register, full, close)");
    auto port = [&]() -> std::int64_t {
        if (p.done() || p.peek().text == "unprivileged")
            return host::agent::kDefaultPort;
        return p.number_in("port", kIntMin, kIntMax);
    };
    if (sub.text == "register") {
        c.kind = Kind::AgentRegister;
        c.nums.push_back(port());
        c.unprivileged = p.accept("unprivileged");
    } else if (sub.text == "full") {
        c.kind = Kind::AgentFull;
        c.nums.push_back(p.number_in("attempt count", 0, kUintMax));
        c.nums.push_back(port());
    } else if (sub.text == "close") {
        c.kind = Kind::AgentClose;
        c.nums.push_back(port());
    } else {
        throw LineError{"unknown agent command '" + sub.text + "' (register, full, close)"};
    }
    p.end();
}

void parse_proc_file(LineParser &p, Command &c)
{
    const Word &f = p.next("proc file name");
    static const char *const files[] = {"options", "wan_info", "resend_status"};
    if (std::none_of(std::begin(files), std::end(files), [&](const char *n) { return f.text == n; }))
        throw LineError{"unknown proc file '" + f.text + "' (options, wan_info, resend_status)"};
    c.name = f.text;
}

void parse_proc(LineParser &p, Command &c)
{
    const Word &sub = p.next("proc command (write, read)");
    if (sub.text == "read") {
        c.kind = Kind::ProcRead;
        parse_proc_file(p, c);
    } else if (sub.text == "write") {
        c.kind = Kind::ProcWrite;
        parse_proc_file(p, c);
        if (p.accept("null")) {
            c.proc_mode = ProcMode::Null;
            c.nums.push_back(p.done() ? 1 : p.number_in("count", 0, 1 << 20));
        } else if (p.accept("badaddr")) {
            c.proc_mode = ProcMode::BadAddr;
            c.data = p.next("TEXT").text;
        } else {
            c.data = p.next("TEXT").text;
        }
        if (!p.done())
            throw LineError{"unexpected '" + p.peek().text + "': proc write takes one TEXT word; quote it"};
    } else {
        throw LineError{"unknown proc command '" + sub.text + "' (write, read)"};
    }
    p.end();
}

void parse_ioctl(LineParser &p, Command &c)
{
    c.kind = Kind::Ioctl;
    const Word &w = p.next("ioctl command");
    if (auto n = parse_number(w.text)) {
        if (*n < 0 || *n > kUintMax)
            throw LineError{"ioctl command " + w.text + " out of range"};
        c.ioctl_cmd = static_cast<unsigned int>(*n);
    } else {
        bool found = false;
        for (const auto &in : ioctl_names())
            if (w.text == in.name) {
                c.ioctl_cmd = in.value;
                found = true;
            }
        if (!found)
            throw LineError{"unknown ioctl command '" + w.text + "'"};
    }
    c.name = w.text;

    // The argument: raw bytes, an unreadable address, or the command's record.
    std::vector<std::string> args;
    while (!p.done()) {
        const Word &a = p.next("argument");
        if (!a.quoted && a.text == "badaddr") {
            c.ioctl_arg = IoctlArg::BadAddr;
        } else if (a.text.rfind("hex=", 0) == 0) {
            const std::string h = a.text.substr(4);
            if (h.size() % 2)
                throw LineError{"hex= needs an even number of hexadecimal digits"};
            c.record.clear();
            for (std::size_t i = 0; i < h.size(); i += 2) {
                const int hi = hex_digit(h[i]);
                const int lo = hex_digit(h[i + 1]);
                if (hi < 0 || lo < 0)
                    throw LineError{"bad hexadecimal digit in '" + a.text + "'"};
                c.record.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
            }
            c.out_size = c.record.size();
            c.null_record = true; // marks "raw bytes given"
        } else {
            args.push_back(a.text);
        }
    }
    const bool raw = c.null_record;
    c.null_record = false;
    if (raw && !args.empty())
        throw LineError{"hex= replaces the argument; '" + args[0] + "' is not used"};

    if (c.ioctl_cmd == VLM_TR142_IOCTL_SET_QOS_QUEUES || c.ioctl_cmd == VLM_TR142_IOCTL_GET_QOS_QUEUES) {
        if (!raw) {
            c.record = record_from<vlm_tr142_qos_queues_t>(kQosQueuesType, args);
            c.out_size = c.record.size();
        }
    } else if (c.ioctl_cmd == VLM_TR142_IOCTL_GET_WANIF_FLOWQ) {
        if (!raw) {
            c.record = record_from<wanif_flowq>(kWanifFlowqType, args);
            c.out_size = c.record.size();
        }
    } else if (c.ioctl_cmd == VLM_TR142_IOCTL_GET_MCAST_RULE_INFO) {
        if (!raw) {
            std::int64_t count = 64;
            if (args.size() > 1)
                throw LineError{"unexpected '" + args[1] + "'"};
            if (!args.empty()) {
                auto n = parse_number(args[0]);
                if (!n)
                    throw LineError{"bad number '" + args[0] + "' for record count"};
                if (*n < 0 || *n > 4096)
                    throw LineError{"record count " + args[0] + " out of range (0 to 4096)"};
                count = *n;
            }
            c.out_size = static_cast<std::size_t>(count) * sizeof(omci_dm_ds_bc_mc_info_t);
            c.record.assign(c.out_size, 0);
        }
    } else {
        if (!args.empty())
            throw LineError{"unexpected '" + args[0] + "': this command takes only badaddr or hex=BYTES"};
        if (!raw) {
            // A zeroed argument of the size that the command value declares.
            const std::size_t size = (c.ioctl_cmd >> 16) & 0x1fff;
            c.out_size = size;
            c.record.assign(size, 0);
        }
    }
}

void parse_id(LineParser &p, Command &c, const char *what)
{
    c.nums.push_back(p.number_in(what, kIntMin, kUintMax));
    p.end();
}

void parse_omci(LineParser &p, Command &c)
{
    const Word &sub = p.next("omci command");
    const std::string &s = sub.text;
    auto record_or_null = [&](auto tag, const TypeDesc &type) {
        using T = decltype(tag);
        if (p.left() == 1 && !p.peek().quoted && p.peek().text == "null") {
            p.next("null");
            c.null_record = true;
            return;
        }
        c.record = record_from<T>(type, p.rest());
    };
    if (s == "veip-set") {
        c.kind = Kind::OmciVeipSet;
        record_or_null(omci_dm_veip_info_t{}, kVeipInfoType);
    } else if (s == "l2-set") {
        c.kind = Kind::OmciL2Set;
        record_or_null(omci_dm_l2_info_t{}, kL2InfoType);
    } else if (s == "mcbc-set") {
        c.kind = Kind::OmciMcbcSet;
        record_or_null(omci_dm_ds_bc_mc_info_t{}, kMcBcInfoType);
    } else if (s == "veip-del") {
        c.kind = Kind::OmciVeipDel;
        parse_id(p, c, "connection id");
    } else if (s == "l2-del") {
        c.kind = Kind::OmciL2Del;
        parse_id(p, c, "connection id");
    } else if (s == "mcbc-del") {
        c.kind = Kind::OmciMcbcDel;
        parse_id(p, c, "connection id");
    } else if (s == "dscp2pbit") {
        c.kind = Kind::OmciDscp2pbit;
        if (p.left() == 1 && !p.peek().quoted && p.peek().text == "null") {
            p.next("null");
            c.null_record = true;
        } else {
            c.record.assign(sizeof(omci_dm_qos_dscp2pbit_t), 0);
            std::size_t i = 0;
            while (!p.done()) {
                if (i >= c.record.size())
                    throw LineError{"more than 64 DSCP values"};
                c.record[i++] = static_cast<std::uint8_t>(p.number_in("P-bit value", 0, 255));
            }
        }
    } else if (s == "maclimit-add") {
        c.kind = Kind::OmciMaclimitAdd;
        c.nums.push_back(p.number_in("port id", 0, kUintMax));
        c.nums.push_back(p.number_in("limiter", kIntMin, kIntMax));
        p.end();
    } else if (s == "maclimit-set") {
        c.kind = Kind::OmciMaclimitSet;
        c.nums.push_back(p.number_in("vlan group id", kIntMin, kIntMax));
        c.nums.push_back(p.number_in("vid", kIntMin, kIntMax));
        c.nums.push_back(p.number_in("limiter", kIntMin, kIntMax));
        p.end();
    } else if (s == "maclimit-del") {
        c.kind = Kind::OmciMaclimitDel;
        c.nums.push_back(p.number_in("vlan group id", kIntMin, kIntMax));
        c.nums.push_back(p.number_in("vid", kIntMin, kIntMax));
        p.end();
    } else if (s == "qos") {
        c.kind = Kind::OmciQos;
        const std::int64_t flow = p.number_in("flow id", 0, kUintMax);
        c.record = record_from<omci_dm_flow_config_t>(kFlowConfigType, p.rest());
        const auto id = static_cast<std::uint32_t>(flow);
        std::memcpy(c.record.data() + offsetof(omci_dm_flow_config_t, flowId), &id, sizeof id);
    } else {
        throw LineError{"unknown omci command '" + s + "'"};
    }
}

void parse_switch(LineParser &p, Command &c)
{
    const Word &sub = p.next("switch command (cpuport, fail, clear)");
    if (sub.text == "cpuport") {
        c.kind = Kind::SwitchCpuPort;
        c.nums.push_back(p.number_in("port", kIntMin, kIntMax));
    } else if (sub.text == "fail") {
        c.kind = Kind::SwitchFail;
        const Word &op = p.next("switch operation");
        const auto &ops = host::sw::operations();
        if (std::find(ops.begin(), ops.end(), op.text) == ops.end()) {
            std::string known;
            for (const auto &o : ops)
                known += (known.empty() ? "" : ", ") + o;
            throw LineError{"unknown switch operation '" + op.text + "' (" + known + ")"};
        }
        c.name = op.text;
        c.nums.push_back(p.number_in("result", kIntMin, kIntMax));
        if (p.accept("forever") || p.done())
            c.nums.push_back(host::kForever);
        else
            c.nums.push_back(p.number_in("count", 0, kUintMax));
    } else if (sub.text == "clear") {
        c.kind = Kind::SwitchClear;
    } else {
        throw LineError{"unknown switch command '" + sub.text + "' (cpuport, fail, clear)"};
    }
    p.end();
}

void parse_fail(LineParser &p, Command &c)
{
    const Word &point = p.next("fault point");
    if (!point.quoted && point.text == "clear") {
        c.kind = Kind::FailClear;
        p.end();
        return;
    }
    c.kind = Kind::Fail;
    const auto &points = host::fault_points();
    if (std::find(points.begin(), points.end(), point.text) == points.end()) {
        std::string known;
        for (const auto &o : points)
            known += (known.empty() ? "" : ", ") + o;
        throw LineError{"unknown fault point '" + point.text + "' (" + known + ")"};
    }
    c.name = point.text;
    std::int64_t after = 0;
    std::int64_t times = 1;
    while (!p.done()) {
        if (p.accept("after")) {
            after = p.number_in("after count", 0, kUintMax);
        } else if (p.accept("times")) {
            if (p.accept("forever"))
                times = host::kForever;
            else
                times = p.number_in("times count", 0, kUintMax);
        } else {
            throw LineError{"unexpected '" + p.peek().text + "' (after K, times N)"};
        }
    }
    c.nums = {after, times};
}

void parse_show(LineParser &p, Command &c)
{
    const Word &what = p.next("what to show (switch, agent, omci, platform)");
    if (what.text == "switch")
        c.kind = Kind::ShowSwitch;
    else if (what.text == "agent")
        c.kind = Kind::ShowAgent;
    else if (what.text == "omci")
        c.kind = Kind::ShowOmci;
    else if (what.text == "platform")
        c.kind = Kind::ShowPlatform;
    else
        throw LineError{"unknown show target '" + what.text + "' (switch, agent, omci, platform)"};
    p.end();
}

void parse_command(std::vector<Word> words, Command &c)
{
    LineParser p(std::move(words));
    const Word &head = p.next("command");
    const std::string &h = head.text;
    if (h == "load") {
        c.kind = Kind::Load;
        p.end();
    } else if (h == "unload") {
        c.kind = Kind::Unload;
        p.end();
    } else if (h == "agent") {
        parse_agent(p, c);
    } else if (h == "proc") {
        parse_proc(p, c);
    } else if (h == "ioctl") {
        parse_ioctl(p, c);
    } else if (h == "omci") {
        parse_omci(p, c);
    } else if (h == "switch") {
        parse_switch(p, c);
    } else if (h == "fail") {
        parse_fail(p, c);
    } else if (h == "show") {
        parse_show(p, c);
    } else {
        throw LineError{"unknown command '" + h + "'"};
    }
}

} // namespace

ParseResult parse_scenario(const std::string &input, const std::string &file)
{
    ParseResult result;
    std::istringstream in(input);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        Command c;
        c.file = file;
        c.line = number;
        try {
            auto words = split_words(line, &c.text);
            if (words.empty())
                continue;
            parse_command(std::move(words), c);
            result.commands.push_back(std::move(c));
        } catch (const ParseError &e) {
            result.errors.push_back(ParseError{file, number, e.message});
        } catch (const LineError &e) {
            result.errors.push_back(ParseError{file, number, e.message});
        }
    }
    return result;
}

} // namespace tr142sim
