#!/usr/bin/env python3
"""Checks that the JSON lines of a run say what its readable trace says.

    json_matches_text.py ENUMS JSON TEXT

ENUMS is the output of `tr142sim help enum` (member names and values), JSON
the run's --json output and TEXT its readable trace (a reviewed golden file).
Both are cut into events; the two lists must have the same kinds in the same
order, and every value that the readable form shows (each NAME=VALUE word,
each named action, direction or port type) must be the value of the JSON
field of that name, read independently of the runner's own decoder. A JSON
field that is wrong, missing or renamed fails the check.
"""
import json
import re
import sys


class Mismatch(Exception):
    pass


ENUMS = {}  # member name -> value


def load_enums(path):
    for line in open(path, encoding="ascii"):
        m = re.match(r"\s+(\w+) = (-?\d+)$", line)
        if m:
            ENUMS[m.group(1)] = int(m.group(2))


def escaped(text):
    out = []
    for ch in text:
        c = ord(ch)
        if ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\\":
            out.append("\\\\")
        elif c < 0x20 or c >= 0x7F:
            out.append("\\x%02x" % c)
        else:
            out.append(ch)
    return "".join(out)


def log_text(text):
    nl = text.endswith("\n")
    body = escaped(text[:-1] if nl else text)
    stripped = body.rstrip(" ")
    return nl, stripped + "\\x20" * (len(body) - len(stripped))


def words(line):
    return [w for w in re.split(r"[ {}]+", line) if w]


def number(text):
    if re.fullmatch(r"-?0x[0-9a-f]+", text):
        return int(text, 16)
    if re.fullmatch(r"-?\d+", text):
        return int(text)
    return None


def same(text, value, where):
    """One shown value against one JSON value."""
    if isinstance(value, list):
        items = text.strip("[]").split(",") if text not in ("[]", "") else []
        if len(items) > len(value):
            raise Mismatch("%s: %s has more items than %s" % (where, text, value))
        for i, item in enumerate(items):
            same(item, value[i], "%s[%d]" % (where, i))
        return
    n = number(text)
    if isinstance(value, str):
        ok = text == value or value.endswith("_" + text)
    elif n is not None:
        ok = n == value
    else:
        # A member name shown for a field the header types as an integer.
        ok = any(v == value and (name == text or name.endswith("_" + text)) for name, v in ENUMS.items())
    if not ok:
        raise Mismatch("%s: the trace shows %s, the JSON has %r" % (where, text, value))


def zero(value):
    if isinstance(value, dict):
        return all(zero(v) for v in value.values())
    if isinstance(value, list):
        return all(zero(v) for v in value)
    if isinstance(value, str):
        return ENUMS.get(value) == 0
    return value == 0


ALIASES = {"flows": "flowId", "queues": "queueId", "all_flowId": "flowId", "all_queueId": "queueId"}
ACTIONS = {"delete": 0, "add": 1, "update": 2}


def check_action_part(key, text, act, where):
    part = {"tpid": "Tpid", "vid": "Vid", "pri": "Pri", "dei": "Dei"}[key]
    how, assigned = act["tag%sAction" % part], act["assigned" + part]
    m = re.fullmatch(r"([A-Z_0-9]+?)(?:\((-?\w+)\))?", text)
    if number(text) is not None:
        same("ASSIGN", how, where + "." + key)
        same(text, assigned, where + ".assigned" + part)
    elif m:
        same(m.group(1), how, where + ".tag%sAction" % part)
        same(m.group(2) or "0", assigned, where + ".assigned" + part)
    else:
        raise Mismatch("%s: cannot read %s=%s" % (where, key, text))


def check_words(ws, rec, where, parts=None):
    """NAME=VALUE words against a record; `filter`, `outer=` and `inner=`
    switch to the parts named in `parts`. Returns the plain words."""
    target, target_name, plain = rec, where, []
    parts = parts or {}
    for w in ws:
        if w == "filter" and "filter" in parts:
            target_name = parts["filter"]
            target = rec_at(rec, target_name)
            continue
        if "=" not in w:
            plain.append(w)
            continue
        key, text = w.split("=", 1)
        if key in ("outer", "inner") and key in parts:
            target_name = parts[key]
            target = rec_at(rec, target_name)
            same(text, target["tagAction"], where + "." + target_name + ".tagAction")
            continue
        if key in ("tpid", "vid", "pri", "dei") and "tagAction" in target:
            check_action_part(key, text, target, where + "." + target_name)
            continue
        if key.startswith("mask+"):
            continue
        if key == "dscp" and "filterMask" in target:
            same("[" + ",".join(str(int(x, 16)) for x in text.split(",")) + "]", target["dscp"], where + ".dscp")
            continue
        name = ALIASES.get(key, key)
        if name not in target:
            raise Mismatch("%s: the trace shows %s, the JSON has no field %s" % (where, w, name))
        if key == "dscp":
            text = "[" + text + "]"
        same(text, target[name], "%s.%s" % (where, name))
    return plain


def rec_at(rec, path):
    for p in path.split("."):
        rec = rec[p]
    return rec


ACTION_PARTS = {"filter": "filterRule", "outer": "outerTagAct", "inner": "innerTagAct"}


def check_datagram(lines, decoded, where):
    msg = decoded["msg"]
    if msg is None:
        if not lines[0].startswith("short datagram"):
            raise Mismatch(where + ": the JSON has no message")
        return
    cmd = msg["vlm_tr142_nlmsg_cmd"]
    members = [k for k in msg if k != "vlm_tr142_nlmsg_cmd"]
    head = words(lines[0])
    if not members:
        same(head[1], cmd, where + ".vlm_tr142_nlmsg_cmd")
        return
    rec = msg[members[0]]
    same(head[0], cmd, where + ".vlm_tr142_nlmsg_cmd")
    plain = check_words(head[1:], rec, where + "." + members[0])
    for w in plain:
        if w in ACTIONS:
            same(str(ACTIONS[w]), rec["action"], where + ".action")
        elif w in ("on", "off"):
            same("1" if w == "on" else "0", rec["action"], where + ".action")
        elif "uni_port_type" in rec:
            continue
        else:
            raise Mismatch("%s: unexpected word %s" % (where, w))
    if "uni_port_type" in rec:
        same("[" + ",".join(plain) + "]", rec["uni_port_type"], where + ".uni_port_type")
    # The trace names the header only when it is not the usual one.
    if not any(l.startswith("netlink header") for l in lines[1:]):
        usual = {"nlmsg_len": 397, "nlmsg_type": 3, "nlmsg_flags": 0, "nlmsg_seq": 1, "nlmsg_pid": 0}
        if decoded["nlmsghdr"] != usual:
            raise Mismatch("%s: the trace shows the usual header, the JSON has %s" % (where, decoded["nlmsghdr"]))
    for line in lines[1:]:
        ws = words(line)
        if ws[0] == "ifInfo":
            check_words(ws[1:], rec["ifInfo"], where + ".ifInfo")
        elif ws[:3] == ["rule", "all", "zero"]:
            if not zero(rec["vlan_rule"]):
                raise Mismatch(where + ": the trace shows an all-zero rule, the JSON has " + str(rec["vlan_rule"]))
        elif ws[0] == "rule":
            check_words(ws[1:], rec["vlan_rule"], where + ".vlan_rule")
        elif ws[0] in ("us", "ds"):
            d = ws[0]
            check_words(ws[1:], rec["vlan_rule"], where + ".vlan_rule",
                        {"filter": d + "FilterRule", "outer": d + "OuterTagAct", "inner": d + "InnerTagAct"})
        elif ws[:2] == ["netlink", "header"]:
            hdr = decoded["nlmsghdr"]
            for w in ws[2:]:
                key, text = w.split("=")
                same(text, hdr["nlmsg_" + key], where + ".nlmsghdr." + key)
        elif ws[0] in ("nonzero", "datagram"):
            continue
        else:
            raise Mismatch("%s: unread line %r" % (where, line))


def check_cls_rule(lines, rule, where):
    plain = check_words(words(lines[0]), rule, where)
    for w in plain:
        if w in ("US", "DS"):
            same(w, rule["direction"], where + ".direction")
        elif w != "rule":
            raise Mismatch("%s: unexpected word %s" % (where, w))
    for line in lines[1:]:
        check_words(words(line), rule, where, ACTION_PARTS)


def check_record_lines(name, lines, record, where):
    decoded = record["decoded"]
    if decoded is None:
        same_hex = words(lines[0])[1] == record["bytes"]
        if not same_hex:
            raise Mismatch(where + ": undecoded record differs")
        return
    if name == "rule":
        check_cls_rule(lines, decoded, where)
    elif name == "table":
        same("[" + words(lines[0])[1] + "]", decoded["dscp"], where + ".dscp")
    elif name in ("config", "configs"):
        items = decoded if isinstance(decoded, list) else [decoded]
        if len(items) != len(lines):
            raise Mismatch("%s: %d lines for %d records" % (where, len(lines), len(items)))
        for i, line in enumerate(lines):
            check_words(words(line)[1:], items[i], "%s[%d]" % (where, i))
    else:
        raise Mismatch(where + ": unknown record " + name)


def cut_text(lines):
    events = []
    for line in lines:
        kind = None
        if line.startswith("> "):
            kind = "command"
        elif line.startswith("= ok") or line.startswith("= FAILED") or line.startswith("! strict"):
            kind = "check"
        elif line.startswith("= "):
            kind = "result"
        elif line.startswith("  log"):
            kind = "log"
        elif line.startswith("  netlink to "):
            kind = "netlink"
        elif line.startswith("  switch: "):
            kind = "show switch"
        elif re.match(r"  switch \w+\(", line):
            kind = "switch"
        elif re.match(r"  omci \w+\(", line):
            kind = "omci"
        elif line.startswith("  note: "):
            kind = "note"
        elif line.startswith("  agent view:"):
            kind = "show agent-view"
        elif line.startswith("  agent "):
            kind = "show agent"
        elif line.startswith("  callback table"):
            kind = "show omci"
        elif line.startswith("  netlink socket"):
            kind = "show platform"
        elif line.startswith("  bindings"):
            kind = "show bindings"
        elif line.startswith("  divergence"):
            kind = "show divergence"
        if kind:
            events.append((kind, [line]))
        elif not events:
            raise Mismatch("trace starts with an unknown line %r" % line)
        else:
            events[-1][1].append(line)
    return events


def json_kind(e):
    return "show " + e["what"] if e["event"] == "show" else e["event"]


def check_event(kind, lines, e, where):
    head = lines[0]
    if kind == "command":
        m = re.match(r"> (?:(.*):)?(\d+): (.*)$", head)
        if int(m.group(2)) != e["line"] or m.group(3) != e["text"] or (m.group(1) and m.group(1) != e["file"]):
            raise Mismatch("%s: %r against %r" % (where, head, e))
    elif kind == "log":
        nl, text = log_text(e["text"])
        if head != (("  log:" if nl else "  log (no line end):") + (" " if text else "") + text):
            raise Mismatch("%s: %r against %r" % (where, head, e["text"]))
    elif kind == "note":
        if head != "  note: " + e["text"]:
            raise Mismatch("%s: %r against %r" % (where, head, e["text"]))
    elif kind == "check":
        if head.startswith("! strict: "):
            ok = e["strict"] and not e["ok"] and head == "! strict: " + e["happened"]
        elif head == "= ok":
            ok = e["ok"] and not e["strict"]
        else:
            ok = not e["ok"] and head == "= FAILED: expected %s; happened: %s" % (e["expected"], e["happened"])
        if not ok:
            raise Mismatch("%s: %r against %r" % (where, head, e))
    elif kind == "netlink":
        m = re.match(r"  netlink to (-?\d+) = (-?\d+): (.*)$", head)
        same(m.group(1), e["port"], where + ".port")
        same(m.group(2), e["result"], where + ".result")
        check_datagram([m.group(3)] + [l.strip() for l in lines[1:]], e["decoded"], where)
    elif kind in ("switch", "omci"):
        m = re.match(r"  \w+ (\w+)\((.*)\) = (-?\d+)$", head)
        if m.group(1) != e["op"]:
            raise Mismatch("%s: op %s against %s" % (where, m.group(1), e["op"]))
        same(m.group(3), e["result"], where + ".result")
        args = dict(a.split("=") for a in m.group(2).split(", ")) if m.group(2) else {}
        if sorted(args) != sorted(e["args"]):
            raise Mismatch("%s: arguments %s against %s" % (where, args, e["args"]))
        for k, v in args.items():
            same(v, e["args"][k], where + ".args." + k)
        body = [l.strip() for l in lines[1:]]
        for name, record in e["records"].items():
            mine = [l for l in body if re.match(re.escape(name) + r"(\[\d+\])? ", l)]
            rest = body[body.index(mine[0]) + 1:] if mine else []
            if name == "rule" and rest:
                mine += rest[:1]
            if not mine:
                raise Mismatch("%s: no line for record %s" % (where, name))
            check_record_lines(name, mine, record, where + "." + name)
    elif kind == "result":
        check_result(lines, e, where)
    elif kind == "show switch":
        m = re.match(r"  switch: (\d+) rule\(s\)$", head)
        if int(m.group(1)) != len(e["rules"]):
            raise Mismatch(where + ": rule count")
        rule_lines = [l.strip() for l in lines[1:] if l.startswith("    ")]
        for i, r in enumerate(e["rules"]):
            check_cls_rule(rule_lines[2 * i:2 * i + 2], r["decoded"], "%s.rules[%d]" % (where, i))
        dscp = [l for l in lines if l.startswith("  dscp table ")]
        if bool(dscp) != (e["dscp"] is not None):
            raise Mismatch(where + ": dscp table")
        if dscp:
            same("[" + dscp[0].split()[2] + "]", e["dscp"]["decoded"]["dscp"], where + ".dscp")
        groups = [l for l in lines if l.startswith("  mac limit group ")]
        if len(groups) != len(e["mac_groups"]):
            raise Mismatch(where + ": group count")
        for l, g in zip(groups, e["mac_groups"]):
            ws = l.split()
            same(ws[3], g["id"], where + ".id")
            check_words(ws[4:-1], g, where)
            vids = ws[-1][len("vids=["):-1]
            pairs = [p.split(":") for p in vids.split(",")] if vids else []
            if [[int(a), int(b)] for a, b in pairs] != [[v["vid"], v["limiter"]] for v in g["vids"]]:
                raise Mismatch(where + ": vids")
    elif kind == "show agent":
        m = re.match(r"  agent (-?\d+): (\d+) message\(s\)( \(closed\))?$", head)
        same(m.group(1), e["port"], where + ".port")
        if int(m.group(2)) != len(e["datagrams"]) or bool(m.group(3)) == e["open"]:
            raise Mismatch(where + ": count or state")
        starts = [i for i, l in enumerate(lines) if l.startswith("    ") and not l.startswith("      ")]
        for n, (i, d) in enumerate(zip(starts, e["datagrams"])):
            end = starts[n + 1] if n + 1 < len(starts) else len(lines)
            check_datagram([l.strip() for l in lines[i:end]], d["decoded"], "%s.datagrams[%d]" % (where, n))
    elif kind == "show omci":
        if (head == "  callback table: not registered") == e["registered"]:
            raise Mismatch(where + ": registered")
        if e["registered"]:
            m = re.match(r"  callback table: registered, (\d+) slot", head)
            if int(m.group(1)) != sum(1 for v in e["slots"].values() if v):
                raise Mismatch(where + ": filled slots")
        flows = [l.strip() for l in lines if l.startswith("    flow ")]
        if len(flows) != len(e["flows"]):
            raise Mismatch(where + ": flow count")
        for l, f in zip(flows, e["flows"]):
            ws = words(l)[1:]
            expanded = [w for w in ws if w.startswith("expanded=")]
            check_words([w for w in ws if not w.startswith("expanded=")], f["qos"], where + ".qos")
            if expanded:
                same(expanded[0].split("=")[1], f["expanded"], where + ".expanded")
            elif f["expanded"]:
                raise Mismatch(where + ": expanded")
    elif kind == "show platform":
        text = "\n".join(lines)
        want = "  netlink socket: %s\n" % ("yes" if e["netlink_socket"] else "no")
        for p in e["proc"]:
            want += "  proc %s: %s\n" % (p["path"], "absent" if p["mode"] is None else "mode %04o" % p["mode"])
        yn = lambda b: "yes" if b else "no"
        want += "  chardev region: %s, class: %s, node: %s, cdev: %s\n" % (
            yn(e["chardev_region"]), yn(e["chardev_class"]), yn(e["chardev_node"]), yn(e["cdev"]))
        want += "  omci callback table: %s\n" % ("registered" if e["omci_registered"] else "not registered")
        want += "  live allocations: %d" % e["live_allocations"]
        if text != want:
            raise Mismatch("%s: %r against %r" % (where, text, want))
    elif kind in ("show bindings", "show agent-view", "show divergence"):
        # Views the runner works out are carried as their lines.
        if lines != ["  " + l for l in e["lines"]]:
            raise Mismatch("%s: %r against %r" % (where, lines, e["lines"]))
    else:
        raise Mismatch(where + ": unknown kind " + kind)


def check_result(lines, e, where):
    head = lines[0]
    m = re.match(r"= (?:(-?\d+)|\(([^)]*)\))(.*)$", head)
    if m.group(1) is not None:
        same(m.group(1), e["value"], where + ".value")
    elif m.group(2) == "none":
        if e["value"] is not None or "error" in e:
            raise Mismatch(where + ": (none) against " + str(e))
    elif e.get("error") != m.group(2) or e["value"] is not None:
        raise Mismatch("%s: (%s) against %s" % (where, m.group(2), e))
    rest = m.group(3)
    read = re.match(r' read "(.*)"', rest)
    if read:
        if "text" not in e or escaped(e["text"]) != read.group(1):
            raise Mismatch(where + ": read text")
        rest = rest[read.end():]
    elif "text" in e:
        raise Mismatch(where + ": the JSON has a read text, the trace none")
    rest = rest.strip()
    if rest.startswith("count="):
        same(rest[6:], e["count"], where + ".count")
    elif rest.startswith("vlanGroupId="):
        same(rest[12:], e["vlanGroupId"], where + ".vlanGroupId")
    elif rest.endswith("record(s) written"):
        if int(rest.split()[0]) != len(e["records"]) or len(lines) - 1 != len(e["records"]):
            raise Mismatch(where + ": record count")
        for i, l in enumerate(lines[1:]):
            check_words(words(l)[1:], e["records"][i], "%s.records[%d]" % (where, i), ACTION_PARTS)
    elif rest.startswith("wanIfidx="):
        check_words(rest.split(), e["out_decoded"], where + ".out_decoded")
    elif rest.startswith("argument changed: "):
        if rest.split(": ")[1] != e["out"]:
            raise Mismatch(where + ": changed argument")
    elif rest:
        raise Mismatch("%s: unread %r" % (where, rest))


def main():
    load_enums(sys.argv[1])
    # Parse warnings are about the input, not events of the run.
    events = [json.loads(l) for l in open(sys.argv[2], encoding="ascii") if l.strip()]
    events = [e for e in events if e["event"] != "warning"]
    text = cut_text(open(sys.argv[3], encoding="ascii").read().splitlines())
    kinds_json = [json_kind(e) for e in events]
    kinds_text = [k for k, _ in text]
    if kinds_json != kinds_text:
        for i, (a, b) in enumerate(zip(kinds_json, kinds_text)):
            if a != b:
                raise Mismatch("event %d: JSON %s, trace %s (%r)" % (i, a, b, text[i][1][0]))
        raise Mismatch("%d JSON events, %d in the trace" % (len(kinds_json), len(kinds_text)))
    for i, ((kind, lines), e) in enumerate(zip(text, events)):
        check_event(kind, lines, e, "%s:%d (event %d)" % (e["file"], e["line"], i))
    print("%d events agree" % len(events))


if __name__ == "__main__":
    try:
        main()
    except Mismatch as err:
        print("json_matches_text: " + str(err), file=sys.stderr)
        sys.exit(1)
