// Files, proc entries, sequential files and character devices.
#pragma once

#include "types.h"

// Declares the file, proc and character-device interface through which user space reaches the
// module. For a proc entry, a proc_ops table goes to proc_create; its proc_open calls single_open,
// and seq_read later runs the show function, whose seq_printf output fills the buffer copied to
// the reader. For a device, alloc_chrdev_region reserves the numbers, cdev_init ties the
// operations to the cdev and cdev_add puts it in service. Teardown runs in the opposite order.
struct inode {
    dev_t i_rdev;
    void *platform;
};

struct file {
    void *private_data;
    loff_t f_pos;
    void *platform;
};

// ---- proc ----
struct proc_dir_entry;

struct proc_ops {
    int (*proc_open)(struct inode *inode, struct file *file);
    ssize_t (*proc_read)(struct file *file, char __user *buf, std::size_t count, loff_t *pos);
    ssize_t (*proc_write)(struct file *file, const char __user *buf, std::size_t count, loff_t *pos);
    loff_t (*proc_lseek)(struct file *file, loff_t offset, int whence);
    int (*proc_release)(struct inode *inode, struct file *file);
};

struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent);
struct proc_dir_entry *proc_create(const char *name, umode_t mode, struct proc_dir_entry *parent,
                                   const struct proc_ops *ops);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);

// ---- debugfs ----
// Files for people and tools looking into a running system. The handlers are
// those of a proc file; debugfs may be absent (not built, or refused), and
// then every call answers null and nothing else changes.
struct dentry;

struct dentry *debugfs_create_dir(const char *name, struct dentry *parent);
struct dentry *debugfs_create_file(const char *name, umode_t mode, struct dentry *parent, const struct proc_ops *ops);
// Removes the entry and all below it; once it returns no handler of theirs
// runs any more. Null is allowed.
void debugfs_remove_recursive(struct dentry *dentry);

// ---- single-record sequential files ----
// The module only passes a seq_file on to seq_printf. Its fields are the
// hosted platform's; in the kernel the handle is the kernel's own seq_file.
struct seq_file {
    char *buf;
    std::size_t size;
    // Bytes of buf filled so far, out of size; seq_printf appends here.
    std::size_t count;
    void *private_data;
};

// Pair with single_release, not a plain release: the open allocates state that only it frees. data
// reaches show through the seq_file's private member.
int single_open(struct file *file, int (*show)(struct seq_file *m, void *v), void *data);
int single_release(struct inode *inode, struct file *file);
ssize_t seq_read(struct file *file, char __user *buf, std::size_t count, loff_t *pos);
loff_t seq_lseek(struct file *file, loff_t offset, int whence);
void seq_printf(struct seq_file *m, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- character devices ----
struct file_operations {
    long (*unlocked_ioctl)(struct file *file, unsigned int cmd, unsigned long arg);
};

struct cdev {
    const struct file_operations *ops;
    dev_t dev;
    unsigned int count;
    void *platform;
};

struct class_;
struct device;

// Stores the first number of the range in dev; the same range must go back through
// unregister_chrdev_region.
int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count, const char *name);
void unregister_chrdev_region(dev_t from, unsigned int count);
// Null when the class or node cannot be made.
struct class_ *class_create(const char *name);
void class_destroy(struct class_ *cls);
struct device *device_create(struct class_ *cls, struct device *parent, dev_t devt, void *drvdata, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
void device_destroy(struct class_ *cls, dev_t devt);
void cdev_init(struct cdev *cdev, const struct file_operations *fops);
// Ioctls can arrive before this returns, so whatever the handler uses must be ready beforehand.
int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count);
void cdev_del(struct cdev *cdev);
