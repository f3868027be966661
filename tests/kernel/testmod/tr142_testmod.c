// SPDX-License-Identifier: GPL-2.0
/*
 * tr142_testmod: the OMCI data-model manager and the switch driver, as far
 * as vlm_tr142 uses them, for tests in a real kernel. It exports their
 * functions, keeps the callback table vlm_tr142 registers, records every
 * call with its records, and lets user space call the callback slots and
 * set results through /dev/tr142_testmod (tr142_testmod_uapi.h).
 *
 * Its behaviour follows the hosted platform's manager and switch, so that
 * the same operations give the same results in both places: expanded flows
 * keep the OMCI flow's id first and get new ids from 0x1000 up, a rule
 * delete removes every rule of its index, MAC-limit groups are numbered
 * from 1 and an unknown group answers 2, the CPU port is 9 until set.
 */
#include <linux/build_bug.h>
#include <linux/delay.h>
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/net.h>
#include <linux/random.h>
#include <net/sock.h>
#include <linux/rwsem.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "omci_dm_cb.h"
#include "tr142_testmod_uapi.h"
#include "vx_switch.h"
#include "tr142k_test_hooks.h"

/* The hooks this module lends vlm_tr142's test variant, declared before their
 * definitions: since 6.8 every build has -Wmissing-prototypes ("kbuild:
 * enable -Wmissing-prototypes globally"). The variant's own declarations of
 * them are weak references, seen only when it is built. */
void tr142_tm_account(int delta);
void tr142_tm_trace_log(const char *text, unsigned int len);
void tr142_tm_trace_netlink(unsigned int portid, const void *data, unsigned int len, int result);
int tr142_tm_fault(unsigned int point);

/* ---- state ---- */
#define TM_FIRST_SUB_FLOW 0x1000u
#define TM_DEFAULT_CPU_PORT 9
#define TM_UNKNOWN_GROUP 2
#define TM_MAX_FLOWS 256
#define TM_MAX_RULES 512
#define TM_MAX_GROUPS 64
#define TM_MAX_GROUP_VIDS 32
#define TM_MAX_CALLS 4096

// One flow the manager knows. Once it has been expanded to two or more, expanded holds the ids
// that serve it, its own first; nexpanded is 0 for a flow that serves itself.
struct tm_flow {
	bool used;
	omci_dm_flow_config_t qos;
	unsigned int nexpanded;
	u32 expanded[TR142_TM_MAX_FLOWS];
};

// A MAC-limit group: limiter is the limit given when it was added, and vids holds pairs of VLAN id
// and limit, the first nvids in use without gaps.
struct tm_group {
	int id;
	unsigned int portId;
	int limiter;
	unsigned int nvids;
	int vids[TM_MAX_GROUP_VIDS][2];
};

// A result handed out in place of a switch call's own work for the next count calls; 0 means none
// is set, and TR142_TM_FOREVER is not counted down.
struct tm_forced {
	s32 result;
	u32 count;
};

/* The registered table, and the lock that keeps unregistration from
 * returning while a slot call runs. */
static const omci_dmm_cb_t *tm_table;
static DECLARE_RWSEM(tm_table_sem);

/* Everything else, under tm_lock (never held while a callback runs). */
static DEFINE_MUTEX(tm_lock);
static struct tm_flow tm_flows[TM_MAX_FLOWS];
static u32 tm_next_sub_flow = TM_FIRST_SUB_FLOW;
static u8 tm_rules[TM_MAX_RULES][TR142_TM_CLS_RULE_SIZE];
static unsigned int tm_nrules;
static struct tm_group tm_groups[TM_MAX_GROUPS];
static unsigned int tm_ngroups;
static int tm_next_group = 1;
static s32 tm_cpu_port = TM_DEFAULT_CPU_PORT;
static u8 tm_dscp[TR142_TM_DSCP2PBIT_SIZE];
static bool tm_dscp_set;
static struct tm_forced tm_forced[TR142_TM_OP_END];
// A ring: tm_calls_head is the oldest entry, and the next one goes to head plus count, modulo
// TM_MAX_CALLS.
static struct tr142_tm_call tm_calls[TM_MAX_CALLS];
static unsigned int tm_calls_head, tm_calls_count;
static u32 tm_calls_lost, tm_seq;

/* ---- recording ---- */
static struct tr142_tm_call *tm_record_locked(u32 op)
{
	struct tr142_tm_call *c;

	// A full ring gives up its oldest entry: with head 0 and count 4096, head becomes 1, count
	// 4095, and the new entry lands at (1 + 4095) % 4096 = 0. tm_seq goes on counting, so a gap in
	// seq shows where entries were lost.
	if (tm_calls_count == TM_MAX_CALLS) {
		tm_calls_head = (tm_calls_head + 1) % TM_MAX_CALLS;
		tm_calls_count--;
		tm_calls_lost++;
	}
	c = &tm_calls[(tm_calls_head + tm_calls_count) % TM_MAX_CALLS];
	tm_calls_count++;
	memset(c, 0, sizeof(*c));
	c->op = op;
	c->seq = ++tm_seq;
	// The entry may be read out or overwritten once tm_lock is dropped, so callers finish filling
	// it before they unlock.
	return c;
}

static void tm_scalar(struct tr142_tm_call *c, s64 value)
{
	if (c->nscalars < TR142_TM_MAX_SCALARS)
		c->scalars[c->nscalars++] = value;
}

static void tm_bytes(struct tr142_tm_call *c, const void *data, size_t len)
{
	// Longer data is cut to what an entry holds; record_len tells the length kept, not the length
	// offered.
	if (len > TR142_TM_MAX_RECORD)
		len = TR142_TM_MAX_RECORD;
	memcpy(c->record, data, len);
	c->record_len = len;
}

/* The forced result of the next call of op, if one is set. */
static bool tm_forced_locked(u32 op, int *result)
{
	struct tm_forced *f = &tm_forced[op];

	if (f->count == 0)
		return false;
	// A count of 2 serves two calls and is then 0, after which the call does its normal work
	// again.
	if (f->count != TR142_TM_FOREVER)
		f->count--;
	*result = f->result;
	return true;
}

/* ---- the OMCI data-model manager ---- */
int omci_dmm_cb_register(omci_dmm_cb_t *cb)
{
	down_write(&tm_table_sem);
	// The pointer is kept, not a copy, so the table must stay valid until it is unregistered. A
	// second registration replaces the first.
	tm_table = cb;
	up_write(&tm_table_sem);
	mutex_lock(&tm_lock);
	tm_record_locked(TR142_TM_OP_CB_REGISTER);
	mutex_unlock(&tm_lock);
	return 0;
}
EXPORT_SYMBOL(omci_dmm_cb_register);

int omci_dmm_cb_unregister(void)
{
	/* Waits for slot calls in progress: none runs after this returns. */
	down_write(&tm_table_sem);
	tm_table = NULL;
	up_write(&tm_table_sem);
	mutex_lock(&tm_lock);
	tm_record_locked(TR142_TM_OP_CB_UNREGISTER);
	mutex_unlock(&tm_lock);
	return 0;
}
EXPORT_SYMBOL(omci_dmm_cb_unregister);

static struct tm_flow *tm_flow_find_locked(u32 flowId)
{
	int i;

	for (i = 0; i < TM_MAX_FLOWS; i++)
		if (tm_flows[i].used && tm_flows[i].qos.flowId == flowId)
			return &tm_flows[i];
	return NULL;
}

// Finds the flow or claims the first unused slot, cleared so that no expansion of an earlier flow
// is left in it. NULL means that no slot is free.
static struct tm_flow *tm_flow_get_locked(u32 flowId)
{
	struct tm_flow *f = tm_flow_find_locked(flowId);
	int i;

	if (f)
		return f;
	for (i = 0; i < TM_MAX_FLOWS; i++) {
		if (!tm_flows[i].used) {
			f = &tm_flows[i];
			memset(f, 0, sizeof(*f));
			f->used = true;
			f->qos.flowId = flowId;
			return f;
		}
	}
	return NULL;
}

static void tm_store_qos_locked(u32 flowId, const omci_dm_flow_config_t *cfg)
{
	struct tm_flow *f = tm_flow_get_locked(flowId);

	if (!f)
		return;
	// A known flow keeps its expansion list; just the configuration is replaced. The id is written
	// after the copy because lookups go by qos.flowId.
	f->qos = *cfg;
	f->qos.flowId = flowId;
}

static void tm_forget_sub_flows_locked(u32 flowId)
{
	struct tm_flow *f = tm_flow_find_locked(flowId);
	unsigned int i;

	if (!f)
		return;
	for (i = 0; i < f->nexpanded; i++) {
		// The list starts with the flow's own id, whose slot must survive; the slots of the other
		// ids are freed.
		struct tm_flow *sub = f->expanded[i] != flowId ? tm_flow_find_locked(f->expanded[i]) : NULL;

		if (sub)
			sub->used = false;
	}
	f->nexpanded = 0;
}

// The counter moves on upwards instead of going back to freed ids, and skips ids already in the
// table: if 0x1000 is in use, the first new id is 0x1001.
static u32 tm_new_sub_flow_id_locked(void)
{
	while (tm_flow_find_locked(tm_next_sub_flow))
		tm_next_sub_flow++;
	return tm_next_sub_flow++;
}

int omci_dmm_qos_flow_get(omci_dm_flow_config_t *config)
{
	struct tr142_tm_call *c;
	struct tm_flow *f;
	u32 id;

	mutex_lock(&tm_lock);
	c = tm_record_locked(TR142_TM_OP_QOS_FLOW_GET);
	if (!config) {
		c->result = -1;
		mutex_unlock(&tm_lock);
		return -1;
	}
	id = config->flowId;
	f = tm_flow_find_locked(id);
	if (f)
		*config = f->qos;
	else
		memset(config, 0, sizeof(*config));
	// Written after the copy or the memset, so an unknown flow reads as a zeroed configuration
	// under the id that was asked for, with result 0.
	config->flowId = id;
	tm_scalar(c, id);
	tm_bytes(c, config, sizeof(*config));
	mutex_unlock(&tm_lock);
	return 0;
}
EXPORT_SYMBOL(omci_dmm_qos_flow_get);

int omci_dmm_qos_flow_set(omci_dm_flow_config_t *config)
{
	struct tr142_tm_call *c;

	mutex_lock(&tm_lock);
	c = tm_record_locked(TR142_TM_OP_QOS_FLOW_SET);
	if (!config) {
		c->result = -1;
		mutex_unlock(&tm_lock);
		return -1;
	}
	tm_store_qos_locked(config->flowId, config);
	tm_scalar(c, config->flowId);
	tm_bytes(c, config, sizeof(*config));
	mutex_unlock(&tm_lock);
	return 0;
}
EXPORT_SYMBOL(omci_dmm_qos_flow_set);

// Replaces what serves flowId with num configurations and writes their ids back into configs. With
// num 3 and the counter at 0x1000, configs get flowId, 0x1000 and 0x1001, and the flow's list
// holds these three. With num 1 the flow serves itself again and nexpanded stays 0.
int omci_dmm_qos_flow_expand(unsigned int flowId, unsigned int num, omci_dm_flow_config_t *configs)
{
	struct tr142_tm_call *c;
	unsigned int i;

	mutex_lock(&tm_lock);
	c = tm_record_locked(TR142_TM_OP_QOS_FLOW_EXPAND);
	tm_scalar(c, flowId);
	tm_scalar(c, num);
	if (num == 0 || num > TR142_TM_MAX_FLOWS || !configs) {
		c->result = -1;
		mutex_unlock(&tm_lock);
		return -1;
	}
	/* A new expansion, or a fold back, replaces whatever served the flow. */
	tm_forget_sub_flows_locked(flowId);
	configs[0].flowId = flowId;
	tm_store_qos_locked(flowId, &configs[0]);
	if (num >= 2) {
		struct tm_flow *f;

		for (i = 1; i < num; i++) {
			configs[i].flowId = tm_new_sub_flow_id_locked();
			tm_store_qos_locked(configs[i].flowId, &configs[i]);
		}
		// Looked up rather than assumed, because storing does nothing when the table has no free
		// slot.
		f = tm_flow_find_locked(flowId);
		if (f) {
			for (i = 0; i < num; i++)
				f->expanded[i] = configs[i].flowId;
			f->nexpanded = num;
		}
	}
	// Recorded last, so that the entry holds the ids just assigned.
	tm_bytes(c, configs, num * sizeof(*configs));
	mutex_unlock(&tm_lock);
	return 0;
}
EXPORT_SYMBOL(omci_dmm_qos_flow_expand);

/* ---- the switch driver ---- */
static int tm_finish(struct tr142_tm_call *c, int result)
{
	// Sets the result while tm_lock still protects the entry, then unlocks. A switch function that
	// has taken tm_lock must leave through here exactly once and not touch c afterwards.
	c->result = result;
	mutex_unlock(&tm_lock);
	return result;
}

int vx_cls_rule_add(vx_cls_rule_t *rule)
{
	struct tr142_tm_call *c;
	int r;

	mutex_lock(&tm_lock);
	c = tm_record_locked(TR142_TM_OP_CLS_RULE_ADD);
	if (!rule)
		return tm_finish(c, -1);
	tm_bytes(c, rule, TR142_TM_CLS_RULE_SIZE);
	// A forced result stands in for the whole operation: the call is recorded, but the rule table
	// stays as it was even when the forced value is 0. A null rule has been refused before this
	// and uses up no forced result.
	if (tm_forced_locked(TR142_TM_OP_CLS_RULE_ADD, &r))
		return tm_finish(c, r);
	if (tm_nrules == TM_MAX_RULES)
		return tm_finish(c, -1);
	memcpy(tm_rules[tm_nrules++], rule, TR142_TM_CLS_RULE_SIZE);
	return tm_finish(c, 0);
}
EXPORT_SYMBOL(vx_cls_rule_add);

int vx_cls_rule_delete(unsigned int index)
{
	struct tr142_tm_call *c;
	unsigned int i, kept = 0;
	int r;

	mutex_lock(&tm_lock);
	c = tm_record_locked(TR142_TM_OP_CLS_RULE_DELETE);
	tm_scalar(c, index);
	if (tm_forced_locked(TR142_TM_OP_CLS_RULE_DELETE, &r))
		return tm_finish(c, r);
	for (i = 0; i < tm_nrules; i++) {
		u32 rule_index;

		// A rule's index is its first four bytes, copied out because a byte array promises no
		// alignment for a u32.
		memcpy(&rule_index, tm_rules[i], sizeof(rule_index));
		if (rule_index == index)
			continue;
		// Kept rules move down in order over removed ones: deleting index 7 from 7, 3, 7, 5 leaves
		// 3, 5 and kept 2. An index that no rule has changes nothing and still answers 0.
		if (kept != i)
			memcpy(tm_rules[kept], tm_rules[i], TR142_TM_CLS_RULE_SIZE);
		kept++;
	}
	tm_nrules = kept;
	return tm_finish(c, 0);
}
EXPORT_SYMBOL(vx_cls_rule_delete);

// Describes num ports from first on: 0 and 4 give min 0, max 3 and mask 0xf, while port 9 alone
// gives 9, 9 and 0x200. With no ports, min and max are -1.
static void tm_fill_port_type(vx_portType_info_t *info, u32 first, u32 num)
{
	info->portNum = num;
	info->min = num ? (s32)first : -1;
	info->max = num ? (s32)(first + num - 1) : -1;
	info->portmask.bits = 0;
	// A range that does not fit in 32 bits leaves the mask 0. Comparing num with 32 - first avoids
	// an overflow in first + num, and the 64-bit shift keeps num 32 valid.
	if (num > 0 && first < 32 && num <= 32 - first)
		info->portmask.bits = (u32)((((u64)1 << num) - 1) << first);
}

int vx_switch_deviceInfo_get(vx_switch_devInfo_t *devInfo)
{
	struct tr142_tm_call *c;
	int i, r;

	mutex_lock(&tm_lock);
	c = tm_record_locked(TR142_TM_OP_DEVICEINFO_GET);
	if (!devInfo)
		return tm_finish(c, -1);
	// Returns before devInfo is written, so under a forced result the caller's struct keeps what
	// it held.
	if (tm_forced_locked(TR142_TM_OP_DEVICEINFO_GET, &r))
		return tm_finish(c, r);
	/* A small gateway switch: four GE ports, the PON port, and the CPU port. */
	memset(devInfo, 0, sizeof(*devInfo));
	devInfo->chipId = 0x9607;
	devInfo->revision = 1;
	devInfo->port_number = 11;
	tm_fill_port_type(&devInfo->cpu, (u32)tm_cpu_port, 1);
	tm_fill_port_type(&devInfo->ge, 0, 4);
	tm_fill_port_type(&devInfo->ether, 0, 4);
	tm_fill_port_type(&devInfo->all, 0, 11);
	for (i = 0; i < ARRAY_SIZE(devInfo->capacityInfo.limit); i++)
		devInfo->capacityInfo.limit[i] = 1024;
	devInfo->cpuPort = tm_cpu_port;
	devInfo->rgmiiPort = -1;
	devInfo->ponPort = 5;
	devInfo->swPboLbPort = -1;
	tm_scalar(c, devInfo->cpuPort);
	return tm_finish(c, 0);
}
EXPORT_SYMBOL(vx_switch_deviceInfo_get);

int vx_qos_dscp2pbit_set(vx_qos_dscp2Pbit_t *table)
{
	struct tr142_tm_call *c;
	int r;

	mutex_lock(&tm_lock);
	c = tm_record_locked(TR142_TM_OP_DSCP2PBIT_SET);
	if (!table)
		return tm_finish(c, -1);
	// Recorded before the forced result is looked up, so a call made to fail still shows its
	// table.
	tm_bytes(c, table, TR142_TM_DSCP2PBIT_SIZE);
	if (tm_forced_locked(TR142_TM_OP_DSCP2PBIT_SET, &r))
		return tm_finish(c, r);
	memcpy(tm_dscp, table, sizeof(tm_dscp));
	// Tells a table of zeros from no table set; the snapshot reports it as dscp_set.
	tm_dscp_set = true;
	return tm_finish(c, 0);
}
EXPORT_SYMBOL(vx_qos_dscp2pbit_set);

static struct tm_group *tm_group_locked(int id)
{
	unsigned int i;

	for (i = 0; i < tm_ngroups; i++)
		if (tm_groups[i].id == id)
			return &tm_groups[i];
	return NULL;
}

int vx_misc_vlanGroupMacLimit_add(unsigned int portId, int limiter, int *vlanGroupId)
{
	struct tr142_tm_call *c;
	struct tm_group *g;
	int r;

	mutex_lock(&tm_lock);
	c = tm_record_locked(TR142_TM_OP_MACLIMIT_ADD);
	tm_scalar(c, portId);
	tm_scalar(c, limiter);
	if (!vlanGroupId)
		return tm_finish(c, -1);
	if (tm_forced_locked(TR142_TM_OP_MACLIMIT_ADD, &r))
		return tm_finish(c, r);
	if (tm_ngroups == TM_MAX_GROUPS)
		return tm_finish(c, -1);
	// No group is removed before a reset, so the first tm_ngroups places are the ones in use and
	// an id is not given out twice.
	g = &tm_groups[tm_ngroups++];
	memset(g, 0, sizeof(*g));
	g->id = tm_next_group++;
	g->portId = portId;
	g->limiter = limiter;
	*vlanGroupId = g->id;
	// A third scalar after port and limit, present only when a group was really made.
	tm_scalar(c, g->id);
	return tm_finish(c, 0);
}
EXPORT_SYMBOL(vx_misc_vlanGroupMacLimit_add);

int vx_misc_vlanGroupMacLimit_set(int vlanGroupId, int vid, int limiter)
{
	struct tr142_tm_call *c;
	struct tm_group *g;
	unsigned int i;
	int r;

	mutex_lock(&tm_lock);
	c = tm_record_locked(TR142_TM_OP_MACLIMIT_SET);
	tm_scalar(c, vlanGroupId);
	tm_scalar(c, vid);
	tm_scalar(c, limiter);
	if (tm_forced_locked(TR142_TM_OP_MACLIMIT_SET, &r))
		return tm_finish(c, r);
	g = tm_group_locked(vlanGroupId);
	if (!g)
		return tm_finish(c, TM_UNKNOWN_GROUP);
	// A vid the group already has gets its new limit in place, so even a full group can be
	// changed; a new vid needs a free pair.
	for (i = 0; i < g->nvids; i++) {
		if (g->vids[i][0] == vid) {
			g->vids[i][1] = limiter;
			return tm_finish(c, 0);
		}
	}
	if (g->nvids == TM_MAX_GROUP_VIDS)
		return tm_finish(c, -1);
	g->vids[g->nvids][0] = vid;
	g->vids[g->nvids][1] = limiter;
	g->nvids++;
	return tm_finish(c, 0);
}
EXPORT_SYMBOL(vx_misc_vlanGroupMacLimit_set);

int vx_misc_vlanGroupMacLimit_del(int vlanGroupId, int vid)
{
	struct tr142_tm_call *c;
	struct tm_group *g;
	unsigned int i, kept = 0;
	int r;

	mutex_lock(&tm_lock);
	c = tm_record_locked(TR142_TM_OP_MACLIMIT_DEL);
	tm_scalar(c, vlanGroupId);
	tm_scalar(c, vid);
	if (tm_forced_locked(TR142_TM_OP_MACLIMIT_DEL, &r))
		return tm_finish(c, r);
	g = tm_group_locked(vlanGroupId);
	if (!g)
		return tm_finish(c, TM_UNKNOWN_GROUP);
	// Closes the gaps as it goes. A vid the group does not have still answers 0, and a group left
	// without vids stays known.
	for (i = 0; i < g->nvids; i++) {
		if (g->vids[i][0] == vid)
			continue;
		g->vids[kept][0] = g->vids[i][0];
		g->vids[kept][1] = g->vids[i][1];
		kept++;
	}
	g->nvids = kept;
	return tm_finish(c, 0);
}
EXPORT_SYMBOL(vx_misc_vlanGroupMacLimit_del);

/* ---- the control device ---- */
static const size_t tm_slot_record_size[TR142_TM_CALLBACK_SLOTS] = {
	[TR142_TM_SLOT_MC_BC_INFO_SET] = TR142_TM_MCBC_INFO_SIZE,
	[TR142_TM_SLOT_VEIP_INFO_SET] = TR142_TM_VEIP_INFO_SIZE,
	[TR142_TM_SLOT_L2_INFO_SET] = TR142_TM_L2_INFO_SIZE,
	[TR142_TM_SLOT_DSCP2PBIT_SET] = TR142_TM_DSCP2PBIT_SIZE,
};

/* Calls one slot as the manager would, from the caller's process context.
 * The record is a private copy of exactly the record's size, so a callback
 * that reads beyond it or keeps it is caught by the slab's checks. */
static long tm_slot_call(struct tr142_tm_slot_call *sc)
{
	// The range is tested before the table is indexed, since slot comes from user space. Slots
	// with size 0 take no record and work from args.
	const size_t size = sc->slot < TR142_TM_CALLBACK_SLOTS ? tm_slot_record_size[sc->slot] : 0;
	void *rec = NULL;
	// MACLIMIT_ADD passes its address to the callback, which can store the new group's id there;
	// for the other slots args[2] comes back unchanged in vlan_group_id.
	int vlan_group_id = (int)sc->args[2];
	const omci_dmm_cb_t *t;
	int r = 0;

	if (sc->slot >= TR142_TM_CALLBACK_SLOTS)
		return -EINVAL;
	if (size && !sc->null_record) {
		if (sc->record_len != size)
			return -EINVAL;
		rec = kmemdup(sc->record, size, GFP_KERNEL);
		if (!rec)
			return -ENOMEM;
	}
	// Held for the whole callback. The callback may call the flow and switch functions above,
	// which take just tm_lock, but one that registered or unregistered would wait for itself.
	down_read(&tm_table_sem);
	t = tm_table;
	sc->called = 0;
// With no table or an empty slot, called and r stay 0, so user space can tell this from a callback
// that returned 0.
#define TM_CALL(fn, ...)                         \
	do {                                     \
		if (t && t->fn) {                \
			sc->called = 1;          \
			r = t->fn(__VA_ARGS__);  \
		}                                \
	} while (0)
	switch (sc->slot) {
	case TR142_TM_SLOT_PON_WAN_INFO_SET:
		TM_CALL(omci_dm_pon_wan_info_set, NULL);
		break;
	case TR142_TM_SLOT_PON_WAN_INFO_DEL:
		TM_CALL(omci_dm_pon_wan_info_del, (unsigned int)sc->args[0]);
		break;
	case TR142_TM_SLOT_MC_BC_INFO_SET:
		TM_CALL(omci_dm_ds_mc_bc_info_set, rec);
		break;
	case TR142_TM_SLOT_MC_BC_INFO_DEL:
		TM_CALL(omci_dm_ds_mc_bc_info_del, (unsigned int)sc->args[0]);
		break;
	case TR142_TM_SLOT_VEIP_INFO_SET:
		TM_CALL(omci_dm_veip_info_set, rec);
		break;
	case TR142_TM_SLOT_VEIP_INFO_DEL:
		TM_CALL(omci_dm_veip_info_del, (unsigned int)sc->args[0]);
		break;
	case TR142_TM_SLOT_L2_INFO_SET:
		TM_CALL(omci_dm_l2_info_set, rec);
		break;
	case TR142_TM_SLOT_L2_INFO_DEL:
		TM_CALL(omci_dm_l2_info_del, (unsigned int)sc->args[0]);
		break;
	case TR142_TM_SLOT_DSCP2PBIT_SET:
		TM_CALL(omci_dm_qos_dscp2pbit_set, rec);
		break;
	case TR142_TM_SLOT_MACLIMIT_ADD:
		TM_CALL(omci_dm_l2_vlanGroupMacLimit_add, (unsigned int)sc->args[0], (int)sc->args[1], &vlan_group_id);
		break;
	case TR142_TM_SLOT_MACLIMIT_SET:
		TM_CALL(omci_dm_l2_vlanGroupMacLimit_set, (int)sc->args[0], (int)sc->args[1], (int)sc->args[2]);
		break;
	case TR142_TM_SLOT_MACLIMIT_DEL:
		TM_CALL(omci_dm_l2_vlanGroupMacLimit_del, (int)sc->args[0], (int)sc->args[1]);
		break;
	}
#undef TM_CALL
	up_read(&tm_table_sem);
	kfree(rec);
	sc->result = r;
	sc->vlan_group_id = vlan_group_id;
	// The callback's own answer travels in sc->result; the return value tells whether the call
	// could be made.
	return 0;
}

static long tm_read_calls(struct tr142_tm_read_calls __user *uarg)
{
	struct tr142_tm_read_calls rc;
	struct tr142_tm_call __user *out;
	struct tr142_tm_call *c;
	unsigned int n = 0;

	if (copy_from_user(&rc, uarg, sizeof(rc)))
		return -EFAULT;
	out = u64_to_user_ptr(rc.calls);
	c = kmalloc(sizeof(*c), GFP_KERNEL);
	if (!c)
		return -ENOMEM;
	// Takes one entry at a time and drops tm_lock before copy_to_user, which can wait on a user
	// page, so calls go on being recorded in between. The loop stops at rc.max or at an empty
	// ring; a count below max therefore means the ring was drained.
	while (n < rc.max) {
		mutex_lock(&tm_lock);
		if (tm_calls_count == 0) {
			mutex_unlock(&tm_lock);
			break;
		}
		*c = tm_calls[tm_calls_head];
		tm_calls_head = (tm_calls_head + 1) % TM_MAX_CALLS;
		tm_calls_count--;
		mutex_unlock(&tm_lock);
		if (copy_to_user(&out[n], c, sizeof(*c))) {
			kfree(c);
			return -EFAULT;
		}
		n++;
	}
	kfree(c);
	rc.count = n;
	return copy_to_user(uarg, &rc, sizeof(rc)) ? -EFAULT : 0;
}

static void tm_sim_reset_faults(void);
static void tm_let_go_full(u32 portid, bool all);
static long tm_sim_ioctl(unsigned int cmd, void __user *uarg);

// Zero counts are enough to empty the rules and groups. tm_live keeps its value, as clearing it
// would lose track of what has not been released. The fault and full-agent spinlocks are taken
// inside tm_lock here, so code holding one of them must not take tm_lock.
static void tm_reset_locked(void)
{
	memset(tm_flows, 0, sizeof(tm_flows));
	tm_next_sub_flow = TM_FIRST_SUB_FLOW;
	tm_nrules = 0;
	tm_ngroups = 0;
	tm_next_group = 1;
	tm_cpu_port = TM_DEFAULT_CPU_PORT;
	memset(tm_dscp, 0, sizeof(tm_dscp));
	memset(tm_forced, 0, sizeof(tm_forced));
	tm_calls_head = 0;
	tm_calls_count = 0;
	tm_calls_lost = 0;
	tm_seq = 0;
	tm_dscp_set = false;
	tm_sim_reset_faults();
}

static long tm_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	void __user *uarg = (void __user *)arg;

	switch (cmd) {
	case TR142_TM_IOC_SLOT_CALL: {
		struct tr142_tm_slot_call *sc = memdup_user(uarg, sizeof(*sc));
		long r;

		if (IS_ERR(sc))
			return PTR_ERR(sc);
		r = tm_slot_call(sc);
		if (r == 0 && copy_to_user(uarg, sc, sizeof(*sc)))
			r = -EFAULT;
		kfree(sc);
		return r;
	}
	case TR142_TM_IOC_READ_CALLS:
		return tm_read_calls(uarg);
	case TR142_TM_IOC_SET_RESULT: {
		struct tr142_tm_result res;

		if (copy_from_user(&res, uarg, sizeof(res)))
			return -EFAULT;
		// Bounds the index into tm_forced and refuses the ops numbered before
		// TR142_TM_OP_CLS_RULE_ADD. The manager's functions do not look at forced results.
		if (res.op < TR142_TM_OP_CLS_RULE_ADD || res.op >= TR142_TM_OP_END)
			return -EINVAL;
		mutex_lock(&tm_lock);
		tm_forced[res.op].result = res.result;
		tm_forced[res.op].count = res.count;
		mutex_unlock(&tm_lock);
		return 0;
	}
	case TR142_TM_IOC_CLEAR_RESULTS:
		mutex_lock(&tm_lock);
		memset(tm_forced, 0, sizeof(tm_forced));
		mutex_unlock(&tm_lock);
		return 0;
	case TR142_TM_IOC_SET_CPU_PORT: {
		s32 port;

		if (copy_from_user(&port, uarg, sizeof(port)))
			return -EFAULT;
		mutex_lock(&tm_lock);
		tm_cpu_port = port;
		mutex_unlock(&tm_lock);
		return 0;
	}
	case TR142_TM_IOC_SET_FLOW_QOS: {
		struct tr142_tm_flow_qos q;
		omci_dm_flow_config_t cfg;

		if (copy_from_user(&q, uarg, sizeof(q)))
			return -EFAULT;
		memcpy(&cfg, q.config, sizeof(cfg));
		mutex_lock(&tm_lock);
		// Stored without an entry in the call record, so a flow prepared by user space does not
		// look like a call.
		tm_store_qos_locked(cfg.flowId, &cfg);
		mutex_unlock(&tm_lock);
		return 0;
	}
	case TR142_TM_IOC_STATUS: {
		struct tr142_tm_status st = {};
		const void *const *slots;
		int i;

		down_read(&tm_table_sem);
		st.registered = tm_table != NULL;
		// Reads the table as an array of pointers, which needs omci_dmm_cb_t to hold nothing but
		// callback pointers in the order of the slot numbers. A filled slot 3 sets bit 3, value 8;
		// without a table the loop does not run.
		slots = (const void *const *)tm_table;
		for (i = 0; slots && i < TR142_TM_CALLBACK_SLOTS; i++)
			if (slots[i])
				st.filled_slots |= 1u << i;
		up_read(&tm_table_sem);
		mutex_lock(&tm_lock);
		st.rules_in_force = tm_nrules;
		st.calls_pending = tm_calls_count;
		st.calls_lost = tm_calls_lost;
		mutex_unlock(&tm_lock);
		return copy_to_user(uarg, &st, sizeof(st)) ? -EFAULT : 0;
	}
	case TR142_TM_IOC_RESET: {
		long r = 0;

		// Held through the reset, so that no table can be registered between the test and the
		// clearing. tm_lock nests inside it, and taking the two the other way round elsewhere
		// could deadlock.
		down_read(&tm_table_sem);
		if (tm_table) {
			r = -EBUSY;
		} else {
			mutex_lock(&tm_lock);
			tm_reset_locked();
			mutex_unlock(&tm_lock);
		}
		up_read(&tm_table_sem);
		return r;
	}
	}
	return tm_sim_ioctl(cmd, uarg);
}

static const struct file_operations tm_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = tm_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
};

static struct miscdevice tm_misc = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = TR142_TM_NAME,
	.fops = &tm_fops,
	.mode = 0600,
};

static int __init tm_init(void)
{
	return misc_register(&tm_misc);
}

static void __exit tm_exit(void)
{
	// Drops the socket references still held; once the module and its tm_full are gone, nothing
	// could.
	tm_let_go_full(0, true);
	misc_deregister(&tm_misc);
}

module_init(tm_init);
module_exit(tm_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("OMCI data-model manager and switch driver stand-in for vlm_tr142 tests");

/* ---- stamps and fault points of vlm_tr142's kernel layer, and the state
 * snapshot, for tr142sim's kernel backend ----
 * Log lines and datagrams join the call record under tm_lock, so one
 * sequence orders them with the manager's and switch's calls. */
static bool tm_trace_on;
static atomic64_t tm_live = ATOMIC64_INIT(0);

void tr142_tm_account(int delta)
{
	atomic64_add(delta, &tm_live);
}
EXPORT_SYMBOL_GPL(tr142_tm_account);

struct tm_fault {
	u32 after;
	u32 times;
};
static DEFINE_SPINLOCK(tm_fault_lock);
static struct tm_fault tm_faults[TR142_FAULT_POINTS];
static struct tr142_tm_jitter tm_jitters[TR142_FAULT_POINTS];

void tr142_tm_trace_log(const char *text, unsigned int len)
{
	struct tr142_tm_call *c;

	// Read without the lock, so a log line does not wait while tracing is off. With tracing on,
	// tm_lock may sleep, and the caller must be in a context that allows it.
	if (!READ_ONCE(tm_trace_on))
		return;
	mutex_lock(&tm_lock);
	c = tm_record_locked(TR142_TM_OP_LOG);
	// The full length, even where tm_bytes keeps less of the text.
	tm_scalar(c, len);
	tm_bytes(c, text, len);
	mutex_unlock(&tm_lock);
}
EXPORT_SYMBOL_GPL(tr142_tm_trace_log);

/* Full agent sockets, held until their attempts are used up. */
#define TM_MAX_FULL_AGENTS 8
// One held socket, with a reference on sk. A null sk marks a free place; while sk is set, attempts
// is at least 1 and rcvbuf is the size to put back.
struct tm_full_agent {
	struct sock *sk;
	u32 portid;
	u32 attempts;
	int rcvbuf;
};
static DEFINE_SPINLOCK(tm_full_lock);
static struct tm_full_agent tm_full[TM_MAX_FULL_AGENTS];

static void tm_release_full(struct sock *sk, int rcvbuf)
{
	// sock_put comes last because it may free sk. Callers have already taken the entry out of
	// tm_full and dropped tm_full_lock, so each hold is released once.
	skb_queue_purge(&sk->sk_receive_queue);
	WRITE_ONCE(sk->sk_rcvbuf, rcvbuf);
	sock_put(sk);
}

/* A unicast to portid found its queue full: the last allowed one frees it. */
static void tm_full_attempt(u32 portid, int result)
{
	struct sock *sk = NULL;
	unsigned long flags;
	int i, rcvbuf = 0;

	if (result != -EAGAIN)
		return;
	spin_lock_irqsave(&tm_full_lock, flags);
	for (i = 0; i < TM_MAX_FULL_AGENTS; i++) {
		struct tm_full_agent *a = &tm_full[i];

		if (!a->sk || a->portid != portid)
			continue;
		// With attempts 2, the first full unicast leaves 1 and the second brings 0 and takes the
		// entry out. That second one has still failed; the emptied queue serves later ones.
		if (--a->attempts == 0) {
			sk = a->sk;
			rcvbuf = a->rcvbuf;
			a->sk = NULL;
		}
		break;
	}
	spin_unlock_irqrestore(&tm_full_lock, flags);
	if (sk)
		tm_release_full(sk, rcvbuf);
}

static void tm_let_go_full(u32 portid, bool all)
{
	unsigned long flags;
	int i;

	// Takes the lock anew for each place and releases the socket outside it. With all set, portid
	// is not looked at.
	for (i = 0; i < TM_MAX_FULL_AGENTS; i++) {
		struct sock *sk = NULL;
		int rcvbuf = 0;

		spin_lock_irqsave(&tm_full_lock, flags);
		if (tm_full[i].sk && (all || tm_full[i].portid == portid)) {
			sk = tm_full[i].sk;
			rcvbuf = tm_full[i].rcvbuf;
			tm_full[i].sk = NULL;
		}
		spin_unlock_irqrestore(&tm_full_lock, flags);
		if (sk)
			tm_release_full(sk, rcvbuf);
	}
}

static long tm_agent_full(const struct tr142_tm_agent_full *f)
{
	struct socket *sock;
	unsigned long flags;
	int err, i, slot = -1;

	// An earlier hold on this port ends first, so a new request replaces it; attempts 0 asks for
	// nothing more than that.
	tm_let_go_full(f->portid, false);
	if (f->attempts == 0)
		return 0;
	sock = sockfd_lookup(f->fd, &err);
	if (!sock)
		return err;
	if (!sock->sk || sock->sk->sk_family != AF_NETLINK) {
		sockfd_put(sock);
		return -EINVAL;
	}
	spin_lock_irqsave(&tm_full_lock, flags);
	for (i = 0; i < TM_MAX_FULL_AGENTS && slot < 0; i++)
		if (!tm_full[i].sk)
			slot = i;
	if (slot >= 0) {
		// A reference of its own, because sockfd_put below gives up the file: the sock then stays
		// valid even if user space closes the descriptor.
		sock_hold(sock->sk);
		tm_full[slot].sk = sock->sk;
		tm_full[slot].portid = f->portid;
		tm_full[slot].attempts = f->attempts;
		tm_full[slot].rcvbuf = f->rcvbuf;
	}
	spin_unlock_irqrestore(&tm_full_lock, flags);
	sockfd_put(sock);
	return slot >= 0 ? 0 : -ENOSPC;
}

void tr142_tm_trace_netlink(unsigned int portid, const void *data, unsigned int len, int result)
{
	struct tr142_tm_call *c;

	// Counted before the trace test, so held sockets are let go with tracing off too.
	tm_full_attempt(portid, result);
	if (!READ_ONCE(tm_trace_on))
		return;
	mutex_lock(&tm_lock);
	c = tm_record_locked(TR142_TM_OP_NETLINK);
	tm_scalar(c, portid);
	tm_scalar(c, len);
	tm_bytes(c, data, len);
	c->result = result;
	mutex_unlock(&tm_lock);
}
EXPORT_SYMBOL_GPL(tr142_tm_trace_netlink);

/* As the hosted platform counts: `after` passes succeed, then `times` fail. */
int tr142_tm_fault(unsigned int point)
{
	struct tm_fault *f;
	unsigned long flags;
	u32 one_in, max_us;
	int fail = 0;

	if (point >= TR142_FAULT_POINTS)
		return 0;
	spin_lock_irqsave(&tm_fault_lock, flags);
	f = &tm_faults[point];
	// With after 2 and times 1, two passes succeed, the third fails, and the fourth succeeds again
	// because times is then 0.
	if (f->times != 0) {
		if (f->after > 0) {
			f->after--;
		} else {
			if (f->times != TR142_TM_FOREVER)
				f->times--;
			fail = 1;
		}
	}
	// Copied under the lock and used after it, since usleep_range must not run with a spinlock
	// held.
	one_in = tm_jitters[point].one_in;
	max_us = tm_jitters[point].max_us;
	spin_unlock_irqrestore(&tm_fault_lock, flags);
	/* Only points of sleeping contexts take a jitter (see SET_JITTER). */
	if (!fail && one_in != 0 && max_us != 0 && get_random_u32() % one_in == 0) {
		// With one_in 4 and max_us 100, about one pass in four sleeps, for 1 to 100 microseconds.
		// A failing pass does not sleep.
		unsigned long us = 1 + get_random_u32() % max_us;

		usleep_range(us, us + 1);
	}
	return fail;
}
EXPORT_SYMBOL_GPL(tr142_tm_fault);

// SET_JITTER relies on this list, so a point added here must be passed only in contexts that may
// sleep.
static bool tm_point_may_sleep(unsigned int point)
{
	return point == TR142_FAULT_KMALLOC || point == TR142_FAULT_COPY_FROM_USER ||
	       point == TR142_FAULT_COPY_TO_USER;
}

/* Every fault point passes again, and none sleeps. */
static void tm_clear_faults(void)
{
	unsigned long flags;

	spin_lock_irqsave(&tm_fault_lock, flags);
	memset(tm_faults, 0, sizeof(tm_faults));
	memset(tm_jitters, 0, sizeof(tm_jitters));
	spin_unlock_irqrestore(&tm_fault_lock, flags);
}

// Runs under tm_lock when a reset calls it, so nothing here may take that lock.
static void tm_sim_reset_faults(void)
{
	tm_clear_faults();
	WRITE_ONCE(tm_trace_on, false);
	tm_let_go_full(0, true);
}

static long tm_snapshot(struct tr142_tm_snapshot __user *uarg)
{
	struct tr142_tm_snapshot s;
	struct tr142_tm_group *g = NULL;
	struct tr142_tm_flow *fl = NULL;
	u8 *rules = NULL;
	unsigned int i, n, nr = 0, ng = 0, nf = 0;
	long r = -ENOMEM;

	if (copy_from_user(&s, uarg, sizeof(s)))
		return -EFAULT;
	s.max_rules = min_t(u32, s.max_rules, TM_MAX_RULES);
	s.max_groups = min_t(u32, s.max_groups, TM_MAX_GROUPS);
	s.max_flows = min_t(u32, s.max_flows, TM_MAX_FLOWS);
	// Sized for full tables and allocated before tm_lock is taken, because the number of entries
	// in use is known only under the lock.
	rules = kvcalloc(TM_MAX_RULES, TR142_TM_CLS_RULE_SIZE, GFP_KERNEL);
	g = kvcalloc(TM_MAX_GROUPS, sizeof(*g), GFP_KERNEL);
	fl = kvcalloc(TM_MAX_FLOWS, sizeof(*fl), GFP_KERNEL);
	if (!rules || !g || !fl)
		goto out;
	// The tables are copied in one hold of the lock, so they show the same moment; the copies to
	// user space follow without it.
	mutex_lock(&tm_lock);
	nr = tm_nrules;
	memcpy(rules, tm_rules, (size_t)nr * TR142_TM_CLS_RULE_SIZE);
	ng = tm_ngroups;
	for (i = 0; i < ng; i++) {
		g[i].id = tm_groups[i].id;
		g[i].portId = tm_groups[i].portId;
		g[i].limiter = tm_groups[i].limiter;
		g[i].nvids = tm_groups[i].nvids;
		memcpy(g[i].vids, tm_groups[i].vids, sizeof(g[i].vids));
	}
	for (i = 0; i < TM_MAX_FLOWS; i++) {
		if (!tm_flows[i].used)
			continue;
		memcpy(fl[nf].qos, &tm_flows[i].qos, sizeof(fl[nf].qos));
		fl[nf].nexpanded = tm_flows[i].nexpanded;
		memcpy(fl[nf].expanded, tm_flows[i].expanded, sizeof(fl[nf].expanded));
		nf++;
	}
	s.dscp_set = tm_dscp_set;
	s.live_allocations = atomic64_read(&tm_live);
	memcpy(s.dscp, tm_dscp, sizeof(s.dscp));
	mutex_unlock(&tm_lock);
	r = -EFAULT;
	// With 25 rules and max_rules 10, ten are copied and nrules still says 25, which tells the
	// caller its array was too small. A maximum of 0 leaves the user pointer unused.
	n = min_t(u32, nr, s.max_rules);
	if (n && copy_to_user(u64_to_user_ptr(s.rules), rules, (size_t)n * TR142_TM_CLS_RULE_SIZE))
		goto out;
	n = min_t(u32, ng, s.max_groups);
	if (n && copy_to_user(u64_to_user_ptr(s.groups), g, n * sizeof(*g)))
		goto out;
	n = min_t(u32, nf, s.max_flows);
	if (n && copy_to_user(u64_to_user_ptr(s.flows), fl, n * sizeof(*fl)))
		goto out;
	s.nrules = nr;
	s.ngroups = ng;
	s.nflows = nf;
	r = copy_to_user(uarg, &s, sizeof(s)) ? -EFAULT : 0;
out:
	// kvfree accepts NULL, so this also serves the exit after a partly failed allocation.
	kvfree(rules);
	kvfree(g);
	kvfree(fl);
	return r;
}

static long tm_sim_ioctl(unsigned int cmd, void __user *uarg)
{
	switch (cmd) {
	case TR142_TM_IOC_SET_FAULT: {
		struct tr142_tm_fault f;
		unsigned long flags;

		if (copy_from_user(&f, uarg, sizeof(f)))
			return -EFAULT;
		if (f.point >= TR142_FAULT_POINTS)
			return -EINVAL;
		// Both values change under the lock, so a passing thread cannot pair the new after with
		// the old times. Setting times to 0 turns the point off.
		spin_lock_irqsave(&tm_fault_lock, flags);
		tm_faults[f.point].after = f.after;
		tm_faults[f.point].times = f.times;
		spin_unlock_irqrestore(&tm_fault_lock, flags);
		return 0;
	}
	case TR142_TM_IOC_CLEAR_FAULTS:
		tm_clear_faults();
		return 0;
	case TR142_TM_IOC_SET_JITTER: {
		struct tr142_tm_jitter j;
		unsigned long flags;

		if (copy_from_user(&j, uarg, sizeof(j)))
			return -EFAULT;
		// tr142_tm_fault sleeps at a point that has a jitter, so a point outside the sleeping ones
		// is refused here, before one can be stored.
		if (j.point >= TR142_FAULT_POINTS || !tm_point_may_sleep(j.point))
			return -EINVAL;
		spin_lock_irqsave(&tm_fault_lock, flags);
		tm_jitters[j.point] = j;
		spin_unlock_irqrestore(&tm_fault_lock, flags);
		return 0;
	}
	case TR142_TM_IOC_SNAPSHOT:
		return tm_snapshot(uarg);
	case TR142_TM_IOC_LOG_MARK:
		printk(KERN_DEBUG TR142_TM_NAME ": mark\n");
		return 0;
	case TR142_TM_IOC_AGENT_FULL: {
		struct tr142_tm_agent_full f;

		if (copy_from_user(&f, uarg, sizeof(f)))
			return -EFAULT;
		return tm_agent_full(&f);
	}
	case TR142_TM_IOC_TRACE: {
		u32 on;

		if (copy_from_user(&on, uarg, sizeof(on)))
			return -EFAULT;
		WRITE_ONCE(tm_trace_on, on != 0);
		return 0;
	}
	}
	return -ENOTTY;
}
