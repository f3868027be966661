/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The control interface of tr142_testmod, the kernel module that plays the
 * OMCI data-model manager and the switch driver for tests: shared by the
 * module and by the user-space programs that drive it (C and C++).
 *
 * /dev/tr142_testmod takes these ioctls:
 *   SLOT_CALL     call one slot of the registered callback table with a record
 *                 or scalar arguments, as the manager would
 *   READ_CALLS    take the recorded manager and switch calls, oldest first
 *   SET_RESULT    the next COUNT calls of a switch operation return RESULT
 *   CLEAR_RESULTS every switch operation succeeds again
 *   SET_CPU_PORT  the CPU port of the switch's device information
 *   SET_FLOW_QOS  what the manager's flow-get returns for a flow
 *   STATUS        registration, rules in force, calls waiting, calls lost
 *   RESET         back to a fresh manager and switch (no table registered)
 * Records cross in host byte order with the layouts of the manager's and the
 * switch's headers (omci_dm_cb.h, vx_switch.h), which both sides include.
 */
#ifndef TR142_TESTMOD_UAPI_H
#define TR142_TESTMOD_UAPI_H

#include <linux/ioctl.h>
#include <linux/types.h>

#include "omci_dm_cb.h"
#include "vx_switch.h"

#define TR142_TM_DEVICE "/dev/tr142_testmod"
#define TR142_TM_NAME "tr142_testmod"

/* Record sizes: the records of the manager's and the switch's headers. */
#define TR142_TM_VEIP_INFO_SIZE sizeof(omci_dm_veip_info_t)
#define TR142_TM_L2_INFO_SIZE sizeof(omci_dm_l2_info_t)
#define TR142_TM_MCBC_INFO_SIZE sizeof(omci_dm_ds_bc_mc_info_t)
#define TR142_TM_DSCP2PBIT_SIZE sizeof(omci_dm_qos_dscp2pbit_t)
#define TR142_TM_FLOW_CONFIG_SIZE sizeof(omci_dm_flow_config_t)
#define TR142_TM_CLS_RULE_SIZE sizeof(vx_cls_rule_t)
#define TR142_TM_DEVINFO_SIZE sizeof(vx_switch_devInfo_t)
#define TR142_TM_CALLBACK_SLOTS (sizeof(omci_dmm_cb_t) / sizeof(void *))
#define TR142_TM_MAX_FLOWS 8 /* flows of one expansion */

/* The largest record a call carries (a full expansion). */
#define TR142_TM_MAX_RECORD 512

/* Callback slots, in table order. */
enum tr142_tm_slot {
	TR142_TM_SLOT_PON_WAN_INFO_SET = 0,
	TR142_TM_SLOT_PON_WAN_INFO_DEL = 1,
	TR142_TM_SLOT_MC_BC_INFO_SET = 2,
	TR142_TM_SLOT_MC_BC_INFO_DEL = 3,
	TR142_TM_SLOT_VEIP_INFO_SET = 4,
	TR142_TM_SLOT_VEIP_INFO_DEL = 5,
	TR142_TM_SLOT_L2_INFO_SET = 6,
	TR142_TM_SLOT_L2_INFO_DEL = 7,
	TR142_TM_SLOT_DSCP2PBIT_SET = 8,
	TR142_TM_SLOT_MACLIMIT_ADD = 9,
	TR142_TM_SLOT_MACLIMIT_SET = 10,
	TR142_TM_SLOT_MACLIMIT_DEL = 11,
};

/* Recorded calls into the manager and the switch driver. */
enum tr142_tm_op {
	TR142_TM_OP_CB_REGISTER = 1,      /* no scalars */
	TR142_TM_OP_CB_UNREGISTER = 2,    /* no scalars */
	TR142_TM_OP_QOS_FLOW_GET = 3,     /* flowId; record: config after the call */
	TR142_TM_OP_QOS_FLOW_SET = 4,     /* flowId; record: config */
	TR142_TM_OP_QOS_FLOW_EXPAND = 5,  /* flowId, num; record: configs after the call */
	TR142_TM_OP_CLS_RULE_ADD = 6,     /* record: rule */
	TR142_TM_OP_CLS_RULE_DELETE = 7,  /* index */
	TR142_TM_OP_DEVICEINFO_GET = 8,   /* cpuPort (when it succeeded) */
	TR142_TM_OP_DSCP2PBIT_SET = 9,    /* record: table */
	TR142_TM_OP_MACLIMIT_ADD = 10,    /* portId, limiter, vlanGroupId (when it succeeded) */
	TR142_TM_OP_MACLIMIT_SET = 11,    /* vlanGroupId, vid, limiter */
	TR142_TM_OP_MACLIMIT_DEL = 12,    /* vlanGroupId, vid */
	TR142_TM_OP_END = 13,
};

#define TR142_TM_MAX_SCALARS 4

struct tr142_tm_call {
	__u32 op;      /* enum tr142_tm_op */
	__s32 result;  /* what the call returned */
	__u32 seq;     /* number of the call since the last reset, from 1 */
	__u32 nscalars;
	__s64 scalars[TR142_TM_MAX_SCALARS];
	__u32 record_len;
	__u8 record[TR142_TM_MAX_RECORD];
};

struct tr142_tm_slot_call {
	__u32 slot;       /* enum tr142_tm_slot */
	__u32 null_record; /* pass a null record pointer to a set slot */
	__s64 args[3];    /* del: connectionId; maclimit: the slot's integer arguments */
	__u32 record_len; /* set slots: the record's size */
	__u8 record[TR142_TM_MAX_RECORD];
	/* out */
	__u32 called;     /* 0: no table registered or the slot is empty */
	__s32 result;
	__s32 vlan_group_id; /* MACLIMIT_ADD: what the callback wrote */
};

struct tr142_tm_read_calls {
	__u32 max;     /* records the buffer holds */
	__u32 count;   /* out: records written */
	__u64 calls;   /* user address of struct tr142_tm_call[max] */
};

#define TR142_TM_FOREVER 0xffffffffu
struct tr142_tm_result {
	__u32 op;     /* a switch operation: CLS_RULE_ADD .. MACLIMIT_DEL */
	__s32 result;
	__u32 count;  /* TR142_TM_FOREVER: until changed; 0: no longer forced */
};

struct tr142_tm_flow_qos {
	__u8 config[TR142_TM_FLOW_CONFIG_SIZE]; /* omci_dm_flow_config_t; its flowId names the flow */
};

struct tr142_tm_status {
	__u32 registered;     /* a callback table is registered */
	__u32 filled_slots;   /* bit n: slot n of the registered table is set */
	__u32 rules_in_force; /* switch rules added and not deleted */
	__u32 calls_pending;  /* recorded calls not yet read */
	__u32 calls_lost;     /* recorded calls dropped because nobody read them */
};

#define TR142_TM_IOC_TYPE 'T'
#define TR142_TM_IOC_SLOT_CALL _IOWR(TR142_TM_IOC_TYPE, 1, struct tr142_tm_slot_call)
#define TR142_TM_IOC_READ_CALLS _IOWR(TR142_TM_IOC_TYPE, 2, struct tr142_tm_read_calls)
#define TR142_TM_IOC_SET_RESULT _IOW(TR142_TM_IOC_TYPE, 3, struct tr142_tm_result)
#define TR142_TM_IOC_CLEAR_RESULTS _IO(TR142_TM_IOC_TYPE, 4)
#define TR142_TM_IOC_SET_CPU_PORT _IOW(TR142_TM_IOC_TYPE, 5, __s32)
#define TR142_TM_IOC_SET_FLOW_QOS _IOW(TR142_TM_IOC_TYPE, 6, struct tr142_tm_flow_qos)
#define TR142_TM_IOC_STATUS _IOR(TR142_TM_IOC_TYPE, 7, struct tr142_tm_status)
#define TR142_TM_IOC_RESET _IO(TR142_TM_IOC_TYPE, 8)

/* ---- tr142sim's kernel backend ----
 * The kernel layer of vlm_tr142 stamps its log lines and datagrams through
 * this module (once TRACE is on), so they sit in the call record in the
 * order they happened; its fault points are set here (point numbers: see
 * platform/tr142_fault_points.h). SNAPSHOT reads the switch's rules, DSCP
 * table and MAC-limit groups and the manager's flows (the module's own
 * tables are in its debugfs files). */
#define TR142_TM_OP_LOG 32     /* scalars: length; record: the text as the module formatted it */
#define TR142_TM_OP_NETLINK 33 /* scalars: portid, length; record: the datagram as sent; result */

struct tr142_tm_fault {
	__u32 point; /* enum tr142_fault_point */
	__u32 after; /* passes that succeed first */
	__u32 times; /* then this many fail; TR142_TM_FOREVER: every one */
};

/* A pass of a point where the module may sleep (TR142_FAULT_KMALLOC, the
 * user copies) that does not fail sleeps, one time in `one_in`, for 1 to
 * `max_us` microseconds. It widens the window between a check the module
 * makes and the use the check guards, so that a stress meets a race there
 * in seconds instead of hours. one_in 0 turns it off; CLEAR_FAULTS and
 * RESET turn every one off. */
struct tr142_tm_jitter {
	__u32 point; /* enum tr142_fault_point */
	__u32 one_in;
	__u32 max_us;
};

#define TR142_TM_MAX_GROUP_VIDS 32
struct tr142_tm_group {
	__s32 id;
	__u32 portId;
	__s32 limiter;
	__u32 nvids;
	__s32 vids[TR142_TM_MAX_GROUP_VIDS][2]; /* vid, limiter */
};

struct tr142_tm_flow {
	__u8 qos[TR142_TM_FLOW_CONFIG_SIZE];
	__u32 nexpanded;
	__u32 expanded[TR142_TM_MAX_FLOWS];
};

struct tr142_tm_snapshot {
	__u64 rules;  /* user address of TR142_TM_CLS_RULE_SIZE-byte records */
	__u32 max_rules;
	__u32 nrules; /* out: rules in force (more than max: only max written) */
	__u64 groups; /* struct tr142_tm_group[] */
	__u32 max_groups;
	__u32 ngroups;
	__u64 flows;  /* struct tr142_tm_flow[] */
	__u32 max_flows;
	__u32 nflows;
	__u32 dscp_set; /* out: a DSCP table was set */
	__u8 dscp[TR142_TM_DSCP2PBIT_SIZE];
	__s64 live_allocations; /* out: vlm_tr142's slab objects and netlink buffers */
};

/* An agent socket whose receive buffer user space has filled: once
 * `attempts` unicasts to portid have found it full, its queue is emptied
 * (as the agent reading it would) and its buffer set back to rcvbuf.
 * attempts 0 lets go of any socket held for portid. */
struct tr142_tm_agent_full {
	__s32 fd; /* the agent's socket, in the caller's process */
	__u32 portid;
	__u32 attempts;
	__s32 rcvbuf;
};

#define TR142_TM_IOC_SET_FAULT _IOW(TR142_TM_IOC_TYPE, 16, struct tr142_tm_fault)
#define TR142_TM_IOC_CLEAR_FAULTS _IO(TR142_TM_IOC_TYPE, 17)
#define TR142_TM_IOC_SNAPSHOT _IOWR(TR142_TM_IOC_TYPE, 18, struct tr142_tm_snapshot)
#define TR142_TM_IOC_TRACE _IOW(TR142_TM_IOC_TYPE, 19, __u32) /* 1: stamp logs and datagrams */
#define TR142_TM_IOC_AGENT_FULL _IOW(TR142_TM_IOC_TYPE, 20, struct tr142_tm_agent_full)
/* A kernel log record of this module's own: a record still open for a
 * continuation (a line without a line end) is closed, and readers see it. */
#define TR142_TM_IOC_LOG_MARK _IO(TR142_TM_IOC_TYPE, 21)
#define TR142_TM_IOC_SET_JITTER _IOW(TR142_TM_IOC_TYPE, 22, struct tr142_tm_jitter)

#endif
