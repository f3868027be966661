// The user's upstream queue configuration and the spreading of every
// connection's flow over the queues in use, through the OMCI data-model
// manager. Nothing here ever reads or fills more than the 8 queues and flow
// records that the tables hold, whatever counts a caller hands over.
#include "vlm_tr142_module.h"

#define connection_entries() list_entries(&g_vlm_tr142_connection_list.list, vlm_tr142_connection_list_t, list)

static_assert(VLM_TR142_QUEUE_NUM_MAX == VLM_TR142_FLOW_NUM_MAX, "one flow record per queue");

static int clamp_queue_count(int n)
{
    return n > VLM_TR142_QUEUE_NUM_MAX ? VLM_TR142_QUEUE_NUM_MAX : n;
}

static int queue_num_of(const vlm_tr142_qos_queues_t &q)
{
    if (q.qos_Enable == 0)
        return 1;
    const int user = q.qos_user_QueueNum;
    const int omci = q.qos_omci_QueueNum;
    int n;
    if (user == 0 && omci == 0)
        n = 1;
    else if (user == 0 || omci == 0)
        n = user == 0 ? omci : user;
    else
        n = user < omci ? user : omci;
    return clamp_queue_count(n);
}

int vlm_tr142_qos_get_queue_num(void)
{
    lockdep_assert_held(&update_waninfo_lock);

    return queue_num_of(g_vlm_tr142_qosinfo);
}

static unsigned int magnitude(int v)
{
    return v < 0 ? 0u - static_cast<unsigned int>(v) : static_cast<unsigned int>(v);
}

// Euclid on the magnitudes: with a negative operand the signed remainder
// never reaches 0 and the loop would spin for ever under the lock.
int weight_gcd(int wr1, int wr2)
{
    unsigned int a = magnitude(wr1);
    unsigned int b = magnitude(wr2);
    for (;;) {
        if (a < b) {
            const unsigned int tmp = a;
            a = b;
            b = tmp;
        }
        if (b == 0)
            return static_cast<int>(a);
        a = a % b;
    }
}

// While a new queue configuration is applied to every connection, the flow
// records of the queues in use are the same for each of them: they are
// computed once for the pass, and every connection takes a copy (with the
// same log line as a computation).
struct queue_pass {
    bool active;
    int n;
    int gcd_base;
    omci_dm_flow_config_t records[VLM_TR142_FLOW_NUM_MAX];
};
static queue_pass s_pass;

static constexpr const char *kGcdOp = "vlm_tr142_qos_get_weight_gcd";

int vlm_tr142_qos_get_weight_gcd(void)
{
    lockdep_assert_held(&update_waninfo_lock);

    const int n = vlm_tr142_qos_get_queue_num();
    int gcdBase = 100;
    for (int i = 0; i < n; i++) {
        const vlm_tr142_qos_queue_conf_t &q = g_vlm_tr142_qosinfo.queue[i];
        // gcd(base, w) == gcd(base, w mod base): reducing the unsigned weight
        // first keeps weights above INT_MAX from turning negative.
        if (q.type == WFQ_WRR_PRIORITY && q.weight != 0)
            gcdBase = weight_gcd(gcdBase, static_cast<int>(q.weight % static_cast<unsigned int>(gcdBase)));
    }
    TR142_LOG(TR142_LOG_MOD_QOS, TR142_LOG_LEVEL_INFO, "gcdBase is %d\n", gcdBase);
    return gcdBase == 0 ? 1 : gcdBase;
}

// Record i describes the flow of queue n - 1 - i: the flows run from the
// highest queue down, which is also how their queue ids are announced.
static void fill_flow_record(omci_dm_flow_config_t &cfg, const vlm_tr142_qos_queue_conf_t &q, int n, int i,
                             unsigned int divisor)
{
    const bool strict = q.type == STRICT_PRIORITY;
    cfg.priority = strict ? static_cast<std::uint32_t>(n) - q.priority : static_cast<std::uint32_t>(i);
    cfg.pir = q.pir;
    cfg.cir = q.cir;
    cfg.scheduleType = strict ? VX_GPON_TCONT_QUEUE_SCHEDULER_SP : VX_GPON_TCONT_QUEUE_SCHEDULER_WRR;
    cfg.Weight = q.weight / divisor;
    if (q.type == WFQ_WRR_PRIORITY && q.weight < divisor)
        cfg.Weight = 1;
}

int vlm_tr142_qos_get_queue_config(omci_dm_flow_config_t *pflow_qos_config, int current_queue_num)
{
    lockdep_assert_held(&update_waninfo_lock);

    if (s_pass.active && pflow_qos_config && clamp_queue_count(current_queue_num) == s_pass.n) {
        TR142_LOG_AS(kGcdOp, TR142_LOG_MOD_QOS, TR142_LOG_LEVEL_INFO, "gcdBase is %d\n", s_pass.gcd_base);
        // The whole record but the caller's flow id.
        for (int i = 0; i < s_pass.n; i++) {
            const std::uint32_t flowId = pflow_qos_config[i].flowId;
            pflow_qos_config[i] = s_pass.records[i];
            pflow_qos_config[i].flowId = flowId;
        }
        return 0;
    }
    const unsigned int divisor = static_cast<unsigned int>(vlm_tr142_qos_get_weight_gcd());
    if (!pflow_qos_config) {
        TR142_LOG(TR142_LOG_MOD_QOS, TR142_LOG_LEVEL_ERROR, "pflow_qos_config is NULL\n");
        return -1;
    }
    const int n = clamp_queue_count(current_queue_num);
    for (int i = 0; i < n; i++)
        fill_flow_record(pflow_qos_config[i], g_vlm_tr142_qosinfo.queue[n - 1 - i], n, i, divisor);
    return 0;
}

template <typename T>
static bool take_if_different(T &dst, const T &src, bool do_update)
{
    if (dst == src)
        return false;
    if (do_update)
        dst = src;
    return true;
}

int vlm_tr142_qos_compare_queue_config(omci_dm_flow_config_t *config1, const omci_dm_flow_config_t *config2,
                                       int do_update)
{
    if (!config1 || !config2) {
        TR142_LOG(TR142_LOG_MOD_QOS, TR142_LOG_LEVEL_ERROR, "config is NULL\n");
        return -1;
    }
    // The flow id is the manager's: it is never compared nor copied.
    const bool update = do_update != 0;
    bool differ = false;
    differ |= take_if_different(config1->priority, config2->priority, update);
    differ |= take_if_different(config1->pir, config2->pir, update);
    differ |= take_if_different(config1->cir, config2->cir, update);
    differ |= take_if_different(config1->scheduleType, config2->scheduleType, update);
    differ |= take_if_different(config1->Weight, config2->Weight, update);
    const int is_different = differ ? 1 : 0;
    TR142_LOG(TR142_LOG_MOD_QOS, TR142_LOG_LEVEL_INFO, "is_different is %d\n", is_different);
    return is_different;
}

// Puts a connection into the state that n queues give: one flow with the
// QoS that OMCI gave it, or n flows made by the manager.
static void flow_enter(vlm_tr142_connection_list_t *conn, unsigned int flowId, int n) REQUIRES(update_waninfo_lock)
{
    omci_dm_flow_config_t *cfg = conn->flow_qos_config;
    conn->expanded_flowId = flowId;
    if (n <= 1) {
        cfg[0].flowId = flowId;
        omci_dmm_qos_flow_get(&cfg[0]);
        conn->valid_queue_num = 1;
        return;
    }
    vlm_tr142_qos_get_queue_config(cfg, n);
    omci_dmm_qos_flow_expand(flowId, static_cast<unsigned int>(n), cfg);
    conn->valid_queue_num = static_cast<std::uint32_t>(n);
}

static int flow_fold_back(vlm_tr142_connection_list_t *conn, unsigned int flowId, int n) REQUIRES(update_waninfo_lock)
{
    if (conn->valid_queue_num < 2)
        return 0;
    omci_dm_flow_config_t *cfg = conn->flow_qos_config;
    vlm_tr142_qos_get_queue_config(cfg, n);
    omci_dmm_qos_flow_set(&cfg[0]);
    omci_dmm_qos_flow_expand(flowId, 1, cfg);
    return 1;
}

// Same number of flows: only records whose QoS changed reach the manager;
// the flow ids stay, so the agent need not hear of it.
static void flow_refresh(vlm_tr142_connection_list_t *conn, unsigned int flowId, int n) REQUIRES(update_waninfo_lock)
{
    omci_dm_flow_config_t *cfg = conn->flow_qos_config;
    if (n <= 1) {
        cfg[0].flowId = flowId;
        omci_dmm_qos_flow_get(&cfg[0]);
        return;
    }
    omci_dm_flow_config_t local[VLM_TR142_FLOW_NUM_MAX] = {};
    vlm_tr142_qos_get_queue_config(local, n);
    for (int i = 0; i < n; i++)
        if (vlm_tr142_qos_compare_queue_config(&cfg[i], &local[i], 1) == 1)
            omci_dmm_qos_flow_set(&cfg[i]);
}

int vlm_tr142_qos_flow_expand(vlm_tr142_connection_list_t *connection_node, unsigned int flowId, int action)
{
    lockdep_assert_held(&update_waninfo_lock);

    if (!connection_node) {
        TR142_LOG(TR142_LOG_MOD_QOS, TR142_LOG_LEVEL_ERROR, "connection_node is NULL\n");
        return -1;
    }
    TR142_LOG(TR142_LOG_MOD_QOS, TR142_LOG_LEVEL_INFO, "flowId = %u, action = %d, \n", flowId, action);

    const int n = s_pass.active ? s_pass.n : vlm_tr142_qos_get_queue_num();
    switch (action) {
    case TR142_ACTION_ADD:
        flow_enter(connection_node, flowId, n);
        return 1;
    case TR142_ACTION_DELETE:
        // valid_queue_num stays: the connection is about to be freed.
        return flow_fold_back(connection_node, flowId, n);
    case TR142_ACTION_UPDATE:
        if (connection_node->valid_queue_num == static_cast<std::uint32_t>(n)) {
            flow_refresh(connection_node, flowId, n);
            return 0;
        }
        flow_fold_back(connection_node, flowId, n);
        flow_enter(connection_node, flowId, n);
        return 1;
    default:
        return 0;
    }
}

template <typename T>
static void store_field(T &dst, const T &src, bool &changed)
{
    if (dst != src) {
        dst = src;
        changed = true;
    }
}

// Copies the new configuration over the stored one and says whether
// anything that matters changed.
static bool qos_store(const vlm_tr142_qos_queues_t &in) REQUIRES(update_waninfo_lock)
{
    vlm_tr142_qos_queues_t &q = g_vlm_tr142_qosinfo;
    bool changed = false;
    store_field(q.qos_Enable, in.qos_Enable, changed);
    store_field(q.qos_user_QueueNum, in.qos_user_QueueNum, changed);
    store_field(q.qos_omci_QueueNum, in.qos_omci_QueueNum, changed);

    const int used = clamp_queue_count(in.qos_user_QueueNum);
    for (int i = 0; i < used; i++) {
        store_field(q.queue[i].enable, in.queue[i].enable, changed);
        store_field(q.queue[i].type, in.queue[i].type, changed);
        store_field(q.queue[i].priority, in.queue[i].priority, changed);
        store_field(q.queue[i].weight, in.queue[i].weight, changed);
        store_field(q.queue[i].pir, in.queue[i].pir, changed);
        store_field(q.queue[i].cir, in.queue[i].cir, changed);
    }
    // Queues beyond the user's count are cleared; only a queue that was
    // still enabled there counts as a change.
    for (int i = used; i < VLM_TR142_QUEUE_NUM_MAX; i++) {
        if (q.queue[i].enable != 0)
            changed = true;
        q.queue[i] = vlm_tr142_qos_queue_conf_t{};
    }
    return changed;
}

// The pass's records for n queues, computed as vlm_tr142_qos_get_queue_config
// would (without its log line: each use logs it).
static void queue_pass_begin(int n) REQUIRES(update_waninfo_lock)
{
    int gcd = 100;
    for (int i = 0; i < n; i++) {
        const vlm_tr142_qos_queue_conf_t &q = g_vlm_tr142_qosinfo.queue[i];
        if (q.type == WFQ_WRR_PRIORITY && q.weight != 0)
            gcd = weight_gcd(gcd, static_cast<int>(q.weight % static_cast<unsigned int>(gcd)));
    }
    s_pass.gcd_base = gcd;
    const unsigned int divisor = static_cast<unsigned int>(gcd == 0 ? 1 : gcd);
    s_pass.n = clamp_queue_count(n);
    for (int i = 0; i < s_pass.n; i++)
        fill_flow_record(s_pass.records[i], g_vlm_tr142_qosinfo.queue[s_pass.n - 1 - i], s_pass.n, i, divisor);
    s_pass.active = true;
}

static void update_all_connections(void) REQUIRES(update_waninfo_lock)
{
    queue_pass_begin(vlm_tr142_qos_get_queue_num());

    for (auto *conn : connection_entries()) {
        const std::uint32_t old_num = conn->valid_queue_num;
        vlm_tr142_qos_flow_expand(conn, conn->flow_qos_config[0].flowId, TR142_ACTION_UPDATE);
        // The WANs' flow numbers follow.
        vlm_tr142_connection_flows_changed(conn, old_num);
    }
    s_pass.active = false;
}

int vlm_tr142_qos_queue_info_update(const vlm_tr142_qos_queues_t *pQueueInfo)
{
    if (!pQueueInfo) {
        TR142_LOG(TR142_LOG_MOD_QOS, TR142_LOG_LEVEL_ERROR, "pQueueInfo is NULL\n");
        return -1;
    }
    mutex_guard guard(&update_waninfo_lock);
    return vlm_tr142_qos_queue_info_update_locked(pQueueInfo);
}

int vlm_tr142_qos_queue_info_update_locked(const vlm_tr142_qos_queues_t *pQueueInfo)
{
    lockdep_assert_held(&update_waninfo_lock);

    const int old_num = vlm_tr142_qos_get_queue_num();
    if (!qos_store(*pQueueInfo))
        return 0;
    const int new_num = vlm_tr142_qos_get_queue_num();
    if (new_num == old_num) {
        update_all_connections();
        return 0;
    }
    // The flow ids change: the agent forgets the old lists before the
    // manager re-expands, and learns the new ones afterwards.
    vlm_tr142_connection_set_flow_id_by_connectionId(-1, 0, TR142_ACTION_DELETE);
    update_all_connections();
    vlm_tr142_connection_set_flow_id_by_connectionId(-1, 0, TR142_ACTION_ADD);
    return 0;
}
