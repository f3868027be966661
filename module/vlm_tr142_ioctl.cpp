// The control device /dev/vlm_tr142 and its ioctl commands.
#include "vlm_tr142_module.h"

#include "kernel/uaccess.h"

// The flags record which steps of the device's creation took effect, so that
// stop undoes exactly those.
static dev_t vlm_tr142_dev;
static struct class_ *vlm_tr142_class;
static struct device *vlm_tr142_device;
static struct cdev vlm_tr142_cdev;
static bool vlm_tr142_region_reserved;
static bool vlm_tr142_cdev_bound;

// Does nothing but log. The dispatcher returns 0 after it, so these commands succeed for user
// space although arg is not looked at.
static void vlm_tr142_ioctl_unused(unsigned int cmd, const char *name)
{
    TR142_LOG_RAW(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_INFO, "Unused tr142 ioctl cmd %u(%s)\n", cmd, name);
}

static void vlm_tr142_ioctl_get(unsigned int cmd, const char *name)
{
    TR142_LOG_RAW(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_INFO, "Get tr142 ioctl cmd %u(%s)\n", cmd, name);
}

static void __user *vlm_tr142_user_ptr(unsigned long arg)
{
    return reinterpret_cast<void __user *>(arg);
}

static long vlm_tr142_ioctl_set_qos_queues(unsigned int cmd, unsigned long arg)
{
    vlm_tr142_ioctl_get(cmd, "VLM_TR142_IOCTL_SET_QOS_QUEUES");
    vlm_tr142_qos_queues_t queues = {};
    // The copy returns the number of bytes it could not read, so anything but 0 means an
    // incomplete record. It is dropped here, before the shared QoS settings are touched.
    if (copy_obj_from_user(&queues, vlm_tr142_user_ptr(arg)) != 0)
        return -EFAULT;
    // A queue count beyond the table would make the QoS code read past its
    // end. Such a record is refused as a whole, not clamped: silently using
    // a different number of queues than the user asked for would be worse.
    if (queues.qos_user_QueueNum > VLM_TR142_QUEUE_NUM_MAX || queues.qos_omci_QueueNum > VLM_TR142_QUEUE_NUM_MAX)
        return -EINVAL;
    // Reached only when neither count is above VLM_TR142_QUEUE_NUM_MAX; a count equal to the
    // maximum passes, since it still fits the table.
    vlm_tr142_qos_queue_info_update(&queues);
    return 0;
}

static long vlm_tr142_ioctl_get_mcast_rule_num(unsigned int cmd, unsigned long arg)
{
    vlm_tr142_ioctl_get(cmd, "VLM_TR142_IOCTL_GET_MCAST_RULE_NUM");
    const std::uint32_t count = vlm_tr142_mc_bc_rule_count();
    // A caller whose address cannot take the count must not read a count
    // that was never written as an answer.
    if (copy_obj_to_user(vlm_tr142_user_ptr(arg), &count) != 0)
        return -EFAULT;
    return 0;
}

static long vlm_tr142_ioctl_get_mcast_rule_info(unsigned int cmd, unsigned long arg)
{
    vlm_tr142_ioctl_get(cmd, "VLM_TR142_IOCTL_GET_MCAST_RULE_INFO");
    const std::size_t count = vlm_tr142_mc_bc_rule_count();
    if (count == 0)
        return 0;
    // Allocated before the list lock is taken: the allocation may sleep.
    auto *records = kzalloc_objs<omci_dm_ds_bc_mc_info_t>(count, GFP_KERNEL);
    if (records == nullptr)
        return -1;
    std::size_t n = 0;
    mutex_lock(&g_vlm_tr142_mc_bcinfo_lock);
    for (auto *node : list_entries(&g_vlm_tr142_mc_bcinfo.list, vlm_tr142_mc_bcinfo_list_t, list)) {
        if (n == count)
            break;
        records[n++] = node->mc_bc_info;
    }
    mutex_unlock(&g_vlm_tr142_mc_bcinfo_lock);
    const unsigned long missing = copy_objs_to_user(vlm_tr142_user_ptr(arg), records, count);
    kfree(records);
    return missing != 0 ? -EFAULT : 0;
}

static long vlm_tr142_ioctl_get_wanif_flowq(unsigned long arg)
{
    struct wanif_flowq flowq = {};
    // A record that did not arrive whole names no interface: asking on with
    // a zero-filled remainder would answer a question nobody put.
    if (copy_obj_from_user(&flowq, vlm_tr142_user_ptr(arg)) != 0)
        return -EFAULT;

    bool found = false;
    {
        mutex_guard guard(&update_waninfo_lock);
        const vlm_tr142_connection_list_t *conn = vlm_tr142_connection_entry_get_by_ifIndex(flowq.wanIfidx);
        if (conn != nullptr) {
            const std::uint32_t num =
                conn->valid_queue_num < VLM_TR142_FLOW_NUM_MAX ? conn->valid_queue_num : VLM_TR142_FLOW_NUM_MAX;
            for (std::uint32_t i = 0; i < num; i++)
                flowq.usflow[i] = static_cast<std::int32_t>(conn->flow_qos_config[i].flowId);
            found = true;
        }
    }
    if (found && copy_obj_to_user(vlm_tr142_user_ptr(arg), &flowq) != 0)
        return -EFAULT;
    return 0;
}

long vlm_tr142_ioctl(struct file *, unsigned int cmd, unsigned long arg)
{
    switch (cmd) {
    // Command 0 is answered without handing back the QoS settings: user
    // space has never relied on reading them, and the agent reads nothing.
    case VLM_TR142_IOCTL_GET_QOS_QUEUES:
    case VLM_TR142_IOCTL_SET_RESERVED:
        return 0;
    case VLM_TR142_IOCTL_SET_QOS_QUEUES:
        return vlm_tr142_ioctl_set_qos_queues(cmd, arg);
    case VLM_TR142_IOCTL_SET_HTTP_SPEEDUP:
        vlm_tr142_ioctl_unused(cmd, "VLM_TR142_IOCTL_SET_HTTP_SPEEDUP");
        return 0;
    case VLM_TR142_IOCTL_SET_PPPOE_EMU_HELPER:
        vlm_tr142_ioctl_unused(cmd, "VLM_TR142_IOCTL_SET_PPPOE_EMU_HELPER");
        return 0;
    case VLM_TR142_IOCTL_DEL_PPPOE_EMU_HELPER:
        vlm_tr142_ioctl_unused(cmd, "VLM_TR142_IOCTL_DEL_PPPOE_EMU_HELPER");
        return 0;
    case VLM_TR142_IOCTL_SET_DSIABLE_HWNAT_PATCH:
        vlm_tr142_ioctl_unused(cmd, "VLM_TR142_IOCTL_SET_DSIABLE_HWNAT_PATCH");
        return 0;
    case VLM_TR142_IOCTL_SET_DOT1P_VALUE_BYCF:
        vlm_tr142_ioctl_unused(cmd, "VLM_TR142_IOCTL_SET_DOT1P_VALUE_BYCF");
        return 0;
    case VLM_TR142_IOCTL_GET_MCAST_RULE_NUM:
        return vlm_tr142_ioctl_get_mcast_rule_num(cmd, arg);
    case VLM_TR142_IOCTL_GET_MCAST_RULE_INFO:
        return vlm_tr142_ioctl_get_mcast_rule_info(cmd, arg);
    case VLM_TR142_IOCTL_GET_WANIF_FLOWQ:
        return vlm_tr142_ioctl_get_wanif_flowq(arg);
    default:
        TR142_LOG_RAW(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "Unknown tr142 ioctl cmd %u\n", cmd);
        // The customary answer for a command a device does not know.
        return -ENOTTY;
    }
}

// The kernel takes no lock of its own around unlocked_ioctl, so calls can run in parallel and each
// handler has to lock the lists it reads.
static const struct file_operations vlm_tr142_fops = {
    .unlocked_ioctl = vlm_tr142_ioctl,
};

// Clears the records without releasing what they stand for. It belongs before creation or after
// vlm_tr142_exit_ioctl(); called on a live device, it would leave stop with nothing to undo.
void vlm_tr142_ioctl_forget(void)
{
    vlm_tr142_dev = 0;
    vlm_tr142_class = nullptr;
    vlm_tr142_device = nullptr;
    __builtin_memset(&vlm_tr142_cdev, 0, sizeof vlm_tr142_cdev);
    vlm_tr142_region_reserved = false;
    vlm_tr142_cdev_bound = false;
}

// Creates the number, class, device node and cdev in that order. A failure undoes the steps
// already taken and returns nothing to the caller, so the module then runs without its control
// device.
void vlm_tr142_init_ioctl(void)
{
    // Asks for one minor, starting at 0, under a major the kernel picks; the result lands in
    // vlm_tr142_dev.
    const int err = alloc_chrdev_region(&vlm_tr142_dev, 0, 1, VLM_TR142_DEV_NAME);
    if (err < 0) {
        TR142_LOG_RAW(TR142_LOG_MOD_ALL, TR142_LOG_LEVEL_ERROR, "alloc_chrdev_region() failed. err = %d\n", err);
        return;
    }
    vlm_tr142_region_reserved = true;

    vlm_tr142_class = class_create(VLM_TR142_DEV_NAME);
    if (vlm_tr142_class == nullptr)
        goto release_region;

    vlm_tr142_device = device_create(vlm_tr142_class, nullptr, vlm_tr142_dev, nullptr, "%s", VLM_TR142_DEV_NAME);
    if (vlm_tr142_device == nullptr)
        goto destroy_class;

    cdev_init(&vlm_tr142_cdev, &vlm_tr142_fops);
    // Calls can arrive as soon as this succeeds, which is why it is the last step.
    if (cdev_add(&vlm_tr142_cdev, vlm_tr142_dev, 1) < 0)
        goto destroy_device;
    vlm_tr142_cdev_bound = true;
    return;

// The labels fall through, newest step first. A failed cdev_add() runs all three; a failed
// device_create() enters at destroy_class and skips the device.
destroy_device:
    device_destroy(vlm_tr142_class, vlm_tr142_dev);
    vlm_tr142_device = nullptr;
destroy_class:
    class_destroy(vlm_tr142_class);
    vlm_tr142_class = nullptr;
release_region:
    unregister_chrdev_region(vlm_tr142_dev, 1);
    vlm_tr142_region_reserved = false;
}

// Undoes creation in reverse order. Each step is guarded by its own record and clears it, so a
// partly failed creation or a second call releases nothing twice.
void vlm_tr142_exit_ioctl(void)
{
    if (vlm_tr142_cdev_bound) {
        cdev_del(&vlm_tr142_cdev);
        vlm_tr142_cdev_bound = false;
    }
    if (vlm_tr142_device != nullptr) {
        // Needs the class pointer, so it has to come before class_destroy().
        device_destroy(vlm_tr142_class, vlm_tr142_dev);
        vlm_tr142_device = nullptr;
    }
    if (vlm_tr142_class != nullptr) {
        class_destroy(vlm_tr142_class);
        vlm_tr142_class = nullptr;
    }
    if (vlm_tr142_region_reserved) {
        unregister_chrdev_region(vlm_tr142_dev, 1);
        vlm_tr142_region_reserved = false;
    }
}
