#include "platform_types.h"

#include "tr142_fault_points.h"

namespace tr142sim::plat {

const std::vector<std::string> &fault_points()
{
    static const std::vector<std::string> points = [] {
        std::vector<std::string> names;
        for (unsigned p = 0; p < TR142_FAULT_POINTS; ++p)
            names.emplace_back(tr142_fault_point_name(p));
        return names;
    }();
    return points;
}

namespace sw {

const std::vector<std::string> &operations()
{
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
