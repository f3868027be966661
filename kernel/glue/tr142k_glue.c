// SPDX-License-Identifier: GPL-2.0
/*
 * The kernel's services for the platform layer of vlm_tr142. This is the
 * only part of the module that includes kernel headers; it checks at
 * compile time every size and value that the platform declarations assume
 * (tr142k_glue.h) and translates where the kernel differs.
 */
#include <linux/build_bug.h>
#include <linux/capability.h>
#include <linux/cdev.h>
#include <linux/debugfs.h>
#include <linux/device.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/kdev_t.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/netlink.h>
#include <linux/printk.h>
#include <linux/proc_fs.h>
#include <linux/sched.h>
#include <linux/seq_file.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <linux/socket.h>
#include <linux/string.h>
#include <linux/types.h>
#include <linux/uaccess.h>
#include <linux/version.h>
#include <net/net_namespace.h>
#include <net/netlink.h>
#include <net/sock.h>

#include "tr142k_glue.h"
#include "tr142k_test_hooks.h"
#include "tr142k_mutex.h"
#include "platform_config.h"

/*
 * ---- differences between kernel lines (6.1 ... 6.12) ----
 * Each block follows one change of the kernel's interfaces, named in its
 * comment; nothing above the glue sees any of them. TR142K_HAS_* come from
 * the probes in kernel/probe/, compiled against the kernel being built for.
 */

/* "driver core: class: remove module * from class_create()" (6.4): the
 * owner argument is gone; a class no longer pins its module. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 4, 0)
#define tr142k_kernel_class_create(name) class_create(name)
#else
#define tr142k_kernel_class_create(name) class_create(THIS_MODULE, name)
#endif

/* "netlink: remove the cb_mutex "feature"" (6.9): a kernel socket's dumps
 * are serialised by netlink itself. A caller asking for a dump mutex of its
 * own would silently lose it: refuse the socket instead. */
static bool tr142k_netlink_set_cb_mutex(struct netlink_kernel_cfg *cfg, void *cb_mutex)
{
#ifdef TR142K_HAS_NETLINK_CB_MUTEX
	cfg->cb_mutex = cb_mutex ? &((struct tr142k_mutex *)cb_mutex)->lock : NULL;
	return true;
#else
	(void)cfg;
	return cb_mutex == NULL;
#endif
}

/* "netlink: remove unused 'compare' function": gone from
 * netlink_kernel_cfg after 6.1. As above, a requested one is refused. */
static bool tr142k_netlink_set_compare(struct netlink_kernel_cfg *cfg, void *compare)
{
#ifdef TR142K_HAS_NETLINK_COMPARE
	cfg->compare = compare;
	return true;
#else
	(void)cfg;
	return compare == NULL;
#endif
}
/* ---- end of the differences between kernel lines ---- */

/*
 * ---- arm64: a test module's hooks looked up at start ----
 * A weak reference becomes a GOT relocation on arm64, which that
 * architecture's module loader refuses ("unsupported RELA relocation: 311";
 * kernel/check_object.py refuses such objects). There the hooks are looked
 * up when the module starts (a test module, when there is one, is loaded
 * already: vlm_tr142 needs its symbols) and put back when it stops. Since
 * "modules: only allow symbol_get of EXPORT_SYMBOL_GPL modules" (6.5, and
 * 6.1's stable updates) only GPL exports are handed out: the test module
 * exports its hooks so. Elsewhere the weak references stay. The product
 * module has no hooks at all.
 */
#if defined(CONFIG_ARM64) && defined(TR142_TEST_BUILD)
static typeof(tr142_tm_trace_log) *tr142k_hook_trace_log;
static typeof(tr142_tm_trace_netlink) *tr142k_hook_trace_netlink;
static typeof(tr142_tm_account) *tr142k_hook_account;
static typeof(tr142_tm_fault) *tr142k_hook_fault;

static void tr142k_hooks_get(void)
{
	tr142k_hook_trace_log = __symbol_get("tr142_tm_trace_log");
	tr142k_hook_trace_netlink = __symbol_get("tr142_tm_trace_netlink");
	tr142k_hook_account = __symbol_get("tr142_tm_account");
	tr142k_hook_fault = __symbol_get("tr142_tm_fault");
}

static void tr142k_hook_put(void **hook, const char *name)
{
	if (*hook)
		__symbol_put(name);
	*hook = NULL;
}

static void tr142k_hooks_put(void)
{
	tr142k_hook_put((void **)&tr142k_hook_trace_log, "tr142_tm_trace_log");
	tr142k_hook_put((void **)&tr142k_hook_trace_netlink, "tr142_tm_trace_netlink");
	tr142k_hook_put((void **)&tr142k_hook_account, "tr142_tm_account");
	tr142k_hook_put((void **)&tr142k_hook_fault, "tr142_tm_fault");
}

#define tr142_tm_trace_log tr142k_hook_trace_log
#define tr142_tm_trace_netlink tr142k_hook_trace_netlink
#define tr142_tm_account tr142k_hook_account
#define tr142_tm_fault tr142k_hook_fault
#else
static void tr142k_hooks_get(void)
{
}

static void tr142k_hooks_put(void)
{
}
#endif
/* ---- end of arm64's hooks ---- */

/* ---- what the platform declarations assume of this kernel ---- */
static_assert(sizeof(dev_t) == TR142K_PLATFORM_DEV_T_SIZE, "device numbers are 32 bits");
static_assert(MINORBITS == TR142K_PLATFORM_MINORBITS, "device number split");
static_assert(sizeof(loff_t) == TR142K_PLATFORM_LOFF_T_SIZE, "file positions are 64 bits");
static_assert(sizeof(umode_t) == sizeof(unsigned short), "file modes cross the glue as unsigned short");
static_assert(sizeof(ssize_t) == sizeof(long) && sizeof(size_t) == sizeof(unsigned long),
	      "sizes cross the glue as longs");
static_assert(sizeof(struct nlmsghdr) == TR142K_PLATFORM_NLMSG_HDRLEN && NLMSG_HDRLEN == 16,
	      "netlink header");
static_assert(NLMSG_DONE == TR142K_PLATFORM_NLMSG_DONE, "netlink message type DONE");
static_assert(MSG_DONTWAIT == TR142K_PLATFORM_MSG_DONTWAIT, "non-blocking flag");
static_assert(CAP_NET_ADMIN == TR142K_PLATFORM_CAP_NET_ADMIN, "network-administration capability");
static_assert(EAGAIN == TR142K_PLATFORM_EAGAIN && ENOMEM == TR142K_PLATFORM_ENOMEM &&
		      EFAULT == TR142K_PLATFORM_EFAULT && EINVAL == TR142K_PLATFORM_EINVAL &&
		      ENOTTY == TR142K_PLATFORM_ENOTTY,
	      "error numbers the module returns");
/* The platform tells sleeping from non-sleeping allocations by the direct
 * reclaim bit; its two constants are translated, never passed through. */
static_assert((TR142K_PLATFORM_GFP_KERNEL & 0x400u) && !(TR142K_PLATFORM_GFP_ATOMIC & 0x400u),
	      "platform allocation contexts");
static_assert((GFP_KERNEL & __GFP_DIRECT_RECLAIM) && !(GFP_ATOMIC & __GFP_DIRECT_RECLAIM),
	      "kernel allocation contexts");
static_assert(sizeof(struct tr142k_mutex) <= PLATFORM_MUTEX_SIZE &&
		      __alignof__(struct tr142k_mutex) <= PLATFORM_MUTEX_ALIGN,
	      "the platform's mutex storage holds the kernel's lock");

/* ---- a test module's view: stamps and fault points ----
 * The test variant only. Without a test module loaded its weak hooks are
 * null and nothing here costs more than a test of a pointer; the product
 * module has the empty versions below, which the compiler drops. */
#ifdef TR142_TEST_BUILD
static bool tr142k_fault(unsigned int point)
{
	return tr142_tm_fault && tr142_tm_fault(point);
}

/* Each proc file the list names has a point of its own. */
static bool tr142k_proc_create_fails(const char *name)
{
	unsigned int point = tr142_fault_point_number(TR142_FAULT_PROC_CREATE, name);

	return point < TR142_FAULT_POINTS && tr142k_fault(point);
}

static void tr142k_stamp_log(const char *fmt, va_list ap)
{
	va_list copy;
	char *text;

	if (!tr142_tm_trace_log)
		return;
	va_copy(copy, ap);
	text = kvasprintf(GFP_ATOMIC, fmt, copy);
	va_end(copy);
	if (text) {
		tr142_tm_trace_log(text, strlen(text));
		kfree(text);
	}
}

static void tr142k_account(int delta)
{
	if (tr142_tm_account)
		tr142_tm_account(delta);
}

static __printf(1, 2) void tr142k_stamp_text(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	tr142k_stamp_log(fmt, ap);
	va_end(ap);
}

static bool tr142k_netlink_traced(void)
{
	return tr142_tm_trace_netlink;
}

static void tr142k_stamp_netlink(unsigned int portid, const void *data, unsigned int len, int result)
{
	tr142_tm_trace_netlink(portid, data, len, result);
}
#else
static inline bool tr142k_fault(unsigned int point)
{
	return false;
}

static inline bool tr142k_proc_create_fails(const char *name)
{
	return false;
}

static inline void tr142k_stamp_log(const char *fmt, va_list ap)
{
}

static inline void tr142k_account(int delta)
{
}

static inline __printf(1, 2) void tr142k_stamp_text(const char *fmt, ...)
{
}

static inline bool tr142k_netlink_traced(void)
{
	return false;
}

static inline void tr142k_stamp_netlink(unsigned int portid, const void *data, unsigned int len, int result)
{
}
#endif

void *tr142k_layer_kzalloc(unsigned long size)
{
	return kzalloc(size, GFP_KERNEL);
}

void tr142k_layer_kfree(const void *ptr)
{
	kfree(ptr);
}

/* ---- module start and stop ---- */
/* Initial logging, as kernel drivers take their options: the values the
 * proc file "options" takes, checked by the same rule and set once the
 * start has set the defaults. A value out of range is refused with a line
 * and the default stays. The defaults are the module's own (what its start
 * sets), here for modinfo and sysfs. */
#define TR142K_DEFAULT_LOG_LEVEL 3
#define TR142K_DEFAULT_LOG_MODULE 0x1f
static unsigned int log_level = TR142K_DEFAULT_LOG_LEVEL;
module_param(log_level, uint, 0444);
MODULE_PARM_DESC(log_level, "initial log level: 0 off, 1 error, 2 warning, 3 info (default), 4 debug");
static unsigned int log_module = TR142K_DEFAULT_LOG_MODULE;
module_param(log_module, uint, 0444);
MODULE_PARM_DESC(log_module, "initial log module mask: 1 qos, 2 mcast, 4 veip, 8 waninfo, 16 l2 (default 0x1f, all)");

/* A refused value is not kept in the parameter either, so that sysfs shows
 * what the module runs with. */
static void tr142k_load_option(const char *key, unsigned int *value, unsigned int fallback)
{
	if (tr142_load_option_hook(key, *value))
		return;
	pr_err("vlm_tr142: %s=%u refused (out of range); the default stays\n", key, *value);
	*value = fallback;
}

static int __init tr142k_init(void)
{
	int r;

	tr142k_hooks_get();
	r = tr142_module_init_hook();
	if (r != 0) {
		tr142k_hooks_put();
		return r;
	}
	tr142k_load_option("log_level", &log_level, TR142K_DEFAULT_LOG_LEVEL);
	tr142k_load_option("log_module", &log_module, TR142K_DEFAULT_LOG_MODULE);
	return 0;
}

static void __exit tr142k_exit(void)
{
	tr142_module_exit_hook();
	tr142k_hooks_put();
}

module_init(tr142k_init);
module_exit(tr142k_exit);
MODULE_LICENSE("GPL");
MODULE_VERSION(TR142_VERSION);
/* Whose manager and switch driver the module was linked against. */
MODULE_INFO(tr142_provider, TR142_PROVIDER);
MODULE_DESCRIPTION("Velmora TR-142 kernel side: OMCI VEIP flows to WAN interfaces");

/* ---- slab ---- */
static gfp_t tr142k_gfp(unsigned int platform_gfp)
{
	switch (platform_gfp) {
	case TR142K_PLATFORM_GFP_KERNEL:
		return GFP_KERNEL;
	case TR142K_PLATFORM_GFP_ATOMIC:
		return GFP_ATOMIC;
	}
	/* An unknown context must not sleep where sleeping may be wrong. */
	WARN_ONCE(1, "vlm_tr142: unknown allocation flags %#x\n", platform_gfp);
	return GFP_ATOMIC;
}

void *tr142k_kmalloc(unsigned long size, unsigned int platform_gfp, int zero)
{
	gfp_t gfp = tr142k_gfp(platform_gfp);
	void *p;

	if (tr142k_fault(gfpflags_allow_blocking(gfp) ? TR142_FAULT_KMALLOC : TR142_FAULT_KMALLOC_ATOMIC))
		return NULL;
	p = zero ? kzalloc(size, gfp) : kmalloc(size, gfp);
	if (p)
		tr142k_account(1);
	return p;
}

void tr142k_kfree(const void *ptr)
{
	if (ptr)
		tr142k_account(-1);
	kfree(ptr);
}

/* ---- mutex ---- */
void tr142k_mutex_init(void *storage)
{
	struct tr142k_mutex *m = storage;

	memset(m, 0, sizeof(*m));
	__mutex_init(&m->lock, "vlm_tr142_mutex", &m->key);
}

void tr142k_mutex_lock(void *storage)
{
	mutex_lock(&((struct tr142k_mutex *)storage)->lock);
}

void tr142k_mutex_unlock(void *storage)
{
	mutex_unlock(&((struct tr142k_mutex *)storage)->lock);
}

/* The kernel's own checks: under lockdep, that the calling task holds the
 * lock; without it, at least that somebody does. The hosted platform checks
 * more on every test path: that the holder is the calling thread, also where
 * lockdep is off, and it aborts instead of warning. */
void tr142k_mutex_assert_held(const void *storage)
{
	const struct tr142k_mutex *m = storage;

	lockdep_assert_held(&m->lock);
	WARN_ONCE(!mutex_is_locked((struct mutex *)&m->lock), "vlm_tr142: lock not held\n");
}

/* ---- kernel log ---- */
void tr142k_warn(const char *what, const char *file, int line)
{
	WARN(1, "vlm_tr142: invariant broken at %s:%d: %s\n", file, line, what);
}

int tr142k_vprintk(const char *fmt, __builtin_va_list ap)
{
	tr142k_stamp_log(fmt, ap);
	return vprintk(fmt, ap);
}

/* ---- user copies ---- */
unsigned long tr142k_copy_from_user(void *to, const void __user *from, unsigned long n)
{
	if (tr142k_fault(TR142_FAULT_COPY_FROM_USER)) {
		/* As a copy that faults at once: nothing copied, all zero-filled. */
		memset(to, 0, n);
		return n;
	}
	return copy_from_user(to, from, n);
}

unsigned long tr142k_copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (tr142k_fault(TR142_FAULT_COPY_TO_USER))
		return n;
	return copy_to_user(to, from, n);
}

int tr142k_check_copy_size(unsigned long object_size, unsigned long n)
{
	if (n > object_size) {
		/* The kernel's own warning is the module's log line too. */
		tr142k_stamp_text("Buffer overflow detected (%d < %lu)!\n", (int)object_size, n);
		copy_overflow((int)object_size, n);
		return 0;
	}
	return 1;
}

/* ---- netlink ---- */
/* Room in front of a buffer's data for the platform's view of it. */
#define TR142K_SKB_VIEW_ROOM ALIGN(sizeof(struct tr142k_skb), sizeof(long))

static void tr142k_netlink_input(struct sk_buff *skb)
{
	struct tr142k_skb view = {
		.data = skb->data,
		.len = skb->len,
		.truesize = skb->truesize,
		.kskb = skb,
	};

	tr142_netlink_input_hook(skb->sk->sk_protocol, &view);
}

void *tr142k_netlink_kernel_create(void *net, int unit, unsigned int groups, unsigned int flags,
				   void *cb_mutex, void *bind, void *unbind, void *compare)
{
	struct netlink_kernel_cfg cfg = {
		.groups = groups,
		.flags = flags,
		.input = tr142k_netlink_input,
		.bind = bind,
		.unbind = unbind,
	};

	if (!tr142k_netlink_set_cb_mutex(&cfg, cb_mutex) || !tr142k_netlink_set_compare(&cfg, compare)) {
		pr_warn("vlm_tr142: this kernel's netlink has no %s\n", cb_mutex ? "cb_mutex" : "compare");
		return NULL;
	}
	if (tr142k_fault(TR142_FAULT_NETLINK_CREATE))
		return NULL;
	return netlink_kernel_create(net, unit, &cfg);
}

void tr142k_netlink_kernel_release(void *sk)
{
	netlink_kernel_release(sk);
}

struct tr142k_skb *tr142k_alloc_skb(unsigned int size, unsigned int platform_gfp)
{
	struct sk_buff *skb = alloc_skb(TR142K_SKB_VIEW_ROOM + size, tr142k_gfp(platform_gfp));
	struct tr142k_skb *view;

	if (skb && tr142k_fault(TR142_FAULT_SKB)) {
		kfree_skb(skb);
		skb = NULL;
	}
	if (!skb)
		return NULL;
	skb_reserve(skb, TR142K_SKB_VIEW_ROOM);
	view = (struct tr142k_skb *)skb->head;
	view->data = skb->data;
	view->len = 0;
	view->truesize = size;
	view->kskb = skb;
	tr142k_account(1);
	return view;
}

void tr142k_kfree_skb(struct tr142k_skb *skb)
{
	tr142k_account(-1);
	kfree_skb(skb->kskb);
}

void *tr142k_nlmsg_put(struct tr142k_skb *skb, unsigned int portid, unsigned int seq, int type,
		       int payload, int flags)
{
	struct sk_buff *kskb = skb->kskb;
	struct nlmsghdr *nlh = nlmsg_put(kskb, portid, seq, type, payload, flags);

	skb->data = kskb->data;
	skb->len = kskb->len;
	return nlh;
}

int tr142k_netlink_unicast(void *sk, struct tr142k_skb *skb, unsigned int portid, int nonblock)
{
	void *sent = NULL;
	unsigned int len = skb->len;
	int r;

	/* The datagram as it leaves, at the moment it leaves: the buffer is
	 * the receiver's (or freed) once unicast returns. */
	if (tr142k_netlink_traced())
		sent = kmemdup(skb->data, len, GFP_ATOMIC);
	/* Consumed whatever happens: the module no longer owns it. */
	tr142k_account(-1);
	r = netlink_unicast(sk, skb->kskb, portid, nonblock);
	if (sent) {
		tr142k_stamp_netlink(portid, sent, len, r);
		kfree(sent);
	}
	return r;
}

int tr142k_netlink_capable(const struct tr142k_skb *skb, int cap)
{
	return netlink_capable(skb->kskb, cap);
}

/* ---- proc and single-record sequential files ---- */
static int tr142k_proc_open(struct inode *inode, struct file *file)
{
	return tr142_proc_open_hook(pde_data(inode), inode, file);
}

static ssize_t tr142k_proc_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	return tr142_proc_read_hook(file, buf, count, pos);
}

static ssize_t tr142k_proc_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	return tr142_proc_write_hook(file, buf, count, pos);
}

static loff_t tr142k_proc_lseek(struct file *file, loff_t offset, int whence)
{
	return tr142_proc_lseek_hook(file, offset, whence);
}

static int tr142k_proc_release(struct inode *inode, struct file *file)
{
	return tr142_proc_release_hook(inode, file);
}

static const struct proc_ops tr142k_proc_ops = {
	.proc_open = tr142k_proc_open,
	.proc_read = tr142k_proc_read,
	.proc_write = tr142k_proc_write,
	.proc_lseek = tr142k_proc_lseek,
	.proc_release = tr142k_proc_release,
};

void *tr142k_proc_mkdir(const char *name, void *parent)
{
	if (tr142k_fault(TR142_FAULT_PROC_MKDIR))
		return NULL;
	return proc_mkdir(name, parent);
}

void *tr142k_proc_create(const char *name, unsigned short mode, void *parent, const void *entry_ops)
{
	if (tr142k_proc_create_fails(name))
		return NULL;
	return proc_create_data(name, mode, parent, &tr142k_proc_ops, (void *)entry_ops);
}

void tr142k_remove_proc_entry(const char *name, void *parent)
{
	remove_proc_entry(name, parent);
}

static int tr142k_seq_show(struct seq_file *m, void *v)
{
	return tr142_seq_show_hook(m, m->private);
}

int tr142k_single_open(void *kfile, void *binding)
{
	return single_open(kfile, tr142k_seq_show, binding);
}

void *tr142k_seq_binding(void *kfile)
{
	struct seq_file *m = ((struct file *)kfile)->private_data;

	return m ? m->private : NULL;
}

int tr142k_single_release(void *kinode, void *kfile)
{
	return single_release(kinode, kfile);
}

long tr142k_seq_read(void *kfile, char __user *buf, unsigned long count, long long *pos)
{
	return seq_read(kfile, buf, count, pos);
}

long long tr142k_seq_lseek(void *kfile, long long offset, int whence)
{
	return seq_lseek(kfile, offset, whence);
}

long long tr142k_default_llseek(void *kfile, long long offset, int whence)
{
	return default_llseek(kfile, offset, whence);
}

void tr142k_seq_vprintf(void *kseq, const char *fmt, __builtin_va_list ap)
{
	seq_vprintf(kseq, fmt, ap);
}

/* ---- debugfs ---- */
/* The module's debugfs files run the same handlers as its proc files; the
 * platform's handlers travel in the inode's private data. debugfs wraps
 * these operations so that none runs once the file is removed. */
static int tr142k_debugfs_open(struct inode *inode, struct file *file)
{
	return tr142_proc_open_hook(inode->i_private, inode, file);
}

static const struct file_operations tr142k_debugfs_fops = {
	.owner = THIS_MODULE,
	.open = tr142k_debugfs_open,
	.read = tr142k_proc_read,
	.llseek = tr142k_proc_lseek,
	.release = tr142k_proc_release,
};

/* Without debugfs (not built in, or refused at boot) the kernel answers an
 * error pointer; the platform sees null. */
void *tr142k_debugfs_create_dir(const char *name, void *parent)
{
	struct dentry *d = debugfs_create_dir(name, parent);

	return IS_ERR_OR_NULL(d) ? NULL : d;
}

void *tr142k_debugfs_create_file(const char *name, unsigned short mode, void *parent, const void *entry_ops)
{
	struct dentry *d = debugfs_create_file(name, mode, parent, (void *)entry_ops, &tr142k_debugfs_fops);

	return IS_ERR_OR_NULL(d) ? NULL : d;
}

void tr142k_debugfs_remove_recursive(void *dentry)
{
	debugfs_remove_recursive(dentry);
}

/* ---- character devices ---- */
static long tr142k_cdev_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return tr142_cdev_ioctl_hook(file_inode(file)->i_rdev, file, cmd, arg);
}

static const struct file_operations tr142k_cdev_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = tr142k_cdev_ioctl,
};

int tr142k_alloc_chrdev_region(unsigned int *dev, unsigned int baseminor, unsigned int count,
			       const char *name)
{
	if (tr142k_fault(TR142_FAULT_CHRDEV_REGION))
		return -EBUSY;
	return alloc_chrdev_region(dev, baseminor, count, name);
}

void tr142k_unregister_chrdev_region(unsigned int from, unsigned int count)
{
	unregister_chrdev_region(from, count);
}

void *tr142k_class_create(const char *name)
{
	struct class *cls;

	if (tr142k_fault(TR142_FAULT_CLASS_CREATE))
		return NULL;
	cls = tr142k_kernel_class_create(name);

	return IS_ERR(cls) ? NULL : cls;
}

void tr142k_class_destroy(void *cls)
{
	class_destroy(cls);
}

void *tr142k_device_create(void *cls, void *parent, unsigned int devt, void *drvdata, const char *fmt,
			   __builtin_va_list ap)
{
	struct device *dev;
	char *name;

	if (tr142k_fault(TR142_FAULT_DEVICE_CREATE))
		return NULL;
	name = kvasprintf(GFP_KERNEL, fmt, ap);
	if (!name)
		return NULL;
	dev = device_create(cls, parent, devt, drvdata, "%s", name);
	kfree(name);
	return IS_ERR(dev) ? NULL : dev;
}

void tr142k_device_destroy(void *cls, unsigned int devt)
{
	device_destroy(cls, devt);
}

/* The kernel's cdev is allocated here and freed by its own release, since
 * an open file may hold it a little longer than the platform's record. */
int tr142k_cdev_add(unsigned int dev, unsigned int count, void **kcdev)
{
	struct cdev *cdev;
	int err;

	if (tr142k_fault(TR142_FAULT_CDEV_ADD))
		return -ENOMEM;
	cdev = cdev_alloc();
	if (!cdev)
		return -ENOMEM;
	cdev->owner = THIS_MODULE;
	cdev->ops = &tr142k_cdev_fops;
	err = cdev_add(cdev, dev, count);
	if (err) {
		kobject_put(&cdev->kobj);
		return err;
	}
	*kcdev = cdev;
	return 0;
}

void tr142k_cdev_del(void *kcdev)
{
	cdev_del(kcdev);
}
