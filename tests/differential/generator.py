"""Random valid tr142sim scenarios, from a seed.

Every command of the scenario language appears, with fields that a test
engineer would plausibly use, and the mix leans towards building state
(several WANs, VEIP flows that match them, L2 and MC/BC flows, QoS) and
tearing it down again (deletes, unload, a fresh load). The same seed gives
the same scenario everywhere.
"""
import random

DIRECTIONS = ["OMCI_RULE_DIR_ONLY_US", "OMCI_RULE_DIR_ONLY_DS", "OMCI_RULE_DIR_BOTH"]
TAG_ACTIONS = ["OMCI_PON_WAN_VLAN_TAGIF_TRANSPARENT", "OMCI_PON_WAN_VLAN_TAGIF_TAGGING",
               "OMCI_PON_WAN_VLAN_TAGIF_MODIFY", "OMCI_PON_WAN_VLAN_TAGIF_REMOVE"]
QUEUE_TYPES = ["STRICT_PRIORITY", "WFQ_WRR_PRIORITY"]
OPTIONS = {
    "log_module": lambda r: r.choice(["0", "1", "0xff", "-1", "x"]),
    "log_level": lambda r: str(r.randint(-1, 8)),
    "device_type": lambda r: str(r.randint(0, 3)),
    "tr247_set_rule_for_unmatched_veip": lambda r: str(r.randint(0, 2)),
    "tr247_rule_type_for_unmatched_veip": lambda r: str(r.randint(0, 4)),
    "qos_omci_QueueNum": lambda r: str(r.randint(0, 9)),
    "rule_type_for_pptp": lambda r: str(r.randint(0, 3)),
    "specific_rule_for_unmatched_veip": lambda r: str(r.randint(0, 2)),
    "ds_ignore_pbit": lambda r: str(r.randint(0, 2)),
}
FAULTS = ["kmalloc", "kmalloc-atomic", "skb", "netlink-create", "proc-mkdir", "proc-create:options",
          "proc-create:wan_info", "proc-create:resend_status", "chrdev-region", "class-create", "device-create",
          "cdev-add", "copy-from-user", "copy-to-user"]
SWITCH_OPS = ["cls_rule_add", "cls_rule_delete", "switch_deviceInfo_get", "qos_dscp2pbit_set",
              "misc_vlanGroupMacLimit_add", "misc_vlanGroupMacLimit_set", "misc_vlanGroupMacLimit_del"]
IOCTLS = ["GET_QOS_QUEUES", "SET_RESERVED", "SET_HTTP_SPEEDUP", "SET_PPPOE_EMU_HELPER", "DEL_PPPOE_EMU_HELPER",
          "SET_DSIABLE_HWNAT_PATCH", "SET_DOT1P_VALUE_BYCF", "GET_MCAST_RULE_NUM"]
# Values the kernel's VFS answers itself, and neighbours of the module's.
VFS_IOCTLS = ["0xc0045877", "0xc0045878", "0xc020660b", "0x2", "0xc0189436", "0x3", "0x80045203", "0x5211"]
# The target's values of the FIO* commands: an x86-64 kernel numbers them
# otherwise, so its backend refuses them before the run.
TARGET_VFS_IOCTLS = ["0x6601", "0x6602", "0x667d", "0x667e", "0x667f"]
PROC_FILES = ["options", "wan_info", "resend_status"]
SHOWS = ["switch", "agent", "omci", "platform", "bindings", "agent-view", "divergence"]


def raw_bytes(r, n):
    """hex= text of n bytes (a multiple of 8) in runs of eight equal bytes:
    every field of a record reads the same in either byte order, so a raw
    argument means the same to every target."""
    return "".join(("%02x" % r.choice([0, 0, 1, 0xff, r.randint(0, 255)])) * 8 for _ in range(n // 8))


class Scenario:
    """The generator's view of the module's state, to aim commands at it."""

    def __init__(self, rnd, avoid, target_vfs):
        self.r = rnd
        self.avoid = avoid
        # FIGETBSZ is _IO(0, 2): 0x2 to x86-64, 0x20000002 to MIPS, whose
        # direction "none" has a bit of its own. Between the two targets the
        # same number is the VFS's to one and the module's to the other, so
        # the comparison of the targets leaves it out.
        self.vfs_ioctls = [c for c in VFS_IOCTLS if not (target_vfs and c == "0x2")] + \
            (TARGET_VFS_IOCTLS if target_vfs else [])
        self.lines = []
        self.loaded = False
        self.wans = {}       # ifIndex: vid
        self.veip = set()
        self.l2 = set()
        self.mcbc = set()
        self.groups = 0
        self.agents = set()

    def add(self, line):
        self.lines.append(line)
        # With the agent's receive buffer still modelled as a count (known
        # open), the agent reads after every command so it never fills.
        if "agent-rcvbuf-bytes" in self.avoid and self.agents and not line.startswith("show agent"):
            self.lines.append("show agent")

    # ---- building state ----
    def wan(self):
        r = self.r
        ifidx = r.randint(1, 8)
        action = r.choice([1, 1, 1, 1, 0, 2])
        vid = r.choice([r.randint(1, 4094), 100 + ifidx, -1])
        pri = r.choice([0, r.randint(0, 7), -1])
        wtype = r.randint(0, 4)
        mvid = r.choice([0, 0, r.randint(1, 4094)])
        self.add('proc write wan_info "%d %d %d %d %d %d %d %d"' % (ifidx, action, vid, pri, wtype, mvid,
                                                                   r.randint(0, 1), r.randint(0, 3)))
        if action == 0:
            self.wans.pop(ifidx, None)
        else:
            self.wans[ifidx] = vid

    def filter_fields(self, prefix):
        r = self.r
        fields = []
        if self.wans and r.random() < 0.7:
            vid = self.wans[r.choice(sorted(self.wans))]
            if vid > 0:
                fields += ["%s.filterMask=OMCI_DM_FILTER_INNER_VID_BIT" % prefix, "%s.innerTagVid=%d" % (prefix, vid)]
        elif r.random() < 0.5:
            mask = r.choice([0, 1, 4, 16, 256, 512, 2048, 4096, 0x7fff])
            fields += ["%s.filterMask=%d" % (prefix, mask), "%s.innerTagVid=%d" % (prefix, r.randint(0, 4095)),
                       "%s.innerTagPri=%d" % (prefix, r.randint(0, 7)), "%s.etherType=0x0800" % prefix]
        return fields

    def action_fields(self, prefix):
        r = self.r
        if r.random() < 0.6:
            return []
        return ["%s.tagAction=%s" % (prefix, r.choice(TAG_ACTIONS)), "%s.assignedVid=%d" % (prefix, r.randint(0, 4095)),
                "%s.assignedPri=%d" % (prefix, r.randint(-1, 7))]

    def veip_set(self):
        r = self.r
        cid = r.randint(1, 10)
        fields = ["connectionId=%d" % cid, "direction=%s" % r.choice(DIRECTIONS), "flowId=%d" % r.randint(0, 300)]
        fields += self.filter_fields("usFilterRule") + self.action_fields("usInnerTagAct")
        if r.random() < 0.3:
            fields += ["dsPriorityAct=OMCI_DM_DS_PRI_ACT_ASSIGN", "dsPriority=%d" % r.randint(0, 7)]
        self.add("omci veip-set " + " ".join(fields))
        self.veip.add(cid)

    def l2_set(self):
        r = self.r
        cid = r.randint(1, 10)
        fields = ["connectionId=%d" % cid, "direction=%s" % r.choice(DIRECTIONS), "flowId=%d" % r.randint(0, 300),
                  "ingressPortMask=0x%x" % r.randint(0, 15), "isMcRule=%d" % r.randint(0, 1),
                  "usPriority=%d" % r.randint(0, 7), "briIdx=%d" % r.randint(0, 4)]
        fields += self.filter_fields("usFilterRule") + self.action_fields("usOuterTagAct")
        self.add("omci l2-set " + " ".join(fields))
        self.l2.add(cid)

    def mcbc_set(self):
        r = self.r
        cid = r.randint(0, 10)
        fields = ["connectionId=%d" % cid, "isMcRule=%d" % r.randint(0, 1), "filterRule.flowId=%d" % r.randint(0, 300)]
        fields += self.filter_fields("filterRule") + self.action_fields("innerTagAct")
        self.add("omci mcbc-set " + " ".join(fields))
        self.mcbc.add(cid)

    def qos(self):
        r = self.r
        n = r.choice([0, 1, 2, 4, 8, r.randint(0, 9)])
        fields = ["qos_Enable=%d" % r.choice([1, 1, 0]), "qos_user_QueueNum=%d" % n]
        if r.random() < 0.2:
            fields.append("qos_omci_QueueNum=%d" % r.randint(0, 9))
        for i in range(min(n, 8)):
            fields += ["queue[%d].enable=%d" % (i, r.randint(0, 1)), "queue[%d].type=%s" % (i, r.choice(QUEUE_TYPES)),
                       "queue[%d].priority=%d" % (i, r.randint(0, 7)), "queue[%d].weight=%d" % (i, r.randint(0, 100)),
                       "queue[%d].pir=%d" % (i, r.choice([0, 1000, 50000])), "queue[%d].cir=%d" % (i, r.choice([0, 500]))]
        self.add("ioctl SET_QOS_QUEUES " + " ".join(fields))

    # ---- everything else ----
    def ioctl_other(self):
        r = self.r
        k = r.random()
        if k < 0.25:
            self.add("ioctl GET_WANIF_FLOWQ wanIfidx=%d usflow[0]=%d" % (r.choice(sorted(self.wans) or [0]) if r.random() < 0.8 else r.randint(0, 20),
                                                                        r.randint(-2, 9)))
        elif k < 0.4:
            self.add("ioctl GET_MCAST_RULE_INFO %d" % r.randint(0, 12))
        elif k < 0.6:
            self.add("ioctl %s" % r.choice(IOCTLS))
        elif k < 0.7:
            self.add("ioctl %s badaddr" % r.choice(IOCTLS + ["SET_QOS_QUEUES", "GET_WANIF_FLOWQ", "GET_MCAST_RULE_INFO"]))
        elif k < 0.85:
            self.add("ioctl %s hex=%s" % (r.choice(["SET_QOS_QUEUES", "GET_WANIF_FLOWQ", "GET_MCAST_RULE_NUM"]),
                                          raw_bytes(r, r.choice([8, 16, 24, 32, 40, 200]))))
        else:
            cmd = r.choice(self.vfs_ioctls)
            k2 = r.random()
            if k2 < 0.3:
                self.add("ioctl %s badaddr" % cmd)
            elif k2 < 0.6:
                self.add("ioctl %s hex=%s" % (cmd, raw_bytes(r, r.choice([8, 16, 24, 56]))))
            else:
                self.add("ioctl %s" % cmd)

    def proc(self):
        r = self.r
        k = r.random()
        if k < 0.35:
            name = r.choice(sorted(OPTIONS))
            self.add('proc write options "%s %s"' % (name, OPTIONS[name](r)))
        elif k < 0.45:
            self.add('proc write options "%s"' % r.choice(["", "bogus 1", "log_level", "log_level  3"]))
        elif k < 0.55:
            self.add('proc write resend_status "%d"' % r.randint(0, 2))
        elif k < 0.65:
            self.add('proc write wan_info "%s"' % r.choice(["1 1", "", "x y z", "1 1 1 1 1 1 1"]))
        elif k < 0.72:
            self.add("proc write %s null %d" % (r.choice(PROC_FILES), r.randint(0, 70)))
        elif k < 0.8:
            self.add('proc write %s badaddr "%s"' % (r.choice(PROC_FILES), "1 1 100 0 1 0 0 0"))
        else:
            self.add("proc read %s" % r.choice(PROC_FILES))

    def omci_other(self):
        r = self.r
        k = r.random()
        if k < 0.3:
            table, ids = r.choice([("veip", self.veip), ("l2", self.l2), ("mcbc", self.mcbc)])
            cid = r.choice(sorted(ids)) if ids and r.random() < 0.8 else r.randint(0, 12)
            self.add("omci %s-del %d" % (table, cid))
            ids.discard(cid)
        elif k < 0.45:
            if r.random() < 0.15:
                self.add("omci dscp2pbit null")
            else:
                self.add("omci dscp2pbit " + " ".join(str(r.randint(0, 7)) for _ in range(r.choice([1, 8, 64]))))
        elif k < 0.6:
            self.add("omci maclimit-add %d %d" % (r.randint(0, 5), r.randint(0, 64)))
            self.groups += 1
        elif k < 0.7:
            self.add("omci maclimit-set %d %d %d" % (r.randint(0, self.groups + 1), r.randint(0, 4095), r.randint(0, 64)))
        elif k < 0.8:
            self.add("omci maclimit-del %d %d" % (r.randint(0, self.groups + 1), r.randint(0, 4095)))
        elif k < 0.9:
            self.add("omci qos %d priority=%d pir=%d cir=%d scheduleType=%d Weight=%d" % (
                r.randint(0, 300), r.randint(0, 7), r.choice([0, 1000]), r.choice([0, 100]), r.randint(0, 1),
                r.randint(0, 50)))
        else:
            self.add("omci %s null" % r.choice(["veip-set", "l2-set", "mcbc-set"]))

    def switch(self):
        r = self.r
        k = r.random()
        if k < 0.3:
            self.add("switch cpuport %d" % r.randint(0, 8))
        elif k < 0.8:
            self.add("switch fail %s %d %s" % (r.choice(SWITCH_OPS), r.choice([-1, -12, -22, 1]),
                                               r.choice(["1", "2", "forever"])))
        else:
            self.add("switch clear")

    def fault(self):
        r = self.r
        if r.random() < 0.25:
            self.add("fail clear")
            return
        line = "fail " + r.choice(FAULTS)
        if r.random() < 0.3:
            line += " after %d" % r.randint(0, 3)
        if r.random() < 0.3:
            line += " times %s" % r.choice(["1", "2", "forever"])
        self.add(line)

    def agent(self):
        r = self.r
        k = r.random()
        port_choices = [100, 100, 200, 300]
        if "autobind" not in self.avoid:
            port_choices.append(0)
        if k < 0.55:
            port = r.choice(port_choices)
            line = "agent register %d" % port
            if r.random() < 0.15:
                line += " unprivileged"
            self.add(line)
            self.agents.add(port)
        elif k < 0.75:
            port = r.choice([p for p in sorted(self.agents) if p != 0] or [100])
            self.add("agent close %d" % port)
            self.agents.discard(port)
        elif k < 0.9 or not self.agents_full_allowed():
            self.add("show agent")
        else:
            # Never port 0: the module's own socket is refused before the run.
            port = r.choice([p for p in sorted(self.agents) if p != 0] or [100])
            self.add("agent full %d %d" % (r.randint(1, 10), port))

    def agents_full_allowed(self):
        return not ({"agent-full-socket", "show-agent-drains", "agent-full-before-load",
                     "agent-full-port-zero"} & self.avoid)

    def show(self):
        what = self.r.choice(SHOWS)
        # The hosted state views read the module's tables through the
        # platform's faultable copy (known open): no fault is armed then.
        if "state-view-fault" in self.avoid and what in ("bindings", "agent-view", "divergence"):
            self.add("fail clear")
        self.add("show " + what)

    def load(self):
        self.add("load")
        self.loaded = True

    def unload(self):
        self.add("unload")
        self.loaded = False
        self.wans.clear()
        self.veip.clear()
        self.l2.clear()
        self.mcbc.clear()
        self.groups = 0

    def teardown(self):
        r = self.r
        for table, ids in (("veip", self.veip), ("l2", self.l2), ("mcbc", self.mcbc)):
            for cid in sorted(ids):
                if r.random() < 0.7:
                    self.add("omci %s-del %d" % (table, cid))
        for ifidx in sorted(self.wans):
            if r.random() < 0.7:
                self.add('proc write wan_info "%d 0 0 0 0 0 0 0"' % ifidx)


def generate(seed, avoid=frozenset(), target_vfs=True):
    """The lines of scenario `seed`; `avoid` names known-open differences
    whose commands are left out; target_vfs: with the target's numbers of
    the commands the VFS answers (not for a kernel of another processor)."""
    r = random.Random(seed)
    s = Scenario(r, set(avoid), target_vfs)
    if r.random() < 0.1:
        # Something before the module is there.
        r.choice([s.proc, s.ioctl_other, s.omci_other, s.agent])()
    s.load()
    if r.random() < 0.8:
        s.agents.add(100)
        s.add("agent register")
    steps = r.randint(8, 40)
    weights = [(s.wan, 14), (s.veip_set, 12), (s.l2_set, 5), (s.mcbc_set, 5), (s.qos, 5), (s.ioctl_other, 8),
               (s.proc, 8), (s.omci_other, 8), (s.switch, 4), (s.fault, 3), (s.agent, 5),
               (s.show, 5), (s.teardown, 2),
               (lambda: (s.unload(), s.load()), 2)]
    funcs = [f for f, _ in weights]
    cum = [w for _, w in weights]
    for _ in range(steps):
        r.choices(funcs, cum)[0]()
    if r.random() < 0.7:
        s.teardown()
    s.add("fail clear")
    s.add("show switch")
    s.add("unload")
    s.add("show platform")
    return s.lines
