-- Wireshark dissector for the messages vlm_tr142 sends its agent over
-- netlink protocol 17 (a capture from `tr142sim --pcap`, or from nlmon).
--
--   tshark -X lua_script:tools/tr142sim/tr142.lua -r run.pcap -V
--   wireshark -X lua_script:tools/tr142sim/tr142.lua run.pcap
--   (or copy it into ~/.local/lib/wireshark/plugins/)
--
-- The module marks every message NLMSG_DONE, so Wireshark's netlink
-- dissector stops at the header and hands the payload to no family
-- dissector; this runs after it (a post-dissector) on every frame whose
-- cooked header says protocol 17. Field names are those of the module's
-- header: tr142.<union member>.<field>[.<field>...], e.g.
-- tr142.flow_id_ctrl_info.vlan_rule.usFilterRule.innerTagVid. The records
-- are in the byte order of the machine that sent them; it is told from the
-- netlink header's length, which is always 397.

local FAMILY = 17
local ARPHRD_NETLINK = 824
local NLMSG_LEN = 397

local p = Proto("tr142", "vlm_tr142 agent message")

local function names(list, first)
    local t = {}
    for i, n in ipairs(list) do
        t[first + i - 1] = n
    end
    return t
end

local enums = {
    cmd = {[0] = "VLM_TR142_NLMSG_CMD_NONE", [2] = "VLM_TR142_NLMSG_CMD_FLOW_ID", [3] = "VLM_TR142_NLMSG_CMD_MCAST",
           [4] = "VLM_TR142_NLMSG_CMD_UNI_PORT_TYPE", [5] = "VLM_TR142_NLMSG_CMD_L2",
           [6] = "VLM_TR142_NLMSG_CMD_INTERFACE_CARRIER", [7] = "VLM_TR142_NLMSG_CMD_DSCP2PBIT"},
    dir = names({"OMCI_RULE_DIR_ONLY_US", "OMCI_RULE_DIR_ONLY_DS", "OMCI_RULE_DIR_BOTH"}, 0),
    tag = names({"OMCI_PON_WAN_VLAN_TAGIF_TRANSPARENT", "OMCI_PON_WAN_VLAN_TAGIF_TAGGING",
                 "OMCI_PON_WAN_VLAN_TAGIF_MODIFY", "OMCI_PON_WAN_VLAN_TAGIF_REMOVE", "OMCI_PON_WAN_VLAN_TAGIF_END"}, 0),
    tpid = names({"OMCI_PON_WAN_VLAN_TPID_ASSIGN", "OMCI_PON_WAN_VLAN_TPID_COPY_FROM_1ST_TAG",
                  "OMCI_PON_WAN_VLAN_TPID_COPY_FROM_2ND_TAG", "OMCI_PON_WAN_VLAN_TPID_END"}, 0),
    vid = names({"OMCI_PON_WAN_VLAN_VID_ASSIGN", "OMCI_PON_WAN_VLAN_VID_COPY_FROM_1ST_TAG",
                 "OMCI_PON_WAN_VLAN_VID_COPY_FROM_2ND_TAG", "OMCI_PON_WAN_VLAN_VID_TRANSPARENT",
                 "OMCI_PON_WAN_VLAN_VID_END"}, 0),
    pri = names({"OMCI_PON_WAN_VLAN_PRI_ASSIGN", "OMCI_PON_WAN_VLAN_PRI_COPY_FROM_1ST_TAG",
                 "OMCI_PON_WAN_VLAN_PRI_COPY_FROM_2ND_TAG", "OMCI_PON_WAN_VLAN_PRI_COPY_FROM_DSCP_REMAP",
                 "OMCI_PON_WAN_VLAN_PRI_TRANSPARENT", "OMCI_PON_WAN_VLAN_PRI_END"}, 0),
    dei = names({"OMCI_PON_WAN_VLAN_DEI_ASSIGN", "OMCI_PON_WAN_VLAN_DEI_COPY_FROM_1ST_TAG",
                 "OMCI_PON_WAN_VLAN_DEI_COPY_FROM_2ND_TAG", "OMCI_PON_WAN_VLAN_DEI_END"}, 0),
    port = names({"OMCI_PORT_TYPE_PPTP", "OMCI_PORT_TYPE_VEIP", "OMCI_PORT_TYPE_HYBRID", "OMCI_PORT_TYPE_END"}, 0),
    mode = names({"OMCI_MODE_PPPOE", "OMCI_MODE_IPOE", "OMCI_MODE_BRIDGE", "OMCI_MODE_PPPOE_V4NAPT_V6",
                  "OMCI_MODE_IPOE_V4NAPT_V6"}, 0),
    action = names({"delete", "add", "update"}, 0),
    dspri = names({"OMCI_DM_DS_PRI_ACT_NOP", "OMCI_DM_DS_PRI_ACT_ASSIGN"}, 0),
}

-- Record layouts: {name, offset, type, [enum], [count]} or {name, offset, record}.
local FILTER = {
    size = 68,
    {"filterMask", 0, "u32", nil, nil, base.HEX},
    {"flowId", 4, "u32"}, {"outerTagIf", 8, "u32"}, {"innerTagIf", 12, "u32"},
    {"outerTagTpid", 16, "u32", nil, nil, base.HEX}, {"outerTagVid", 20, "u32"}, {"outerTagPri", 24, "u32"},
    {"outerTagDei", 28, "u32"}, {"innerTagTpid", 32, "u32", nil, nil, base.HEX}, {"innerTagVid", 36, "u32"},
    {"innerTagPri", 40, "u32"}, {"innerTagDei", 44, "u32"}, {"etherType", 48, "u32", nil, nil, base.HEX},
    {"dscp", 52, "u8", nil, 8}, {"egressPortMask", 60, "u32", nil, nil, base.HEX}, {"egressIfId", 64, "u32"},
}
local ACTION = {
    size = 36,
    {"tagAction", 0, "i32", enums.tag}, {"tagTpidAction", 4, "i32", enums.tpid}, {"tagVidAction", 8, "i32", enums.vid},
    {"tagPriAction", 12, "i32", enums.pri}, {"tagDeiAction", 16, "i32", enums.dei}, {"assignedTpid", 20, "i32"},
    {"assignedVid", 24, "i32"}, {"assignedPri", 28, "i32"}, {"assignedDei", 32, "i32"},
}
local VLAN_RULE = {
    size = 288,
    {"direction", 0, "i32", enums.dir}, {"usFilterRule", 4, FILTER}, {"dsFilterRule", 72, FILTER},
    {"usFilterRulePriority", 140, "u16"}, {"dsFilterRulePriority", 142, "u16"}, {"usOuterTagAct", 144, ACTION},
    {"usInnerTagAct", 180, ACTION}, {"dsOuterTagAct", 216, ACTION}, {"dsInnerTagAct", 252, ACTION},
}
local IF = {
    size = 24,
    {"ifIndex", 0, "u32"}, {"vid", 4, "i32"}, {"pri", 8, "i32"}, {"type", 12, "i32", enums.mode}, {"mvid", 16, "i32"},
    {"specific_rule", 20, "u8"},
}

-- The six messages: command, union member, record.
local MESSAGES = {
    [2] = {"flow_id_ctrl_info", {
        size = 376,
        {"ifIndex", 0, "u32"}, {"valid_flow_num", 4, "u32"}, {"connectionId", 8, "u32"},
        {"flowId", 12, "i32", nil, 8}, {"queueId", 44, "u8", nil, 8}, {"vlan_rule", 52, VLAN_RULE},
        {"action", 340, "u8", enums.action}, {"ifInfo", 344, IF}, {"dsPriority", 368, "u32"},
        {"dsPriorityAct", 372, "u8", enums.dspri}}},
    [3] = {"mcast_ctrl_info", {
        size = 340,
        {"connectionId", 0, "u32"}, {"isMcRule", 4, "u32"}, {"flowId", 8, "i32"}, {"vlan_rule", 12, VLAN_RULE},
        {"action", 300, "u8", enums.action}, {"ifIndex", 304, "u32"}, {"dsPriority", 308, "u32"},
        {"dsPriorityAct", 312, "u8", enums.dspri}, {"ifInfo", 316, IF}}},
    [4] = {"uni_port_type_ctrl_info", {size = 16, {"uni_port_type", 0, "i32", enums.port, 4}}},
    [5] = {"l2_ctrl_info", {
        size = 316,
        {"flowId", 0, "i32"}, {"ingressPortMask", 4, "u32", nil, nil, base.HEX}, {"connectionId", 8, "u32"},
        {"dsPriority", 12, "u32"}, {"dsPriorityAct", 16, "u8", enums.dspri}, {"briIdx", 20, "i32"},
        {"vlan_rule", 24, VLAN_RULE}, {"action", 312, "u8", enums.action}}},
    [6] = {"interface_carrier_ctrl_info", {size = 8, {"ifIndex", 0, "u32"}, {"action", 4, "u8", {[0] = "off", [1] = "on"}}}},
    [7] = {"dscp2pbit_ctrl_info", {size = 68, {"ifIndex", 0, "u32"}, {"dscp", 4, "u8", nil, 64}}},
}

local SIZES = {u8 = 1, u16 = 2, u32 = 4, i32 = 4}
local MAKERS = {u8 = ProtoField.uint8, u16 = ProtoField.uint16, u32 = ProtoField.uint32, i32 = ProtoField.int32}

local fields = {}
local by_abbr = {} -- records share layouts, so each path has its own field
local f_port = ProtoField.uint32("tr142.port", "Destination port")
local f_cmd = ProtoField.int32("tr142.cmd", "vlm_tr142_nlmsg_cmd", base.DEC, enums.cmd)
table.insert(fields, f_port)
table.insert(fields, f_cmd)

-- One ProtoField per leaf path; records keep their layout table.
local function declare(prefix, layout)
    for _, e in ipairs(layout) do
        local abbr = prefix .. "." .. e[1]
        if type(e[3]) == "table" then
            declare(abbr, e[3])
        else
            local make = MAKERS[e[3]]
            local display = e[6] or base.DEC
            if e[3] == "i32" then
                display = base.DEC
            end
            by_abbr[abbr] = make(abbr, e[1], display, e[4])
            table.insert(fields, by_abbr[abbr])
        end
    end
end

for _, m in pairs(MESSAGES) do
    declare("tr142." .. m[1], m[2])
end
p.fields = fields

local function add(tree, field, range, le)
    if le then
        return tree:add_le(field, range)
    end
    return tree:add(field, range)
end

local function dissect_record(tvb, tree, prefix, base_offset, layout, le)
    for _, e in ipairs(layout) do
        local at = base_offset + e[2]
        local abbr = prefix .. "." .. e[1]
        if type(e[3]) == "table" then
            local sub = tree:add(tvb(at, e[3].size), e[1])
            dissect_record(tvb, sub, abbr, at, e[3], le)
        else
            local size = SIZES[e[3]]
            for i = 0, (e[5] or 1) - 1 do
                add(tree, by_abbr[abbr], tvb(at + i * size, size), le)
            end
        end
    end
end

local COOKED = 16
local PAYLOAD = COOKED + 16 -- after the netlink header

function p.dissector(tvb, pinfo, tree)
    if tvb:len() < PAYLOAD + 4 then
        return
    end
    if tvb(2, 2):uint() ~= ARPHRD_NETLINK or tvb(14, 2):uint() ~= FAMILY then
        return
    end
    local le = tvb(COOKED, 4):le_uint() == NLMSG_LEN
    local read = function(off)
        if le then
            return tvb(off, 4):le_int()
        end
        return tvb(off, 4):int()
    end
    local cmd = read(PAYLOAD)
    local msg = MESSAGES[cmd]
    local t = tree:add(p, tvb(PAYLOAD))
    -- tr142sim puts the destination port in the cooked header's address.
    local to = ""
    if tvb(4, 2):uint() == 4 then
        t:add(f_port, tvb(6, 4))
        to = " to port " .. tvb(6, 4):uint()
    end
    add(t, f_cmd, tvb(PAYLOAD, 4), le)
    local kind = enums.cmd[cmd] or ("command " .. cmd)
    pinfo.cols.protocol = "TR142"
    pinfo.cols.info = kind:gsub("VLM_TR142_NLMSG_CMD_", "") .. to
    if not msg or tvb:len() < PAYLOAD + 4 + msg[2].size then
        return
    end
    local sub = t:add(tvb(PAYLOAD + 4, msg[2].size), msg[1])
    dissect_record(tvb, sub, "tr142." .. msg[1], PAYLOAD + 4, msg[2], le)
end

register_postdissector(p)
