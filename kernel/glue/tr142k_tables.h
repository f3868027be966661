/* SPDX-License-Identifier: GPL-2.0 */
/*
 * A copy of vlm_tr142's tables as its kernel layer hands it to a test
 * module, and the test module to user space: the WAN table, the VEIP list,
 * the connection list with the WANs each connection holds, the L2 and
 * MC/BC lists, the QoS queues and the options the ties depend on.
 *
 * One fixed layout everywhere: plain C with no kernel header (the kernel
 * layer's C++ sees none), fields of 8 and 32 bits only (int is 32 bits on
 * every Linux ABI; no 64-bit field, whose alignment differs between 32-bit
 * ABIs), the module's records as bytes of their own sizes (the users check
 * those against the platform's types). Each count is the table's real
 * length; where it exceeds the room below, only the first entries are
 * copied and the reader must say that the copy is short.
 */
#ifndef TR142K_TABLES_H
#define TR142K_TABLES_H

#define TR142K_TABLES_MAX_WANS 128
#define TR142K_TABLES_MAX_VEIPS 128
#define TR142K_TABLES_MAX_CONNECTIONS 128
#define TR142K_TABLES_MAX_TIES 1024 /* ifIndexes of all connections together */
#define TR142K_TABLES_MAX_L2 128
#define TR142K_TABLES_MAX_MCBC 128
#define TR142K_TABLES_FLOWS 8 /* flows of one connection */

/* Record sizes: omci_dm_veip_info_t, vlm_tr142_vlan_rule_t,
 * omci_dm_l2_info_t, omci_dm_ds_bc_mc_info_t, vlm_tr142_qos_queues_t. */
#define TR142K_TABLES_VEIP_INFO_SIZE 300
#define TR142K_TABLES_VLAN_RULE_SIZE 288
#define TR142K_TABLES_L2_INFO_SIZE 316
#define TR142K_TABLES_MCBC_INFO_SIZE 156
#define TR142K_TABLES_QOS_SIZE 196

struct tr142k_tables_wan {
	unsigned int ifIndex;
	int vid;
	int pri;
	int type;
	int mvid;
	unsigned char isRuleCfg;
	unsigned char reserved[3];
};

struct tr142k_tables_veip {
	unsigned char info[TR142K_TABLES_VEIP_INFO_SIZE];
	unsigned char is_match_waninfo;
	unsigned char isRuleCfg;
	unsigned char reserved[2];
};

struct tr142k_tables_connection {
	unsigned int connectionId;
	unsigned int specific_rule;
	unsigned int valid_queue_num;
	/* flow_qos_config[i].flowId for i < valid_queue_num (at most FLOWS) */
	unsigned int flowIds[TR142K_TABLES_FLOWS];
	/* The WANs it holds, in its order: ties[first_tie .. first_tie +
	 * nties), as far as they fit below TR142K_TABLES_MAX_TIES. */
	unsigned int first_tie;
	unsigned int nties;
	unsigned char vlan_rule[TR142K_TABLES_VLAN_RULE_SIZE];
};

struct tr142k_tables {
	/* options, as the control block holds them */
	unsigned int tr247_set_rule_for_unmatched_veip;
	unsigned int tr247_rule_type_for_unmatched_veip;
	unsigned int specific_rule_for_unmatched_veip;
	unsigned int rule_type_for_pptp;
	unsigned int device_type;
	int queues_in_use;
	int nl_pid; /* the agent's port the module sends to; 0: none */
	unsigned char qos[TR142K_TABLES_QOS_SIZE];
	/* real lengths (see above) */
	unsigned int nwans;
	unsigned int nveips;
	unsigned int nconnections;
	unsigned int nties;
	unsigned int nl2;
	unsigned int nmcbc;
	struct tr142k_tables_wan wans[TR142K_TABLES_MAX_WANS];
	struct tr142k_tables_veip veips[TR142K_TABLES_MAX_VEIPS];
	struct tr142k_tables_connection connections[TR142K_TABLES_MAX_CONNECTIONS];
	unsigned int ties[TR142K_TABLES_MAX_TIES];
	unsigned char l2[TR142K_TABLES_MAX_L2][TR142K_TABLES_L2_INFO_SIZE];
	unsigned char mcbc[TR142K_TABLES_MAX_MCBC][TR142K_TABLES_MCBC_INFO_SIZE];
};

/* The layout, spelt out so every user can check it. */
#define TR142K_TABLES_WAN_SIZE 24
#define TR142K_TABLES_VEIP_SIZE 304
#define TR142K_TABLES_CONNECTION_SIZE 340
#define TR142K_TABLES_SIZE                                                                        \
	(7 * 4 + TR142K_TABLES_QOS_SIZE + 6 * 4 + TR142K_TABLES_MAX_WANS * TR142K_TABLES_WAN_SIZE + \
	 TR142K_TABLES_MAX_VEIPS * TR142K_TABLES_VEIP_SIZE +                                      \
	 TR142K_TABLES_MAX_CONNECTIONS * TR142K_TABLES_CONNECTION_SIZE + TR142K_TABLES_MAX_TIES * 4 + \
	 TR142K_TABLES_MAX_L2 * TR142K_TABLES_L2_INFO_SIZE + TR142K_TABLES_MAX_MCBC * TR142K_TABLES_MCBC_INFO_SIZE)

#endif
