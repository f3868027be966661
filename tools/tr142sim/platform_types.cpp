/*
 * Hands out two fixed name lists by reference. Each is built on the first call and shared by later
 * ones, so callers must not expect a copy of their own.
 */
#include "platform_types.h"

namespace tr142sim::plat {

const std::vector<std::string> &fault_points()
{
    static const std::vector<std::string> points = {
        "kmalloc",
        "kmalloc-atomic",
        "skb",
        "netlink-create",
        "proc-mkdir",
        "proc-create:options",
        "proc-create:wan_info",
        "proc-create:resend_status",
        "chrdev-region",
        "class-create",
        "device-create",
        "cdev-add",
        "copy-from-user",
        "copy-to-user",
    };
    return points;
}

namespace sw {

const std::vector<std::string> &operations()
{
    // These names lack the "vx_" that Event::op shows in its example "vx_cls_rule_add".
    static const std::vector<std::string> ops = {
        "cls_rule_add",
        "cls_rule_delete",
        "switch_deviceInfo_get",
        "qos_dscp2pbit_set",
        "misc_vlanGroupMacLimit_add",
        "misc_vlanGroupMacLimit_set",
        "misc_vlanGroupMacLimit_del",
    };
    return ops;
}

} // namespace sw

} // namespace tr142sim::plat
