// Character devices: number regions, classes, nodes and cdev bindings; the
// harness opens a node and issues an ioctl with a user-space argument.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "internal.h"
#include "kernel/fs.h"

struct class_ {
    std::string name;
};

struct device {
    std::string name;
    dev_t devt;
    class_ *cls;
};

namespace {

constexpr int kEBUSY = -EBUSY;
constexpr int kENOMEM = -ENOMEM;
constexpr int kEINVAL = -EINVAL;
constexpr long kENOTTY = -ENOTTY;
constexpr long kEFAULT = -EFAULT;

// Commands that the kernel's VFS answers itself on every open file, before
// any driver sees them (the target's values). A character device has no
// fasync handler here, so turning asynchronous notification on is refused.
constexpr unsigned int kFIOCLEX = 0x6601;
constexpr unsigned int kFIONCLEX = 0x6602;
constexpr unsigned int kFIOASYNC = 0x667d;
constexpr unsigned int kFIONBIO = 0x667e;
constexpr unsigned int kFIOQSIZE = 0x667f;
// A real kernel answered these so for the module's node (on devtmpfs): the
// filesystem can neither freeze nor map extents, a device is no file to
// deduplicate, and the block size is the page size. The read/write ones have
// the same values on the target and on x86-64; FIGETBSZ is _IO(0x00, 2), and
// MIPS gives the direction "none" a bit of its own (on a MIPS kernel 0x2 is
// just another command for the driver). EOPNOTSUPP is the target's number
// (95 on x86-64, 122 on MIPS).
constexpr unsigned int kFIFREEZE = 0xc0045877;
constexpr unsigned int kFITHAW = 0xc0045878;
constexpr unsigned int kFS_IOC_FIEMAP = 0xc020660b;
#if defined(__mips__)
constexpr unsigned int kFIGETBSZ = 0x20000002;
#else
constexpr unsigned int kFIGETBSZ = 0x2;
#endif
constexpr unsigned int kFIDEDUPERANGE = 0xc0189436;
constexpr int kBlockSize = 4096;
constexpr long kEOPNOTSUPP = -EOPNOTSUPP;
// FIDEDUPERANGE's record: two 64-bit words, then the 16-bit count of the
// 32-byte destination records that follow the 24-byte head. The kernel
// copies the whole record, at most a page, before it refuses a device.
constexpr std::size_t kDedupeCountOffset = 16;
constexpr std::size_t kDedupeHead = 24;
constexpr std::size_t kDedupeDest = 32;
constexpr std::size_t kDedupeMax = 4096;

long dedupe_answer(const void *arg)
{
    if (!arg)
        return kEFAULT;
    const auto *count_at = static_cast<const unsigned char *>(arg) + kDedupeCountOffset;
    if (host::detail::user_address_bad(count_at, sizeof(std::uint16_t)))
        return kEFAULT;
    std::uint16_t count = 0;
    std::memcpy(&count, count_at, sizeof count);
    const std::size_t size = kDedupeHead + kDedupeDest * count;
    if (size > kDedupeMax)
        return kENOMEM;
    if (host::detail::user_address_bad(arg, size))
        return kEFAULT;
    return kEINVAL;
}

// The VFS's answer to cmd, or nothing when the driver gets the command.
std::optional<long> vfs_answer(unsigned int cmd, void *arg)
{
    switch (cmd) {
    case kFIOCLEX:
    case kFIONCLEX:
        return 0;
    case kFIONBIO:
    case kFIOASYNC: {
        int on = 0;
        if (host::detail::user_address_bad(arg, sizeof on))
            return kEFAULT;
        std::memcpy(&on, arg, sizeof on);
        return cmd == kFIOASYNC && on != 0 ? kENOTTY : 0;
    }
    case kFIOQSIZE:
        // Only directories, regular files and links have a size to report.
        return kENOTTY;
    case kFIFREEZE:
    case kFS_IOC_FIEMAP:
        return kEOPNOTSUPP;
    case kFITHAW:
        // Nothing is frozen.
        return kEINVAL;
    case kFIGETBSZ:
        if (host::detail::user_address_bad(arg, sizeof kBlockSize))
            return kEFAULT;
        std::memcpy(arg, &kBlockSize, sizeof kBlockSize);
        return 0;
    case kFIDEDUPERANGE:
        return dedupe_answer(arg);
    default:
        return std::nullopt;
    }
}
// Dynamic majors are handed out from here, as the kernel does from the top of its range.
constexpr unsigned int kFirstDynamicMajor = 240;

struct Region {
    dev_t first;
    unsigned int count;
    std::string name;
};

std::vector<Region> g_regions;
unsigned int g_next_major = kFirstDynamicMajor;
std::vector<std::unique_ptr<class_>> g_classes;
std::vector<std::unique_ptr<device>> g_nodes;
std::vector<struct cdev *> g_cdevs;

bool covers(dev_t first, unsigned int count, dev_t devt)
{
    return devt >= first && devt < first + count;
}

} // namespace

int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count, const char *name)
{
    if (host::detail::should_fail("chrdev-region"))
        return kEBUSY;
    if (!dev || count == 0 || baseminor + count > MINORMASK + 1)
        return kEINVAL;
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    const unsigned int major = g_next_major++;
    *dev = static_cast<dev_t>(MKDEV(major, baseminor));
    g_regions.push_back(Region{*dev, count, name ? name : ""});
    return 0;
}

void unregister_chrdev_region(dev_t from, unsigned int count)
{
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    for (auto it = g_regions.begin(); it != g_regions.end(); ++it) {
        if (it->first == from && it->count == count) {
            g_regions.erase(it);
            return;
        }
    }
}

struct class_ *class_create(const char *name)
{
    if (host::detail::should_fail("class-create") || !name)
        return nullptr;
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    for (const auto &c : g_classes)
        if (c->name == name)
            return nullptr;
    g_classes.push_back(std::make_unique<class_>(class_{name}));
    return g_classes.back().get();
}

void class_destroy(struct class_ *cls)
{
    if (!cls)
        return;
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    for (auto it = g_classes.begin(); it != g_classes.end(); ++it) {
        if (it->get() == cls) {
            g_classes.erase(it);
            return;
        }
    }
}

struct device *device_create(struct class_ *cls, struct device *, dev_t devt, void *, const char *fmt, ...)
{
    if (host::detail::should_fail("device-create") || !cls || !fmt)
        return nullptr;
    char name[256];
    std::va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(name, sizeof(name), fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    for (const auto &d : g_nodes)
        if (d->name == name)
            return nullptr;
    g_nodes.push_back(std::make_unique<device>(device{name, devt, cls}));
    return g_nodes.back().get();
}

void device_destroy(struct class_ *cls, dev_t devt)
{
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    for (auto it = g_nodes.begin(); it != g_nodes.end(); ++it) {
        if ((*it)->cls == cls && (*it)->devt == devt) {
            g_nodes.erase(it);
            return;
        }
    }
}

void cdev_init(struct cdev *cdev, const struct file_operations *fops)
{
    std::memset(cdev, 0, sizeof(*cdev));
    cdev->ops = fops;
}

int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count)
{
    if (host::detail::should_fail("cdev-add"))
        return kENOMEM;
    if (!cdev || count == 0)
        return kEINVAL;
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    for (const struct cdev *c : g_cdevs)
        if (c == cdev || covers(c->dev, c->count, dev))
            return kEBUSY;
    cdev->dev = dev;
    cdev->count = count;
    g_cdevs.push_back(cdev);
    return 0;
}

void cdev_del(struct cdev *cdev)
{
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    for (auto it = g_cdevs.begin(); it != g_cdevs.end(); ++it) {
        if (*it == cdev) {
            g_cdevs.erase(it);
            return;
        }
    }
}

namespace host {
namespace chardev {

bool region_reserved()
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    return !g_regions.empty();
}

bool class_exists(const std::string &name)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    for (const auto &c : g_classes)
        if (c->name == name)
            return true;
    return false;
}

bool node_exists(const std::string &name)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    for (const auto &d : g_nodes)
        if (d->name == name)
            return true;
    return false;
}

bool cdev_bound()
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    return !g_cdevs.empty();
}

long ioctl(const std::string &node, unsigned int cmd, void *arg)
{
    dev_t devt = 0;
    long (*handler)(struct file *, unsigned int, unsigned long) = nullptr;
    {
        std::lock_guard<std::mutex> lock(detail::host_mutex());
        const device *found = nullptr;
        for (const auto &d : g_nodes)
            if (d->name == node)
                found = d.get();
        if (!found)
            return kNoDevice;
        devt = found->devt;
        const cdev *bound = nullptr;
        for (const cdev *c : g_cdevs)
            if (covers(c->dev, c->count, devt))
                bound = c;
        if (!bound)
            return kNoDevice;
        if (auto vfs = vfs_answer(cmd, arg))
            return *vfs;
        if (!bound->ops || !bound->ops->unlocked_ioctl)
            return kENOTTY;
        handler = bound->ops->unlocked_ioctl;
    }
    // Opening a character node needs no handler of the driver's; the file is fresh per call.
    inode ino{};
    ino.i_rdev = devt;
    file f{};
    f.platform = &ino;
    return handler(&f, cmd, reinterpret_cast<unsigned long>(arg));
}

} // namespace chardev

namespace detail {

void reset_chardev()
{
    std::lock_guard<std::mutex> lock(host_mutex());
    g_regions.clear();
    g_next_major = kFirstDynamicMajor;
    g_classes.clear();
    g_nodes.clear();
    g_cdevs.clear();
}

} // namespace detail
} // namespace host
