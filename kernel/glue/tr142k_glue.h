/*
 * The contract between the C glue (which alone includes the kernel's headers)
 * and the C++ layer that implements the platform declarations on top of it.
 *
 * Only plain C types cross this line, so C++ objects never see a kernel
 * header. Every value the platform declarations assume is written down here
 * once: the C++ layer checks that the platform headers agree with it, the
 * glue checks that the kernel agrees with it (or translates where it does
 * not), both at compile time.
 */
#ifndef TR142K_GLUE_H
#define TR142K_GLUE_H

#ifdef __cplusplus
extern "C" {
#define TR142K_USER
#else
#define TR142K_USER __user
#endif

/* ---- values of the platform declarations ---- */
#define TR142K_PLATFORM_GFP_KERNEL 0x0cc0u
#define TR142K_PLATFORM_GFP_ATOMIC 0x0820u
#define TR142K_PLATFORM_EAGAIN 11
#define TR142K_PLATFORM_ENOMEM 12
#define TR142K_PLATFORM_EFAULT 14
#define TR142K_PLATFORM_EINVAL 22
#define TR142K_PLATFORM_ENOTTY 25
#define TR142K_PLATFORM_CAP_NET_ADMIN 12
#define TR142K_PLATFORM_MINORBITS 20
#define TR142K_PLATFORM_NLMSG_HDRLEN 16
#define TR142K_PLATFORM_NLMSG_DONE 3
#define TR142K_PLATFORM_MSG_DONTWAIT 0x40
#define TR142K_PLATFORM_DEV_T_SIZE 4
#define TR142K_PLATFORM_LOFF_T_SIZE 8

/* ---- module start and stop (implemented by the C++ layer) ---- */
int tr142_module_init_hook(void);
/* Sets a start option (log_level, log_module) as the proc file "options"
 * would; 0: the value is out of range and nothing changed. */
int tr142_load_option_hook(const char *key, unsigned int value);
void tr142_module_exit_hook(void);

/* ---- slab ---- */
void *tr142k_kmalloc(unsigned long size, unsigned int platform_gfp, int zero);
void tr142k_kfree(const void *ptr);
/* The layer's own bookkeeping: not the module's, so no fault point. */
void *tr142k_layer_kzalloc(unsigned long size);
void tr142k_layer_kfree(const void *ptr);

/* ---- mutex: the platform's storage holds the kernel's lock in place ---- */
void tr142k_mutex_init(void *storage);
void tr142k_mutex_lock(void *storage);
void tr142k_mutex_unlock(void *storage);
void tr142k_mutex_assert_held(const void *storage);

/* ---- kernel log ---- */
int tr142k_vprintk(const char *fmt, __builtin_va_list ap);
/* A broken invariant of the module: one kernel warning with a backtrace. */
void tr142k_warn(const char *what, const char *file, int line);

/* ---- user copies: both return the bytes not copied ---- */
unsigned long tr142k_copy_from_user(void *to, const void TR142K_USER *from, unsigned long n);
unsigned long tr142k_copy_to_user(void TR142K_USER *to, const void *from, unsigned long n);
/* The kernel's copy-size check: 0, with the kernel's own warning, when n
 * bytes do not fit an object of object_size bytes. */
int tr142k_check_copy_size(unsigned long object_size, unsigned long n);

/* ---- netlink ---- */
/* The platform's view of a netlink buffer. Buffers made by tr142k_alloc_skb
 * keep it in their own headroom, so it lives and dies with the buffer. */
struct tr142k_skb {
	unsigned char *data;
	unsigned int len;
	unsigned int truesize;
	void *kskb; /* the kernel's struct sk_buff */
};
/* Input handler of a platform socket (implemented by the C++ layer). */
void tr142_netlink_input_hook(int unit, struct tr142k_skb *skb);

void *tr142k_netlink_kernel_create(void *net, int unit, unsigned int groups, unsigned int flags,
				   void *cb_mutex, void *bind, void *unbind, void *compare);
void tr142k_netlink_kernel_release(void *sk);
struct tr142k_skb *tr142k_alloc_skb(unsigned int size, unsigned int platform_gfp);
void tr142k_kfree_skb(struct tr142k_skb *skb);
void *tr142k_nlmsg_put(struct tr142k_skb *skb, unsigned int portid, unsigned int seq, int type,
		       int payload, int flags);
int tr142k_netlink_unicast(void *sk, struct tr142k_skb *skb, unsigned int portid, int nonblock);
int tr142k_netlink_capable(const struct tr142k_skb *skb, int cap);

/* ---- proc and single-record sequential files ---- */
/* Handlers of the kernel's proc file operations (implemented by the C++
 * layer). entry_ops is what tr142k_proc_create was given; binding is what
 * tr142k_single_open was given. */
int tr142_proc_open_hook(const void *entry_ops, void *kinode, void *kfile);
long tr142_proc_read_hook(void *kfile, char TR142K_USER *buf, unsigned long count, long long *pos);
long tr142_proc_write_hook(void *kfile, const char TR142K_USER *buf, unsigned long count, long long *pos);
long long tr142_proc_lseek_hook(void *kfile, long long offset, int whence);
int tr142_proc_release_hook(void *kinode, void *kfile);
int tr142_seq_show_hook(void *kseq, void *binding);

void *tr142k_proc_mkdir(const char *name, void *parent);
void *tr142k_proc_create(const char *name, unsigned short mode, void *parent, const void *entry_ops);
void tr142k_remove_proc_entry(const char *name, void *parent);
int tr142k_single_open(void *kfile, void *binding);
/* The binding of an open single-record file, or null. */
void *tr142k_seq_binding(void *kfile);
int tr142k_single_release(void *kinode, void *kfile);
long tr142k_seq_read(void *kfile, char TR142K_USER *buf, unsigned long count, long long *pos);
long long tr142k_seq_lseek(void *kfile, long long offset, int whence);

/* ---- debugfs: files with the proc handlers above; null when absent ---- */
void *tr142k_debugfs_create_dir(const char *name, void *parent);
void *tr142k_debugfs_create_file(const char *name, unsigned short mode, void *parent, const void *entry_ops);
void tr142k_debugfs_remove_recursive(void *dentry);
long long tr142k_default_llseek(void *kfile, long long offset, int whence);
void tr142k_seq_vprintf(void *kseq, const char *fmt, __builtin_va_list ap);

/* ---- character devices ---- */
/* ioctl handler of the character device bound to devt (implemented by the
 * C++ layer). */
long tr142_cdev_ioctl_hook(unsigned int devt, void *kfile, unsigned int cmd, unsigned long arg);

int tr142k_alloc_chrdev_region(unsigned int *dev, unsigned int baseminor, unsigned int count,
			       const char *name);
void tr142k_unregister_chrdev_region(unsigned int from, unsigned int count);
void *tr142k_class_create(const char *name);
void tr142k_class_destroy(void *cls);
void *tr142k_device_create(void *cls, void *parent, unsigned int devt, void *drvdata, const char *fmt,
			   __builtin_va_list ap);
void tr142k_device_destroy(void *cls, unsigned int devt);
/* Binds a kernel character device to count numbers from dev; *kcdev
 * receives the handle that tr142k_cdev_del takes. */
int tr142k_cdev_add(unsigned int dev, unsigned int count, void **kcdev);
void tr142k_cdev_del(void *kcdev);

#ifdef __cplusplus
}
#endif

#endif
