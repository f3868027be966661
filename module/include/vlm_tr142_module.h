// The module's internal tables, control block, logging rule, shared
// constants and the operations every area offers the others.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/atomic.h"
#include "kernel/bug.h"
#include "kernel/fs.h"
#include "kernel/hashtable.h"
#include "kernel/list.h"
#include "kernel/mutex.h"
#include "kernel/netlink.h"
#include "kernel/printk.h"
#include "kernel/slab.h"
#include "omci_dm_cb.h"
#include "omci_dm_sd.h"
#include "vlm_tr142.h"
#include "vx_switch.h"

// ---- shared constants ----
enum : int {
    TR142_RULE_DIRECTION_DS = 0,
    TR142_RULE_DIRECTION_US = 1,
};

enum : int {
    TR142_NL_ACTION_NONE = 0,
    TR142_NL_ACTION_CARRIER_ON = 1,
    TR142_NL_ACTION_CARRIER_OFF = 2,
};

enum : std::uint32_t {
    TR142_LOG_MOD_NONE = 0,
    TR142_LOG_MOD_QOS = 1,
    TR142_LOG_MOD_MCAST = 2,
    TR142_LOG_MOD_VEIP = 4,
    TR142_LOG_MOD_WANINFO = 8,
    TR142_LOG_MOD_L2 = 16,
    TR142_LOG_MOD_ALL = 31,
};

enum : std::uint32_t {
    TR142_LOG_LEVEL_OFF = 0,
    TR142_LOG_LEVEL_ERROR = 1,
    TR142_LOG_LEVEL_WARNING = 2,
    TR142_LOG_LEVEL_INFO = 3,
    TR142_LOG_LEVEL_DEBUG = 4,
};

#define TR142_MSG_RECORD_SIZE ((int)sizeof(vlm_tr142_msg_header_T))

// ---- control block ----
// Options and counters are read and written from several contexts without a
// lock: access them with READ_ONCE/WRITE_ONCE and the atomic helpers.
typedef struct vlm_tr142_control_s {
    std::uint32_t log_module;
    std::uint32_t log_level;
    std::uint8_t device_type;
    std::uint8_t tr247_set_rule_for_unmatched_veip;
    std::uint8_t tr247_rule_type_for_unmatched_veip;
    std::uint8_t rule_type_for_pptp;
    std::uint8_t specific_rule_for_unmatched_veip;
    std::uint32_t send_success;
    std::uint32_t send_fail;
    std::uint32_t resend_success;
    std::uint32_t resend_max;
    std::uint32_t resend_loop_max;
    std::uint32_t no_skb;
    std::uint32_t no_mem;
    std::uint8_t ds_ignore_pbit;
} vlm_tr142_control_t;

extern vlm_tr142_control_t g_vlm_tr142_ctrl;

// ---- logging rule ----
// A line is written when the module mask shares a bit with the line's module
// and the level allows it. Core lines use TR142_LOG_MOD_ALL (any bit).
static inline bool vlm_tr142_log_enabled(std::uint32_t module, std::uint32_t level)
{
    // The level first: with logging off, one read decides.
    return READ_ONCE(g_vlm_tr142_ctrl.log_level) >= level && (READ_ONCE(g_vlm_tr142_ctrl.log_module) & module) != 0;
}

// The line as given, under the logging rule.
#define TR142_LOG_RAW(module, level, fmt, ...)        \
    do {                                              \
        if (vlm_tr142_log_enabled((module), (level))) \
            printk(fmt __VA_OPT__(, ) __VA_ARGS__);   \
    } while (0)

// "[name] " followed by the line, for a shared helper that logs in the name
// of the operation that performs it.
#define TR142_LOG_AS(name, module, level, fmt, ...) \
    TR142_LOG_RAW(module, level, "[%s] " fmt, (name)__VA_OPT__(, ) __VA_ARGS__)

// "[operation] " followed by the line.
#define TR142_LOG(module, level, fmt, ...) TR142_LOG_AS(__func__, module, level, fmt __VA_OPT__(, ) __VA_ARGS__)

// ---- rules shared by every area ----
// A record has an upstream part for ONLY_US and BOTH, a downstream part for
// ONLY_DS and BOTH; any other direction has neither.
static inline bool vlm_tr142_dir_has_us(std::int32_t direction)
{
    return direction == OMCI_RULE_DIR_ONLY_US || direction == OMCI_RULE_DIR_BOTH;
}

static inline bool vlm_tr142_dir_has_ds(std::int32_t direction)
{
    return direction == OMCI_RULE_DIR_ONLY_DS || direction == OMCI_RULE_DIR_BOTH;
}

// Filter mask bits of an OMCI filter.
static inline bool vlm_tr142_filter_has(const omci_dm_filter_rule_t &rule, std::uint32_t bits)
{
    return (static_cast<std::uint32_t>(rule.filterMask) & bits) != 0;
}

static inline void vlm_tr142_filter_add(omci_dm_filter_rule_t &rule, std::uint32_t bits)
{
    rule.filterMask = static_cast<omci_dm_filter_mask_t>(static_cast<std::uint32_t>(rule.filterMask) | bits);
}

static inline void vlm_tr142_filter_set(omci_dm_filter_rule_t &rule, std::uint32_t bits)
{
    rule.filterMask = static_cast<omci_dm_filter_mask_t>(bits);
}

// ---- option predicates (read without a lock, each time they are asked) ----
// Unmatched VEIP flows ride the transparent WAN.
static inline bool vlm_tr142_tr247_enabled(void)
{
    return READ_ONCE(g_vlm_tr142_ctrl.tr247_set_rule_for_unmatched_veip) == 1;
}

// Unmatched untagged flows get the WANs that nobody holds.
static inline bool vlm_tr142_specific_rule_enabled(void)
{
    return READ_ONCE(g_vlm_tr142_ctrl.specific_rule_for_unmatched_veip) == 1;
}

// A rule kind (TR142_RULE_TYPE_SMUX or CF) is in a kind mask.
static inline bool vlm_tr142_kind_in(std::uint8_t mask, std::uint8_t kind)
{
    return (mask & kind) != 0;
}

// How unmatched flows ride the transparent WAN.
static inline bool vlm_tr142_tr247_rule_type_has(std::uint8_t kind)
{
    return vlm_tr142_kind_in(READ_ONCE(g_vlm_tr142_ctrl.tr247_rule_type_for_unmatched_veip), kind);
}

// What L2 bridge flows (and VEIP flows on bridged WANs) get.
static inline bool vlm_tr142_pptp_rule_type_has(std::uint8_t kind)
{
    return vlm_tr142_kind_in(READ_ONCE(g_vlm_tr142_ctrl.rule_type_for_pptp), kind);
}

// The WAN values of the transparent WAN: bridged, without VLAN and priority.
static inline bool vlm_tr142_is_transparent_wan_values(int vid, int pri, int type)
{
    return type == OMCI_MODE_BRIDGE && vid == -1 && pri == -1;
}

// ---- table nodes ----
typedef struct vlm_tr142_waninfo_list_s {
    std::uint32_t ifIndex; // the key of the table
    std::int32_t vid;      // VLAN id from user space; negative: none of its own
    std::int32_t pri;      // priority from user space; negative: none
    std::int32_t type;     // OMCI WAN mode (OMCI_MODE_*)
    std::int32_t mvid;     // multicast VLAN id, passed on to the agent
    // 1 while the WAN is in use: a connection holds it, or (transparent WAN)
    // the UNI ports are on PPTP for the unmatched flows it carries. Only
    // vlm_tr142_wan_in_use_refresh() writes it, from conn_num and
    // uni_port_pptp, which are what the connection list and the UNI port
    // type switch each decide on; the specific rule and the dump read it.
    std::uint8_t isRuleCfg;
    std::uint8_t omci_configured; // from user space, shown by the dump only
    std::int32_t omci_if_id;      // from user space, shown by the dump only
    struct list_head list;        // link in g_vlm_tr142_waninfo, table order
    // The UNI port type state of the transparent WAN: 1 once the ports were
    // switched to PPTP for unmatched flows (or would have been, without the
    // CF kind), back to 0 when the last of them left.
    std::uint8_t uni_port_pptp;
    // Connections that hold this ifIndex, and the sum of their flows (the
    // WAN's flow number), kept as they are tied and untied.
    std::uint32_t conn_num;
    std::uint32_t flow_num;
    struct hlist_head ties;  // the connections' ifIndex nodes that hold it (wan_link)
    struct hlist_node hnode; // link in the WAN table's index by ifIndex
    // Set by a walk of the engine to pick out the entries it has to visit
    // (vlm_tr142_veip.cpp); means nothing outside that walk.
    std::uint32_t walk_mark;
} vlm_tr142_waninfo_list_t;

// Some connection holds the WAN.
static inline bool vlm_tr142_wan_held(const vlm_tr142_waninfo_list_t *wan)
{
    return wan->conn_num != 0;
}

// The UNI ports of this (transparent) WAN are on PPTP for unmatched flows.
static inline bool vlm_tr142_wan_uni_pptp(const vlm_tr142_waninfo_list_t *wan)
{
    return wan->uni_port_pptp != 0;
}

// Recomputes the in-use byte from the states it summarises.
static inline void vlm_tr142_wan_in_use_refresh(vlm_tr142_waninfo_list_t *wan)
{
    wan->isRuleCfg = (vlm_tr142_wan_held(wan) || vlm_tr142_wan_uni_pptp(wan)) ? 1 : 0;
}

// A connection holds the WAN, or unmatched flows use it: the specific rule
// leaves such a WAN alone.
static inline bool vlm_tr142_wan_in_use(const vlm_tr142_waninfo_list_t *wan)
{
    return wan->isRuleCfg != 0;
}

struct vlm_tr142_connection_list_s;

// How a tie was made: the VEIP's record matched the WAN, the VEIP is the
// wildcard flow (which takes every WAN), or the specific rule gave an
// unmatched untagged flow a WAN that nobody held. The passes that undo ties
// read it: each undoes the ties of its own kind. (A flow that the
// transparent WAN carries holds no tie: its VEIP node keeps the kinds of
// rule it got, see vlm_tr142_veip_carried_by_transparent.)
enum vlm_tr142_tie_kind_t : std::uint8_t {
    TR142_TIE_MATCH = 0,
    TR142_TIE_WILDCARD = 1,
    TR142_TIE_SPECIFIC = 2,
};

typedef struct vlm_tr142_ifIndex_list_s {
    std::uint32_t ifIndex;     // a WAN of the connection
    vlm_tr142_tie_kind_t kind; // how this tie was made
    struct list_head list;     // link in the connection's ifIndex_list, order of tying
    // Link in the ties of the WAN entry with this ifIndex, and that entry
    // (there always is one: a WAN entry goes only once nothing holds it);
    // the connection of this node.
    struct hlist_node wan_link;
    struct vlm_tr142_waninfo_list_s *wan;
    struct vlm_tr142_connection_list_s *conn;
} vlm_tr142_ifIndex_list_t;

// The WAN table's entry for the tie's ifIndex, without a look-up: the entry
// the tie was made to, as long as that entry is in the table. It always is
// for a tie the engine made (an entry leaves the table only once nothing
// holds it); a tie made by hand to a record outside the table has none.
static inline vlm_tr142_waninfo_list_t *vlm_tr142_tie_wan(const vlm_tr142_ifIndex_list_t *node)
{
    vlm_tr142_waninfo_list_t *wan = node->wan;
    return (wan != nullptr && !hlist_unhashed(&wan->hnode)) ? wan : nullptr;
}

typedef struct vlm_tr142_connection_list_s {
    std::uint32_t connectionId;                                    // the VEIP flow's id; the key of the list
    struct list_head ifIndex_list;                                 // the WANs it is tied to (vlm_tr142_ifIndex_list_t)
    std::uint8_t specific_rule;                                    // 1: made by the specific rule; copied into ifInfo
                                                                   // and dumped (the passes read the ties' kinds)
    std::uint32_t valid_queue_num;                                 // entries of flow_qos_config in use (QoS writes it)
    omci_dm_flow_config_t flow_qos_config[VLM_TR142_FLOW_NUM_MAX]; // the flows, QoS writes them
    vlm_tr142_vlan_rule_t vlan_rule;                               // the VEIP flow's rule when the connection was made
    struct list_head list;                                         // link in g_vlm_tr142_connection_list
    // The flow id the QoS expansion was made for; the fold back at the
    // connection's end is made for the same flow.
    std::uint32_t expanded_flowId;
    // The weight of vlan_rule.usFilterRule, which never changes: the
    // upstream priority of every FLOW_ID message.
    int us_weight;
    struct hlist_node hnode; // link in the connection list's index by connectionId
} vlm_tr142_connection_list_t;

typedef struct vlm_tr142_veipinfo_list_s {
    omci_dm_veip_info_t veip_info; // the last record set for this connectionId
    std::uint8_t is_match_waninfo; // 1 while a connection exists for this VEIP
    // Kinds in force (TR142_RULE_TYPE_SMUX: the agent has its flow id; CF:
    // switch rules are installed under connectionId). Read through the
    // accessors below.
    std::uint8_t isRuleCfg;
    struct list_head list;   // link in g_vlm_tr142_veipinfo, order of arrival
    struct hlist_node hnode; // link in the VEIP list's index by connectionId
    std::uint32_t walk_mark; // as the WAN entry's
    // Grows with each node put in the list: list order is the order of seq.
    std::uint64_t seq;
} vlm_tr142_veipinfo_list_t;

// A connection ties the VEIP to at least one WAN.
static inline bool vlm_tr142_veip_connected(const vlm_tr142_veipinfo_list_t *node)
{
    return node->is_match_waninfo != 0;
}

// The kind (TR142_RULE_TYPE_SMUX or CF) is in force for the VEIP.
static inline bool vlm_tr142_veip_has_kind(const vlm_tr142_veipinfo_list_t *node, std::uint8_t kind)
{
    return (node->isRuleCfg & kind) != 0;
}

// An unmatched VEIP that the transparent WAN carries.
static inline bool vlm_tr142_veip_carried_by_transparent(const vlm_tr142_veipinfo_list_t *node)
{
    return node->is_match_waninfo == 0 && node->isRuleCfg != 0;
}

typedef struct vlm_tr142_l2info_list_s {
    omci_dm_l2_info_t l2_info; // the last record set for this connectionId
    struct list_head list;     // link in g_vlm_tr142_l2info, order of arrival
    // The first set put switch rules in (CF was in rule_type_for_pptp then):
    // the delete takes them out whatever the option says by then.
    bool cls_rules;
} vlm_tr142_l2info_list_t;

typedef struct vlm_tr142_mc_bcinfo_list_s {
    omci_dm_ds_bc_mc_info_t mc_bc_info; // the last record set for this connectionId
    struct list_head list;              // link in g_vlm_tr142_mc_bcinfo, order of arrival
    // Some set put a switch rule in (device_type was 0 then): the delete
    // takes the rules of the id out whatever device_type says by then.
    bool switch_rule;
} vlm_tr142_mc_bcinfo_list_t;

// ---- locks, list heads and records ----
// Guards the WAN table, the VEIP list, the connection list with its QoS
// state, and g_vlm_tr142_qosinfo.
extern struct mutex update_waninfo_lock;

// The L2 and MC/BC lists have locks of their own. Lock order: a thread that
// holds update_waninfo_lock may take one of these; a thread that holds one of
// these never takes update_waninfo_lock. Neither is ever taken twice.
extern struct mutex g_vlm_tr142_l2info_lock;
extern struct mutex g_vlm_tr142_mc_bcinfo_lock;

// Each table below names its lock, and each operation of this header names
// the lock its caller must hold (REQUIRES: it asserts it with
// lockdep_assert_held as its first line) or must not hold (EXCLUDES: it
// takes it itself). clang checks both at compile time; the hosted platform
// checks the assertions at run time. A file's own helpers say REQUIRES
// without the assertion: clang checks each of their calls, and the
// operations that call them have asserted the lock already.

extern vlm_tr142_veipinfo_list_t g_vlm_tr142_veipinfo GUARDED_BY(update_waninfo_lock);
extern vlm_tr142_connection_list_t g_vlm_tr142_connection_list GUARDED_BY(update_waninfo_lock);
extern vlm_tr142_waninfo_list_t g_vlm_tr142_waninfo GUARDED_BY(update_waninfo_lock);
extern vlm_tr142_l2info_list_t g_vlm_tr142_l2info GUARDED_BY(g_vlm_tr142_l2info_lock);
extern vlm_tr142_mc_bcinfo_list_t g_vlm_tr142_mc_bcinfo GUARDED_BY(g_vlm_tr142_mc_bcinfo_lock);
extern vlm_tr142_qos_queues_t g_vlm_tr142_qosinfo GUARDED_BY(update_waninfo_lock);

extern struct sock *vlm_tr142_nl_sk;
extern std::int32_t vlm_tr142_nl_pid;
// Held by every sender from its first look at the socket to its last use of
// it, so that stop can wait out the senders in flight before it releases the
// socket. Senders sleep (allocations), hence a sleeping lock.
extern struct mutex vlm_tr142_nl_send_lock;
extern omci_dmm_cb_t omci_cb;

// ---- module lifecycle ----
int vlm_tr142_module_init(void);
void vlm_tr142_module_exit(void);
void vlm_tr142_init_control_option(void);

// ---- proc files ----
void vlm_tr142_init_procfs(void);
void vlm_tr142_exit_procfs(void);
// Drops the handles of an earlier run without touching the platform, so a
// start in the same image begins as a fresh load.
void vlm_tr142_procfs_forget(void);
// Sets the option key to value at load, as a write of "options" would;
// false for an unknown key or a value out of range (nothing changes).
bool vlm_tr142_option_load(const char *key, std::uint64_t value);

// ---- debugfs: the tables as text (vlm_tr142_snapshot.cpp) ----
void vlm_tr142_init_debugfs(void);
void vlm_tr142_exit_debugfs(void);
void vlm_tr142_debugfs_forget(void);

// ---- agent netlink channel ----
int vlm_tr142_nl_init(void);
void vlm_tr142_nl_exit(void);
void vlm_tr142_nl_recv_msg(struct sk_buff *skb);
int vlm_tr142_nl_send_msg(vlm_tr142_nlmsg_cmd_t cmd, const void *msg_data);
// The same send in two halves, for a caller that writes its record straight
// into the message: begin takes the send lock, checks the channel and the
// command, logs the command and allocates the record, all zero but the
// command word; the caller fills the command's record (when it got one) and
// hands it to end, which sends it, frees it and drops the lock. begin
// returns null, and end then -1, when the send fails before the record;
// every begin is followed by exactly one end, also then.
vlm_tr142_msg_header_T *vlm_tr142_nl_msg_begin(vlm_tr142_nlmsg_cmd_t cmd) ACQUIRE(vlm_tr142_nl_send_lock);
int vlm_tr142_nl_msg_end(vlm_tr142_msg_header_T *msg) RELEASE(vlm_tr142_nl_send_lock);
// Builds the 380-byte record for cmd from the command's record (or none).
void vlm_tr142_nl_build_msg(vlm_tr142_msg_header_T *msg, vlm_tr142_nlmsg_cmd_t cmd, const void *msg_data);

// ---- control device ----
long vlm_tr142_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
void vlm_tr142_init_ioctl(void);
void vlm_tr142_exit_ioctl(void);
// Drops the device pieces of an earlier run, as vlm_tr142_procfs_forget.
void vlm_tr142_ioctl_forget(void);

// ---- diagnostic dumps ----
extern const char *const vlm_tr142_str_tagAction[5];
extern const char *const vlm_tr142_str_tagTpidAction[4];
extern const char *const vlm_tr142_str_tagVidAction[5];
extern const char *const vlm_tr142_str_tagPriAction[6];
extern const char *const vlm_tr142_str_tagDeiAction[4];
extern const char *const vlm_tr142_str_direction[4];
extern const char *const vlm_tr142_str_dsPriorityAct[3];

int vlm_tr142_filter_rule_info_dump(omci_dm_filter_rule_t filter_rule);
int vlm_tr142_vlan_action_info_dump(omci_pon_wan_vlan_action_t vlan_action);
int vlm_tr142_veip_info_dump(void) EXCLUDES(update_waninfo_lock);
int vlm_tr142_l2_info_dump(void) EXCLUDES(g_vlm_tr142_l2info_lock);
int vlm_tr142_mc_bc_info_dump(void) EXCLUDES(g_vlm_tr142_mc_bcinfo_lock);
int vlm_tr142_qos_info_dump(void) EXCLUDES(update_waninfo_lock);
int vlm_tr142_waninfo_dump(void) EXCLUDES(update_waninfo_lock);
int vlm_tr142_connection_list_dump(void) EXCLUDES(update_waninfo_lock);
int vlm_tr142_control_options_dump(void);
int vlm_tr142_resend_status_dump(void);

// ---- user WAN table ----
vlm_tr142_waninfo_list_t *vlm_tr142_waninfo_entry_get(unsigned int ifIndex) REQUIRES(update_waninfo_lock);
int vlm_tr142_waninfo_update(unsigned int ifIndex, int action, int vid, int pri, int type, int mvid,
                             unsigned char omci_configured, int omci_if_id) EXCLUDES(update_waninfo_lock);
int vlm_tr142_waninfo_free(void) EXCLUDES(update_waninfo_lock);
// Number of entries of type OMCI_MODE_BRIDGE.
unsigned int vlm_tr142_waninfo_bridged_num(void) REQUIRES(update_waninfo_lock);

// ---- VEIP rule matching ----
int vlm_tr142_veip_rule_match(const omci_dm_veip_info_t *pVeipInfo, int vid, int pri, int type);
int vlm_tr142_veip_rule_check_match_specific(const omci_dm_veip_info_t *pVeipInfo);

// ---- connection list ----
vlm_tr142_connection_list_t *vlm_tr142_connection_entry_get(unsigned int connectionId) REQUIRES(update_waninfo_lock);
vlm_tr142_connection_list_t *vlm_tr142_connection_entry_get_by_ifIndex(unsigned int ifIndex)
    REQUIRES(update_waninfo_lock);
vlm_tr142_ifIndex_list_t *vlm_tr142_ifIndex_entry_get(struct list_head *pHead, unsigned int ifIndex)
    REQUIRES(update_waninfo_lock);
unsigned int vlm_tr142_connection_get_flow_num_by_ifIndex(unsigned int ifIndex) REQUIRES(update_waninfo_lock);
int vlm_tr142_connection_list_update(vlm_tr142_veipinfo_list_t *veipinfo_entry, int action,
                                     vlm_tr142_waninfo_list_t *waninfo_entry, int specific_rule)
    REQUIRES(update_waninfo_lock);
int vlm_tr142_connection_list_free(void) EXCLUDES(update_waninfo_lock);

// The tie of one VEIP flow and one WAN, and its undoing. Each owns the whole
// change in its fixed order: for a tie the connection list first, then the
// agent's FLOW_ID add, then the carrier; for an untie the FLOW_ID delete
// first (built while the connection still holds the WAN), then the
// connection list, then the carrier. The tie is made by a match (the
// wildcard flow's is told apart by its id) or, with specific, by the
// specific rule. The specific rule's own untie (keep_lost) leaves the pair
// tied when the agent did not get its FLOW_ID delete, so that the two keep
// agreeing; it returns false then. (The passes that end a VEIP or a WAN untie what was kept so
// without it: nothing could untie it afterwards.)
void vlm_tr142_connection_tie(vlm_tr142_veipinfo_list_t *veip, vlm_tr142_waninfo_list_t *wan, bool specific)
    REQUIRES(update_waninfo_lock);
bool vlm_tr142_connection_untie(vlm_tr142_veipinfo_list_t *veip, vlm_tr142_waninfo_list_t *wan, bool keep_lost)
    REQUIRES(update_waninfo_lock);
// Whether the connection holds the WAN's ifIndex.
bool vlm_tr142_connection_holds(const vlm_tr142_connection_list_t *conn, const vlm_tr142_waninfo_list_t *wan)
    REQUIRES(update_waninfo_lock);
// The connection's tie to the WAN, or null (the walks over many pairs ask
// it inline).
static inline const vlm_tr142_ifIndex_list_t *vlm_tr142_connection_tie_of(const vlm_tr142_connection_list_t *conn,
                                                                          const vlm_tr142_waninfo_list_t *wan)
    REQUIRES(update_waninfo_lock)
{
    for (auto *node : list_entries(&conn->ifIndex_list, vlm_tr142_ifIndex_list_t, list))
        if (node->ifIndex == wan->ifIndex)
            return node;
    return nullptr;
}
// The tie was made by the specific rule.
static inline bool vlm_tr142_tie_is_specific(const vlm_tr142_ifIndex_list_t *tie)
{
    return tie->kind == TR142_TIE_SPECIFIC;
}
// The WAN entry goes: by then no connection holds it (checked).
void vlm_tr142_connection_wan_removed(vlm_tr142_waninfo_list_t *wan) REQUIRES(update_waninfo_lock);
// The connection's number of flows changed from old_num (QoS).
void vlm_tr142_connection_flows_changed(vlm_tr142_connection_list_t *conn, std::uint32_t old_num)
    REQUIRES(update_waninfo_lock);

// ---- records for the agent (one builder each) ----
// The interface part of a message, from a WAN entry; zero without one.
void vlm_tr142_if_info_fill(vlm_tr142_if_t *info, const vlm_tr142_waninfo_list_t *wan, std::uint8_t specific_rule);
// The VLAN rule of a VEIP record; the filter priorities stay 0.
void vlm_tr142_vlan_rule_fill(vlm_tr142_vlan_rule_t *rule, const omci_dm_veip_info_t &info);
// A FLOW_ID record on ifIndex with the rule and, when there is a WAN entry,
// its interface part (and, with adjust_ds, the downstream filter fitted to
// it); the filter priorities are the weights of the filters sent, the
// upstream one (us_weight, the weight of rule.usFilterRule) given by the
// caller, who may know it. Flow ids, connectionId and downstream priority
// are the caller's.
void vlm_tr142_flow_id_record_fill(vlm_tr142_nlmsg_flow_id_ctrl_t *msg, unsigned int ifIndex, int action,
                                   const vlm_tr142_vlan_rule_t &rule, int us_weight,
                                   const vlm_tr142_waninfo_list_t *wan, std::uint8_t specific_rule, bool adjust_ds);

// ---- flow ids and carrier ----
// The carrier message that a connection-list result asks for, if any.
void vlm_tr142_carrier_step(unsigned int ifIndex, int r);
int vlm_tr142_set_interface_carrier_by_ifIndex(unsigned int ifIndex, unsigned char action);
int vlm_tr142_connection_get_flow_id_list_by_connectionId(unsigned int connectionId,
                                                          vlm_tr142_nlmsg_flow_id_ctrl_t *flow_id_node)
    REQUIRES(update_waninfo_lock);
int vlm_tr142_connection_set_flow_id_by_connectionId(int connectionId, unsigned int ifIndex, int action)
    REQUIRES(update_waninfo_lock);
int vlm_tr142_connection_specific_rule_for_wan(vlm_tr142_waninfo_list_t *waninfo_entry,
                                               vlm_tr142_veipinfo_list_t *veipinfo_entry, int action)
    REQUIRES(update_waninfo_lock);

// ---- VEIP info lifecycle ----
vlm_tr142_veipinfo_list_t *vlm_tr142_veip_entry_get(unsigned int connectionId) REQUIRES(update_waninfo_lock);
int vlm_tr142_veip_info_set(omci_dm_veip_info_t *pVeipInfo) EXCLUDES(update_waninfo_lock);
int vlm_tr142_veip_info_del(unsigned int connectionId) EXCLUDES(update_waninfo_lock);
int vlm_tr142_veip_info_free(void) EXCLUDES(update_waninfo_lock);
int vlm_tr142_veip_rule_update_by_waninfo(vlm_tr142_waninfo_list_t *waninfo_entry, int action)
    REQUIRES(update_waninfo_lock);

// ---- transparent WAN ----
unsigned int vlm_tr142_veip_get_transparent_ifIndex(void) REQUIRES(update_waninfo_lock);
// The WAN entry is the transparent WAN (the one the above names), asked
// without a log line.
bool vlm_tr142_wan_is_transparent(const vlm_tr142_waninfo_list_t *wan) REQUIRES(update_waninfo_lock);
unsigned int vlm_tr142_veip_get_transparent_num(void) REQUIRES(update_waninfo_lock);
unsigned int vlm_tr142_veip_set_transparent_uni_port_type(unsigned int transparent_ifIndex)
    REQUIRES(update_waninfo_lock);
int vlm_tr142_veip_transparent_flow_id_set(vlm_tr142_veipinfo_list_t *veipinfo_node, unsigned int ifIndex, int action)
    REQUIRES(update_waninfo_lock);
int vlm_tr142_apply_tr247_set_rule_for_unmatched_veip(unsigned char enable) REQUIRES(update_waninfo_lock);
int vlm_tr142_veip_cls_rule_set(vlm_tr142_veipinfo_list_t *veipinfo_node, int action) REQUIRES(update_waninfo_lock);
// The transparent rule add and removal for one unmatched VEIP node and the
// transparent WAN t. They log in the name of the operation that performs
// them, which the caller passes (its __func__).
void vlm_tr142_veip_transparent_rule_add(const char *caller, vlm_tr142_veipinfo_list_t *node, unsigned int t)
    REQUIRES(update_waninfo_lock);
void vlm_tr142_veip_transparent_rule_remove(const char *caller, vlm_tr142_veipinfo_list_t *node, unsigned int t)
    REQUIRES(update_waninfo_lock);

// ---- QoS ----
int vlm_tr142_qos_get_queue_num(void) REQUIRES(update_waninfo_lock);
int vlm_tr142_qos_get_weight_gcd(void) REQUIRES(update_waninfo_lock);
int weight_gcd(int wr1, int wr2);
int vlm_tr142_qos_get_queue_config(omci_dm_flow_config_t *pflow_qos_config, int current_queue_num)
    REQUIRES(update_waninfo_lock);
int vlm_tr142_qos_compare_queue_config(omci_dm_flow_config_t *config1, const omci_dm_flow_config_t *config2,
                                       int do_update);
int vlm_tr142_qos_flow_expand(vlm_tr142_connection_list_t *connection_node, unsigned int flowId, int action)
    REQUIRES(update_waninfo_lock);
int vlm_tr142_qos_queue_info_update(const vlm_tr142_qos_queues_t *pQueueInfo) EXCLUDES(update_waninfo_lock);
// The same, for a caller that already holds the lock (pQueueInfo not null).
int vlm_tr142_qos_queue_info_update_locked(const vlm_tr142_qos_queues_t *pQueueInfo) REQUIRES(update_waninfo_lock);

// ---- classification rules ----
int vlm_tr142_count_rule_tagging_weight(omci_dm_filter_rule_t filter_rule);
// The same weight, without copying the filter.
int vlm_tr142_filter_weight(const omci_dm_filter_rule_t &filter_rule);
int vlm_tr142_cls_filter_rule_add(vx_cls_filter_rule_t *pclsfilterRule, omci_dm_filter_rule_t filter_rule);
int vlm_tr142_cls_tag_action_add(vx_cls_rule_action_t *pclsruleAction, omci_pon_wan_vlan_action_t tag_action);
int vlm_tr142_cls_rule_add(unsigned int connectionId, unsigned int flowId, unsigned int ingressportmask, int direction,
                           int dsPriAct, unsigned int dsPri, omci_dm_filter_rule_t filter_rule,
                           omci_pon_wan_vlan_action_t outerTagAct, omci_pon_wan_vlan_action_t innerTagAct,
                           unsigned int rulePriority);
int vlm_tr142_cls_rule_delete(unsigned int connectionId);

// ---- L2 bridge info ----
int vlm_tr142_l2_info_set(omci_dm_l2_info_t *pL2Info) EXCLUDES(g_vlm_tr142_l2info_lock, update_waninfo_lock);
int vlm_tr142_l2_info_del(unsigned int connectionId) EXCLUDES(g_vlm_tr142_l2info_lock, update_waninfo_lock);
int vlm_tr142_l2_info_free(void) EXCLUDES(g_vlm_tr142_l2info_lock);
// Whether the L2 list holds no record; takes the L2 list's lock.
bool vlm_tr142_l2_info_empty(void) EXCLUDES(g_vlm_tr142_l2info_lock);

// ---- downstream MC/BC info ----
// switch_rule: the switch carries the flow (an add puts its rule in, a
// delete takes the rules of its id out); the message goes in every case.
int vlm_tr142_set_mcast_rule(omci_dm_ds_bc_mc_info_t *pMCASTInfo, int action, bool switch_rule);
int vlm_tr142_mc_bc_info_set(omci_dm_ds_bc_mc_info_t *pMCASTInfo) EXCLUDES(g_vlm_tr142_mc_bcinfo_lock);
int vlm_tr142_mc_bc_info_del(unsigned int connectionId) EXCLUDES(g_vlm_tr142_mc_bcinfo_lock);
int vlm_tr142_mc_bc_info_free(void) EXCLUDES(g_vlm_tr142_mc_bcinfo_lock);
unsigned int vlm_tr142_mc_bc_rule_count(void) EXCLUDES(g_vlm_tr142_mc_bcinfo_lock);
int vlm_tr142_mc_bc_rule_update_by_waninfo(unsigned int ifIndex, int action, int vid, int pri, int type, int mvid)
    REQUIRES(update_waninfo_lock);

// ---- DSCP table and MAC limits ----
int vlm_tr142_qos_dscp2pbit_set(omci_dm_qos_dscp2pbit_t *pDscp2PbitTable);
int vlm_tr142_vlanGroupMacLimit_add(unsigned int portId, int limiter, int *vlanGroupId);
int vlm_tr142_vlanGroupMacLimit_set(int vlanGroupId, int vid, int limiter);
int vlm_tr142_vlanGroupMacLimit_del(int vlanGroupId, int vid);
