// The platform declarations implemented on the real kernel, through the C
// glue (tr142k_glue.h). Nothing here includes a kernel header; the glue
// checks the kernel's side of every value, this file the platform's side.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "kernel/atomic.h"
#include "kernel/bug.h"
#include "kernel/fs.h"
#include "kernel/mutex.h"
#include "kernel/netlink.h"
#include "kernel/printk.h"
#include "kernel/slab.h"
#include "kernel/types.h"
#include "kernel/uaccess.h"
#include "tr142k_glue.h"

// ---- what the platform declarations assume, against the glue's contract ----
static_assert(GFP_KERNEL == TR142K_PLATFORM_GFP_KERNEL && GFP_ATOMIC == TR142K_PLATFORM_GFP_ATOMIC);
// Error codes cross the glue as plain negative ints, such as the -ENOMEM that tr142_proc_open_hook
// returns, so the numbers have to agree exactly.
static_assert(EAGAIN == TR142K_PLATFORM_EAGAIN && ENOMEM == TR142K_PLATFORM_ENOMEM &&
              EFAULT == TR142K_PLATFORM_EFAULT && EINVAL == TR142K_PLATFORM_EINVAL &&
              ENOTTY == TR142K_PLATFORM_ENOTTY);
static_assert(CAP_NET_ADMIN == TR142K_PLATFORM_CAP_NET_ADMIN);
static_assert(MINORBITS == TR142K_PLATFORM_MINORBITS);
static_assert(NLMSG_HDRLEN == TR142K_PLATFORM_NLMSG_HDRLEN && NLMSG_DONE == TR142K_PLATFORM_NLMSG_DONE);
static_assert(MSG_DONTWAIT == TR142K_PLATFORM_MSG_DONTWAIT);
// The glue takes these through pointers too: alloc_chrdev_region hands a dev_t pointer over as
// unsigned int, and file positions travel as long long pointers.
static_assert(sizeof(dev_t) == TR142K_PLATFORM_DEV_T_SIZE && sizeof(loff_t) == TR142K_PLATFORM_LOFF_T_SIZE);
// The file hooks return long and take counts as unsigned long; equal widths keep large counts and
// negative results intact.
static_assert(sizeof(ssize_t) == sizeof(long) && sizeof(std::size_t) == sizeof(unsigned long));
static_assert(sizeof(umode_t) == sizeof(unsigned short));
// The kernel's lock is built inside this storage, so the size must match exactly, while a stricter
// alignment than required does no harm.
static_assert(sizeof(struct mutex) == PLATFORM_MUTEX_SIZE && alignof(struct mutex) >= PLATFORM_MUTEX_ALIGN,
              "the mutex storage is sized from the kernel being built against");
// The platform's buffer is the glue's view of the kernel's buffer.
static_assert(sizeof(sk_buff) == sizeof(tr142k_skb));
// view_of only casts between the two structs and copies nothing, so a field that moved on one side
// would be read as a different one on the other.
static_assert(offsetof(sk_buff, data) == offsetof(tr142k_skb, data));
static_assert(offsetof(sk_buff, len) == offsetof(tr142k_skb, len));
static_assert(offsetof(sk_buff, truesize) == offsetof(tr142k_skb, truesize));
static_assert(offsetof(sk_buff, platform) == offsetof(tr142k_skb, kskb));

// ---- module start and stop ----
int vlm_tr142_module_init(void);
void vlm_tr142_module_exit(void);
bool vlm_tr142_option_load(const char *key, std::uint64_t value);

extern "C" int tr142_module_init_hook(void)
{
    return vlm_tr142_module_init();
}

// The value widens from 32 to 64 bits on its way in, and the bool becomes the 1 or 0 that the C
// side expects.
extern "C" int tr142_load_option_hook(const char *key, unsigned int value)
{
    return vlm_tr142_option_load(key, value) ? 1 : 0;
}

extern "C" void tr142_module_exit_hook(void)
{
    vlm_tr142_module_exit();
}

// ---- invariant checks ----
void platform_invariant_broken(const char *what, const char *file, int line)
{
    tr142k_warn(what, file, line);
}

// ---- slab ----
void *kmalloc(std::size_t size, gfp_t flags)
{
    // The last argument asks for zeroed memory. With 0 the contents are indeterminate, so the
    // caller has to fill the object before reading it; kzalloc passes 1.
    return tr142k_kmalloc(size, flags, 0);
}

void *kzalloc(std::size_t size, gfp_t flags)
{
    return tr142k_kmalloc(size, flags, 1);
}

void kfree(const void *ptr)
{
    tr142k_kfree(ptr);
}

// ---- mutex ----
void mutex_init(struct mutex *lock)
{
    // Has to run before the first mutex_lock. The kernel's lock then lives at this address, so the
    // struct must not be copied or moved afterwards.
    tr142k_mutex_init(lock->opaque);
}

void mutex_lock(struct mutex *lock)
{
    tr142k_mutex_lock(lock->opaque);
}

void mutex_unlock(struct mutex *lock)
{
    tr142k_mutex_unlock(lock->opaque);
}

void lockdep_assert_held(const struct mutex *lock)
{
    tr142k_mutex_assert_held(lock->opaque);
}

// ---- kernel log ----
int printk(const char *fmt, ...)
{
    // A variadic call cannot be forwarded as it stands, so the arguments travel to the glue as a
    // va_list; seq_printf and device_create do the same.
    std::va_list ap;
    va_start(ap, fmt);
    const int n = tr142k_vprintk(fmt, ap);
    va_end(ap);
    return n;
}

// ---- user copies ----
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
    return tr142k_copy_from_user(to, from, n);
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
    return tr142k_copy_to_user(to, from, n);
}

// Only the two sizes decide; the object pointer is ignored. True means the copy fits: 16 bytes
// into an object of 16 pass, 17 do not.
bool check_copy_size(const void *, std::size_t object_size, std::size_t n)
{
    return tr142k_check_copy_size(object_size, n) != 0;
}

// ---- netlink ----
namespace {

// Kernel protocol numbers end below 32.
constexpr int kNetlinkUnits = 32;

// The input handler and socket of each protocol that has a platform socket.
void (*g_netlink_input[kNetlinkUnits])(struct sk_buff *skb);
// A non-null entry marks the protocol number as taken. The handler is stored before the socket and
// cleared after it, so a unit with a recorded socket has had its handler set first.
struct sock *g_netlink_sock[kNetlinkUnits];

tr142k_skb *view_of(struct sk_buff *skb)
{
    return reinterpret_cast<tr142k_skb *>(skb);
}

const tr142k_skb *view_of(const struct sk_buff *skb)
{
    return reinterpret_cast<const tr142k_skb *>(skb);
}

// The glue's signature has room for void pointers only, so the callbacks lose their type here; the
// C side has to restore the exact function type before calling one.
template <typename F>
void *untyped(F fn)
{
    return reinterpret_cast<void *>(fn);
}

} // namespace

// Allows one socket per protocol number. A null configuration, a number outside 0 to 31 or a
// number already in use gives null, and the tables stay as they were.
struct sock *netlink_kernel_create(struct net *net, int unit, struct netlink_kernel_cfg *cfg)
{
    if (cfg == nullptr || unit < 0 || unit >= kNetlinkUnits || READ_ONCE(g_netlink_sock[unit]) != nullptr)
        return nullptr;
    // Messages may arrive as soon as the socket exists.
    WRITE_ONCE(g_netlink_input[unit], cfg->input);
    // cfg->input is not passed on: the glue reports messages by unit to tr142_netlink_input_hook,
    // which looks the handler up. A missing cb_mutex has to stay null, not become an address
    // computed from a null pointer.
    void *sk = tr142k_netlink_kernel_create(net, unit, cfg->groups, cfg->flags,
                                            cfg->cb_mutex != nullptr ? cfg->cb_mutex->opaque : nullptr,
                                            untyped(cfg->bind), untyped(cfg->unbind), untyped(cfg->compare));
    if (sk == nullptr) {
        // Takes the early handler back. The socket entry was never set, so the unit can be tried
        // again.
        WRITE_ONCE(g_netlink_input[unit], static_cast<void (*)(struct sk_buff *)>(nullptr));
        return nullptr;
    }
    WRITE_ONCE(g_netlink_sock[unit], static_cast<struct sock *>(sk));
    return static_cast<struct sock *>(sk);
}

void netlink_kernel_release(struct sock *sk)
{
    if (sk == nullptr)
        return;
    // The handler stays in place until the kernel's socket is gone, so a message delivered during
    // the release still finds it. Afterwards sk serves only as a value to compare, never to
    // dereference.
    tr142k_netlink_kernel_release(sk);
    for (int unit = 0; unit < kNetlinkUnits; unit++) {
        if (READ_ONCE(g_netlink_sock[unit]) == sk) {
            WRITE_ONCE(g_netlink_sock[unit], static_cast<struct sock *>(nullptr));
            WRITE_ONCE(g_netlink_input[unit], static_cast<void (*)(struct sk_buff *)>(nullptr));
        }
    }
}

extern "C" void tr142_netlink_input_hook(int unit, tr142k_skb *skb)
{
    if (unit < 0 || unit >= kNetlinkUnits)
        return;
    // Read once into a local, so that the null test and the call use the same pointer even if
    // netlink_kernel_release clears the entry in between. A message for a unit without a handler
    // is ignored.
    void (*input)(struct sk_buff *) = READ_ONCE(g_netlink_input[unit]);
    if (input != nullptr)
        input(reinterpret_cast<struct sk_buff *>(skb));
}

struct sk_buff *alloc_skb(unsigned int size, gfp_t flags)
{
    return reinterpret_cast<struct sk_buff *>(tr142k_alloc_skb(size, flags));
}

void kfree_skb(struct sk_buff *skb)
{
    if (skb != nullptr)
        tr142k_kfree_skb(view_of(skb));
}

struct nlmsghdr *nlmsg_put(struct sk_buff *skb, u32 portid, u32 seq, int type, int payload, int flags)
{
    // The payload length is signed, so a negative one is refused here before it can enter any size
    // calculation.
    if (skb == nullptr || payload < 0)
        return nullptr;
    return static_cast<struct nlmsghdr *>(tr142k_nlmsg_put(view_of(skb), portid, seq, type, payload, flags));
}

int netlink_unicast(struct sock *sk, struct sk_buff *skb, u32 portid, int nonblock)
{
    if (skb == nullptr)
        return -EINVAL;
    return tr142k_netlink_unicast(sk, view_of(skb), portid, nonblock);
}

bool netlink_capable(const struct sk_buff *skb, int cap)
{
    // A null buffer counts as not capable, and the short circuit keeps it from reaching the glue.
    return skb != nullptr && tr142k_netlink_capable(view_of(skb), cap) != 0;
}

// ---- proc files and single-record sequential files ----
namespace {

// What the module sees of one open proc file, from open to release. The
// kernel's sequential file is opened with it before the module's open runs,
// so every later call finds it again through the kernel's file.
// The module's show functions get the kernel's own seq_file as their handle:
// the layer never looks inside it, and seq_printf hands it straight back.
struct proc_open_file {
    // The module's handlers receive this struct, not the kernel's file; its platform field points
    // back to the enclosing record.
    struct file pfile;
    struct inode pinode;
    // Null until the module's open handler calls single_open; tr142_seq_show_hook relies on that.
    int (*show)(seq_file *m, void *v);
    void *show_data;
    const proc_ops *ops;
    void *kfile;
};

// Finds the record from the kernel's file, for calls coming in from the kernel. It works only
// between a successful tr142_proc_open_hook and the release, since the record is the binding given
// to tr142k_single_open.
proc_open_file *open_file_of(void *kfile)
{
    return static_cast<proc_open_file *>(tr142k_seq_binding(kfile));
}

// The opposite direction: finds the record from the file the module holds, when the module calls
// seq_read, seq_lseek or single_open.
proc_open_file *open_file_of(struct file *pfile)
{
    return static_cast<proc_open_file *>(pfile->platform);
}

} // namespace

struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent)
{
    return static_cast<struct proc_dir_entry *>(tr142k_proc_mkdir(name, parent));
}

struct proc_dir_entry *proc_create(const char *name, umode_t mode, struct proc_dir_entry *parent,
                                   const struct proc_ops *ops)
{
    return static_cast<struct proc_dir_entry *>(tr142k_proc_create(name, mode, parent, ops));
}

void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
    tr142k_remove_proc_entry(name, parent);
}

// debugfs files are opened, read and released by the proc handlers below.
struct dentry *debugfs_create_dir(const char *name, struct dentry *parent)
{
    return static_cast<struct dentry *>(tr142k_debugfs_create_dir(name, parent));
}

struct dentry *debugfs_create_file(const char *name, umode_t mode, struct dentry *parent, const struct proc_ops *ops)
{
    return static_cast<struct dentry *>(tr142k_debugfs_create_file(name, mode, parent, ops));
}

void debugfs_remove_recursive(struct dentry *dentry)
{
    tr142k_debugfs_remove_recursive(dentry);
}

// Builds the record, binds it to the kernel's file, then runs the module's open handler if there
// is one. A negative result at any step leaves nothing behind.
extern "C" int tr142_proc_open_hook(const void *entry_ops, void *kinode, void *kfile)
{
    auto *of = static_cast<proc_open_file *>(tr142k_layer_kzalloc(sizeof(proc_open_file)));
    if (of == nullptr)
        return -ENOMEM;
    of->ops = static_cast<const proc_ops *>(entry_ops);
    of->kfile = kfile;
    of->pfile.platform = of;
    of->pinode.platform = kinode;
    int r = tr142k_single_open(kfile, of);
    if (r < 0) {
        tr142k_layer_kfree(of);
        return r;
    }
    if (of->ops->proc_open != nullptr)
        r = of->ops->proc_open(&of->pinode, &of->pfile);
    // The kernel does not call release for a file whose open failed, so both earlier steps are
    // undone here. The sequential file goes first because its binding still points to the record.
    if (r < 0) {
        tr142k_single_release(kinode, kfile);
        tr142k_layer_kfree(of);
    }
    return r;
}

// As the kernel answers a read or write of a proc file without that handler.
constexpr long kEIO = -5;

extern "C" long tr142_proc_read_hook(void *kfile, char __user *buf, unsigned long count, long long *pos)
{
    proc_open_file *of = open_file_of(kfile);
    if (of->ops->proc_read == nullptr)
        return kEIO;
    return of->ops->proc_read(&of->pfile, buf, count, pos);
}

extern "C" long tr142_proc_write_hook(void *kfile, const char __user *buf, unsigned long count, long long *pos)
{
    proc_open_file *of = open_file_of(kfile);
    if (of->ops->proc_write == nullptr)
        return kEIO;
    return of->ops->proc_write(&of->pfile, buf, count, pos);
}

extern "C" long long tr142_proc_lseek_hook(void *kfile, long long offset, int whence)
{
    proc_open_file *of = open_file_of(kfile);
    // Unlike read and write, a missing seek handler is no error: the kernel's default seek takes
    // over.
    if (of->ops->proc_lseek == nullptr)
        return tr142k_default_llseek(kfile, offset, whence);
    return of->ops->proc_lseek(&of->pfile, offset, whence);
}

extern "C" int tr142_proc_release_hook(void *kinode, void *kfile)
{
    proc_open_file *of = open_file_of(kfile);
    int r = 0;
    // The handler's result is kept but does not stop the cleanup. The record is freed last,
    // because pfile and pinode, which the handler uses, are part of it.
    if (of->ops->proc_release != nullptr)
        r = of->ops->proc_release(&of->pinode, &of->pfile);
    tr142k_single_release(kinode, kfile);
    tr142k_layer_kfree(of);
    return r;
}

extern "C" int tr142_seq_show_hook(void *kseq, void *binding)
{
    auto *of = static_cast<proc_open_file *>(binding);
    // If the module's open never called single_open, the record shows nothing and the file reads
    // as empty.
    if (of->show == nullptr)
        return 0;
    // The second argument is the data pointer given to single_open, not a position in a sequence.
    return of->show(static_cast<seq_file *>(kseq), of->show_data);
}

// Only records the callback, because tr142_proc_open_hook has already opened the kernel's
// sequential file. It must therefore be given the file that the open handler received.
int single_open(struct file *file, int (*show)(struct seq_file *m, void *v), void *data)
{
    proc_open_file *of = open_file_of(file);
    of->show = show;
    of->show_data = data;
    return 0;
}

// tr142_proc_release_hook releases the kernel's side itself once the module's handler returns;
// doing it here as well would release it twice.
int single_release(struct inode *, struct file *)
{
    // The kernel's sequential file is released with the file itself.
    return 0;
}

// With this as a module's proc_read, a read goes from tr142_proc_read_hook through here into the
// kernel's sequential file, which comes back through tr142_seq_show_hook for the text.
ssize_t seq_read(struct file *file, char __user *buf, std::size_t count, loff_t *pos)
{
    return tr142k_seq_read(open_file_of(file)->kfile, buf, count, pos);
}

loff_t seq_lseek(struct file *file, loff_t offset, int whence)
{
    return tr142k_seq_lseek(open_file_of(file)->kfile, offset, whence);
}

void seq_printf(struct seq_file *m, const char *fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    tr142k_seq_vprintf(m, fmt, ap);
    va_end(ap);
}

// ---- character devices ----
namespace {

// Bound character devices, found again by device number when an ioctl
// arrives. The module binds one; a few more cost nothing.
constexpr int kMaxCdevs = 4;
// Holds the caller's own pointers, not copies, so a cdev has to stay in memory from cdev_add until
// cdev_del. Null marks a free slot.
struct cdev *g_cdevs[kMaxCdevs];

bool covers(const struct cdev *c, dev_t devt)
{
    // The first test keeps the unsigned subtraction from wrapping, and no end value is computed
    // that could overflow. With dev 100 and count 2, 100 and 101 match, 102 gives 2 and fails, and
    // 99 fails the first test.
    return devt >= c->dev && devt - c->dev < c->count;
}

} // namespace

int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count, const char *name)
{
    return tr142k_alloc_chrdev_region(dev, baseminor, count, name);
}

void unregister_chrdev_region(dev_t from, unsigned int count)
{
    tr142k_unregister_chrdev_region(from, count);
}

struct class_ *class_create(const char *name)
{
    return static_cast<struct class_ *>(tr142k_class_create(name));
}

void class_destroy(struct class_ *cls)
{
    if (cls != nullptr)
        tr142k_class_destroy(cls);
}

struct device *device_create(struct class_ *cls, struct device *parent, dev_t devt, void *drvdata, const char *fmt,
                             ...)
{
    if (cls == nullptr)
        return nullptr;
    std::va_list ap;
    va_start(ap, fmt);
    void *dev = tr142k_device_create(cls, parent, devt, drvdata, fmt, ap);
    va_end(ap);
    return static_cast<struct device *>(dev);
}

void device_destroy(struct class_ *cls, dev_t devt)
{
    if (cls != nullptr)
        tr142k_device_destroy(cls, devt);
}

void cdev_init(struct cdev *cdev, const struct file_operations *fops)
{
    // Clearing also nulls platform, which makes cdev_del do nothing until cdev_add has succeeded.
    // Calling this on an added device would lose the handle needed to remove it.
    __builtin_memset(cdev, 0, sizeof(*cdev));
    cdev->ops = fops;
}

int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count)
{
    if (cdev == nullptr || count == 0)
        return -EINVAL;
    int slot = -1;
    // The slot test in the loop condition stops at the first free entry; with all four taken, a
    // fifth device gets -ENOMEM.
    for (int i = 0; i < kMaxCdevs && slot < 0; i++)
        if (READ_ONCE(g_cdevs[i]) == nullptr)
            slot = i;
    if (slot < 0)
        return -ENOMEM;
    // The range is filled in before the pointer is published, since covers reads both fields as
    // soon as an ioctl finds the slot.
    cdev->dev = dev;
    cdev->count = count;
    // Findable before the kernel makes the device live.
    WRITE_ONCE(g_cdevs[slot], cdev);
    void *kcdev = nullptr;
    const int err = tr142k_cdev_add(dev, count, &kcdev);
    if (err != 0) {
        WRITE_ONCE(g_cdevs[slot], static_cast<struct cdev *>(nullptr));
        return err;
    }
    cdev->platform = kcdev;
    return 0;
}

void cdev_del(struct cdev *cdev)
{
    // A null platform means the device was never added or is already deleted, so a repeated call
    // has no effect.
    if (cdev == nullptr || cdev->platform == nullptr)
        return;
    tr142k_cdev_del(cdev->platform);
    cdev->platform = nullptr;
    for (auto &slot : g_cdevs)
        if (READ_ONCE(slot) == cdev)
            WRITE_ONCE(slot, static_cast<struct cdev *>(nullptr));
}

extern "C" long tr142_cdev_ioctl_hook(unsigned int devt, void *kfile, unsigned int cmd, unsigned long arg)
{
    for (auto &slot : g_cdevs) {
        const struct cdev *c = READ_ONCE(slot);
        if (c == nullptr || !covers(c, devt))
            continue;
        // A matching device without a handler ends the search with the same answer as a number
        // that no slot covers.
        if (c->ops == nullptr || c->ops->unlocked_ioctl == nullptr)
            return -ENOTTY;
        // This file exists for one call only: the handler must not keep its address, and nothing
        // stored in it reaches the next ioctl.
        struct file f = {};
        f.platform = kfile;
        return c->ops->unlocked_ioctl(&f, cmd, arg);
    }
    return -ENOTTY;
}
