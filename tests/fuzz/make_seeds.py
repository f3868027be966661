#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/.

The binary seeds use the host byte order of the machine that runs this
script (the fuzz targets read their input in host order too).
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

def ioc(direction, nr, size):
    return (direction << 29) | (size << 16) | (ord('R') << 8) | nr

READ, WRITE = 2, 4
SET_QOS = ioc(WRITE, 1, 196)
GET_MCAST_NUM = ioc(READ, 8, 4)
GET_MCAST_INFO = ioc(READ, 9, 1)
GET_WANIF_FLOWQ = ioc(READ, 10, 36)
PPPOE_EMU = ioc(WRITE, 3, 8)

def queues(enable, user, omci, qs):
    out = struct.pack('=BBBx', enable, user, omci)
    for i in range(8):
        en, typ, pri, weight = qs[i] if i < len(qs) else (0, 0, 0, 0)
        out += struct.pack('=Bxxxiiiii', en, typ, pri, weight, 1000 * (i + 1), 500 * (i + 1))
    return out

# Operations of the sequence target, by index.
VEIP_SET, VEIP_RAW, VEIP_DEL, WAN, OPTION, RESEND, SET_QOS_OP, QUERY, L2_SET, L2_DEL, MC_SET, MC_DEL, \
    TABLES, AGENT, READ_OP, RAW_WRITE, FAULT = range(17)

def flt(mask=0, outer_if=0, inner_if=0, vid_idx=0, pri=0):
    # filterMask (u16), outerTagIf, innerTagIf, vid index, innerTagPri, outerTagPri, ethertype index, flowId
    return struct.pack('<H', mask) + bytes([outer_if, inner_if, vid_idx, pri, 0, 0, 0])

def veip(cid_idx, direction, vid_idx, untagged=False):
    us = flt(0x4, 0, 0, 0) if untagged else flt(0x104, 0, 1, vid_idx)
    return bytes([VEIP_SET, cid_idx, direction, 0]) + us + flt(0x100, 0, 0, vid_idx) + bytes([0, 0, 0, 0, 1, 3])

def wan(if_idx, action, vid_idx, pri_idx, wan_type, mvid=0):
    return bytes([WAN, if_idx, action, vid_idx, pri_idx, wan_type, mvid])

def option(key_idx, value_idx):
    return bytes([OPTION, key_idx, value_idx])

def set_qos(enable, user, omci, qs):
    out = bytes([SET_QOS_OP, enable, user, omci])
    for i in range(8):
        en, typ, pri, weight = qs[i] if i < len(qs) else (0, 0, 0, 0)
        out += bytes([en, typ, pri, weight])
    return out

def l2(cid_idx, direction, vid_idx):
    return bytes([L2_SET, cid_idx, direction, 7, 3]) + flt(0x104, 0, 1, vid_idx) + flt(0x104, 0, 1, vid_idx) + bytes([1])

def mc(cid_idx, multicast, vid_idx):
    return bytes([MC_SET, cid_idx, multicast]) + flt(0x105, 0, 1, vid_idx) + bytes([3, 0])

SEEDS = {
    'fuzz_proc_options': {
        'levels': b'log_level 4 device_type 1',
        'tr247': b'tr247_set_rule_for_unmatched_veip 1 tr247_rule_type_for_unmatched_veip 3',
        'qos_pbit': b'qos_omci_QueueNum 4 ds_ignore_pbit 1 specific_rule_for_unmatched_veip 1',
        'odd': b'LOG_MODULE 0x21 bogus  rule_type_for_pptp',
    },
    'fuzz_proc_wan_info': {
        'add': b'5 1 100 0 1 200 0 0',
        'transparent': b'9 1 -1 -1 2 0 0 0',
        'delete': b'5 0 0 0 0 0 0 0',
        'update_extra': b'6 2 200 3 0 0 1 7 extra words',
    },
    'fuzz_proc_resend_status': {
        'loop': b'resend_loop_max 5',
        'reset': b'resend_reset',
        'reset_newline': b'resend_reset\n',
        'mixed': b'resend_loop_max 101 resend_reset resend_loop_max',
    },
    'fuzz_ioctl': {
        'set_qos': struct.pack('=I', SET_QOS) + queues(1, 4, 0, [(1, 1, 1, 0), (1, 0, 0, 30), (1, 0, 0, 45), (1, 0, 0, 60)]),
        'wanif_flowq': struct.pack('=II', GET_WANIF_FLOWQ, 5) + b'\xff' * 32,
        'mcast_info': struct.pack('=I', GET_MCAST_INFO),
        'mcast_num': struct.pack('=I', GET_MCAST_NUM),
        'unused': struct.pack('=II', PPPOE_EMU, 0),
    },
    'fuzz_sequence': {
        'wan_veip_qos': wan(0, 1, 3, 0, 1) + veip(0, 2, 1)
        + set_qos(1, 4, 0, [(1, 1, 1, 0), (1, 0, 0, 30), (1, 0, 0, 45), (1, 0, 0, 60)])
        + bytes([QUERY, 0, 2]) + set_qos(1, 2, 0, [(1, 0, 0, 30), (1, 0, 0, 45)]) + bytes([VEIP_DEL, 0]) + wan(0, 0, 0, 0, 0),
        'tr247': option(4, 3) + wan(3, 1, 1, 0, 2) + veip(2, 2, 3) + veip(3, 0, 0, untagged=True) + option(3, 1)
        + veip(1, 2, 2) + option(3, 0) + option(3, 1) + wan(0, 1, 3, 0, 1) + bytes([READ_OP, 1]) + wan(0, 0, 0, 0, 0),
        'l2_mcbc': option(6, 3) + option(2, 0) + l2(0, 2, 1) + l2(1, 0, 2) + mc(0, 1, 2) + mc(1, 0, 3)
        + wan(0, 1, 3, 0, 2) + veip(0, 2, 1) + bytes([QUERY, 0, 1, L2_DEL, 1, MC_DEL, 1, L2_DEL, 0]),
        'untagged_fallback_faults': option(7, 1) + wan(1, 1, 3, 0, 1) + veip(0, 0, 0, untagged=True)
        + bytes([FAULT, 1, 0, 2]) + veip(1, 2, 1) + bytes([AGENT, 0, 1]) + wan(2, 1, 4, 0, 0)
        + bytes([AGENT, 0, 0, 1, VEIP_DEL, 0, TABLES, 1]) + bytes(range(64)),
    },
}

def main():
    for target, seeds in SEEDS.items():
        d = os.path.join(HERE, 'corpus', target)
        os.makedirs(d, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(d, name), 'wb') as f:
                f.write(data)
    return 0

if __name__ == '__main__':
    sys.exit(main())
