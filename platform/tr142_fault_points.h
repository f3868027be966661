/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The fault points of the platform: the calls of the module that a test can
 * make fail, one list for every place that names or numbers them. The hosted
 * platform fails them on request, and so does the kernel layer's test
 * variant through the test module; tr142sim takes a scenario's `fail POINT`
 * by these names and hands either backend the point's number.
 *
 * The module itself never sees them. Only enumerators, macros and inline
 * look-ups live here, which the product kernel module never calls: it has
 * no fault-point symbol or name. Plain C without any header, for the kernel
 * glue, the test module, user space and C++.
 *
 * Each entry: X(enumerator, the name a scenario writes, what fails there);
 * the numbers are the order of the list.
 */
#ifndef TR142_FAULT_POINTS_H
#define TR142_FAULT_POINTS_H

/* The prefix of the points that creating one proc file passes, followed by
 * the file's name. */
#define TR142_FAULT_PROC_CREATE "proc-create:"

#define TR142_FAULT_POINT_LIST(X)                                                                                    \
    X(TR142_FAULT_KMALLOC, "kmalloc", "sleeping allocations")                                                        \
    X(TR142_FAULT_KMALLOC_ATOMIC, "kmalloc-atomic", "non-sleeping allocations other than netlink buffers")           \
    X(TR142_FAULT_SKB, "skb", "netlink buffers")                                                                     \
    X(TR142_FAULT_NETLINK_CREATE, "netlink-create", "the agent channel's kernel socket")                             \
    X(TR142_FAULT_PROC_MKDIR, "proc-mkdir", "the proc folder vlm_tr142")                                             \
    X(TR142_FAULT_PROC_CREATE_OPTIONS, TR142_FAULT_PROC_CREATE "options", "the proc file options")                   \
    X(TR142_FAULT_PROC_CREATE_WAN_INFO, TR142_FAULT_PROC_CREATE "wan_info", "the proc file wan_info")                \
    X(TR142_FAULT_PROC_CREATE_RESEND_STATUS, TR142_FAULT_PROC_CREATE "resend_status", "the proc file resend_status") \
    X(TR142_FAULT_CHRDEV_REGION, "chrdev-region", "the control device's number")                                     \
    X(TR142_FAULT_CLASS_CREATE, "class-create", "the control device's class")                                        \
    X(TR142_FAULT_DEVICE_CREATE, "device-create", "the control device's node")                                       \
    X(TR142_FAULT_CDEV_ADD, "cdev-add", "the control device's binding to its number")                                \
    X(TR142_FAULT_COPY_FROM_USER, "copy-from-user", "copies from user space")                                        \
    X(TR142_FAULT_COPY_TO_USER, "copy-to-user", "copies to user space")

#define TR142_FAULT_POINT_ENUMERATOR(id, name, what) id,
enum tr142_fault_point {
    TR142_FAULT_POINT_LIST(TR142_FAULT_POINT_ENUMERATOR)
    /* How many there are; also "no point". */
    TR142_FAULT_POINTS
};
#undef TR142_FAULT_POINT_ENUMERATOR

/* The name of a point, NULL for a number that is none. */
static inline const char *tr142_fault_point_name(unsigned int point)
{
#define TR142_FAULT_POINT_NAME(id, name, what) name,
    static const char *const names[] = {TR142_FAULT_POINT_LIST(TR142_FAULT_POINT_NAME)};
#undef TR142_FAULT_POINT_NAME

    return point < TR142_FAULT_POINTS ? names[point] : (const char *)0;
}

/* What fails at a point, NULL for a number that is none. */
static inline const char *tr142_fault_point_what(unsigned int point)
{
#define TR142_FAULT_POINT_WHAT(id, name, what) what,
    static const char *const whats[] = {TR142_FAULT_POINT_LIST(TR142_FAULT_POINT_WHAT)};
#undef TR142_FAULT_POINT_WHAT

    return point < TR142_FAULT_POINTS ? whats[point] : (const char *)0;
}

/* The point whose name is head followed by tail ("" when the name is whole),
 * TR142_FAULT_POINTS when there is none: tr142_fault_point_number("skb", "")
 * or, for creating a proc file, (TR142_FAULT_PROC_CREATE, file name). */
static inline unsigned int tr142_fault_point_number(const char *head, const char *tail)
{
    unsigned int point;

    for (point = 0; point < TR142_FAULT_POINTS; point++) {
        const char *name = tr142_fault_point_name(point);
        const char *h = head;
        const char *t = tail;

        while (*h && *name == *h) {
            name++;
            h++;
        }
        while (!*h && *t && *name == *t) {
            name++;
            t++;
        }
        if (!*h && !*t && !*name)
            return point;
    }
    return TR142_FAULT_POINTS;
}

#endif
