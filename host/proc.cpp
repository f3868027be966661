// The proc registry and single-record sequential files. The harness opens,
// writes, reads and releases files as a user process would.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "internal.h"
#include "kernel/fs.h"
#include "kernel/printk.h"
#include "kernel/uaccess.h"

// Keeps one path-keyed registry for both proc and debugfs entries, and plays the user process that
// opens, reads or writes them. Creation and removal change the registry under host_mutex(); an
// access looks its entry up under the lock, drops the lock, then calls the entry's handlers
// through an OpenFile. For a sequential file, single_open attaches a record, the first seq_read
// fills it by running the show callback, later reads serve slices of that text, and single_release
// frees it. Debugfs adds a second map of handles whose keys are registry paths, so both maps have
// to change together on removal.
struct proc_dir_entry {
    std::string path;
    bool directory = false;
    umode_t mode = 0;
    // Borrowed from whoever creates the entry, so the table has to outlive it; null for a
    // directory.
    const proc_ops *ops = nullptr;
};

namespace {

constexpr long kEIO = -EIO;
constexpr long kENOMEM = -ENOMEM;
constexpr long kEINVAL = -EINVAL;
constexpr long kEFAULT = -EFAULT;
constexpr umode_t kDirMode = 0555;

// Guarded by host_mutex(). The sorted order puts everything below a directory in one contiguous
// run, which the removals rely on; shared ownership lets an access finish on an entry that was
// removed meanwhile.
std::map<std::string, std::shared_ptr<proc_dir_entry>> g_entries;

// A parent's path is already complete, so one join is enough: "b" under a parent with path "a"
// gives "a/b", and a null parent gives "b".
std::string path_of(const char *name, const proc_dir_entry *parent)
{
    return parent ? parent->path + "/" + name : std::string(name);
}

// Takes host_mutex() itself, so the caller must not hold it. The returned pointer is owned by the
// registry and dies with the entry unless an access still shares it.
proc_dir_entry *add_entry(const std::string &path, bool directory, umode_t mode, const proc_ops *ops)
{
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    // As in the kernel, a name can exist once in its directory.
    if (g_entries.count(path))
        return nullptr;
    auto entry = std::make_shared<proc_dir_entry>();
    entry->path = path;
    entry->directory = directory;
    entry->mode = mode;
    entry->ops = ops;
    g_entries[path] = entry;
    return entry.get();
}

// A directory or an entry without an operations table counts as not found, so callers may use ops
// without a null check. The lock is released on return, leaving handlers free to call back into
// the platform.
std::shared_ptr<proc_dir_entry> find_file(const std::string &path)
{
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    auto it = g_entries.find(path);
    if (it == g_entries.end() || it->second->directory || !it->second->ops)
        return nullptr;
    return it->second;
}

// The platform side of a single-record file; the seq_file comes first so the
// module's seq_file pointer leads back to it.
struct SingleSeq {
    seq_file m;
    int (*show)(seq_file *m, void *v);
    // Whether buf holds a complete record; cleared by a seek to 0 so that the next read runs show
    // again.
    bool filled;
};
static_assert(offsetof(SingleSeq, m) == 0);

SingleSeq *single_of(file *f)
{
    return static_cast<SingleSeq *>(f->private_data);
}

// Runs show into a buffer, growing it until the whole text fits.
long fill(SingleSeq *s)
{
    // Starts from the last size that was tried, so showing a grown record again does not repeat
    // the smaller attempts.
    std::size_t size = s->m.size ? s->m.size : 4096;
    for (;;) {
        std::free(s->m.buf);
        s->m.buf = static_cast<char *>(std::malloc(size));
        if (!s->m.buf)
            return kENOMEM;
        s->m.size = size;
        s->m.count = 0;
        // Each round runs show from the beginning with an empty buffer, so show has to tolerate
        // being repeated. On an error filled stays false and the next read tries again.
        const int r = s->show(&s->m, s->m.private_data);
        if (r < 0)
            return r;
        // A count equal to size is seq_printf's mark for "did not fit". With 4096 bytes, a
        // 4095-character text is complete, while one of 4096 characters leads to a second round
        // with 8192.
        if (s->m.count < s->m.size)
            break;
        size *= 2;
    }
    s->filled = true;
    return 0;
}

// Open, run the body, release: what a user process does around one access.
struct OpenFile {
    std::shared_ptr<proc_dir_entry> entry;
    inode ino{};
    file f{};
    long open_result = 0;

    explicit OpenFile(std::shared_ptr<proc_dir_entry> e) : entry(std::move(e))
    {
        // Plain pointers that the handlers may follow; the entry member keeps their target alive
        // until release has run.
        ino.platform = entry.get();
        f.platform = entry.get();
        if (entry->ops->proc_open)
            open_result = entry->ops->proc_open(&ino, &f);
    }
    ~OpenFile()
    {
        // A failed open has nothing to release, as in the kernel. Without a proc_open the result
        // stays 0 and release still runs.
        if (open_result >= 0 && entry->ops->proc_release)
            entry->ops->proc_release(&ino, &f);
    }
    // A copy would run proc_release a second time on the same private data.
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
};

// One open, one proc_write at position 0, one release; the handler's result is returned as it is,
// and a short write is not continued. The buffer pointer is passed on untouched, which lets the
// harness hand in null or bad addresses.
long write_user(const std::string &path, const char *user_buf, std::size_t count)
{
    auto entry = find_file(path);
    if (!entry)
        return host::proc::kNoEntry;
    OpenFile of(entry);
    if (of.open_result < 0)
        return of.open_result;
    if (!entry->ops->proc_write)
        return kEIO;
    return entry->ops->proc_write(&of.f, user_buf, count, &of.f.f_pos);
}

} // namespace

struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent)
{
    if (host::detail::should_fail("proc-mkdir") || !name)
        return nullptr;
    return add_entry(path_of(name, parent), true, kDirMode, nullptr);
}

struct proc_dir_entry *proc_create(const char *name, umode_t mode, struct proc_dir_entry *parent,
                                   const struct proc_ops *ops)
{
    // The null test comes first because the fault point's name is built from name.
    if (!name || host::detail::should_fail(std::string("proc-create:") + name))
        return nullptr;
    // No permission bits means world-readable, as the kernel does.
    const umode_t perm = (mode & 07777) ? static_cast<umode_t>(mode & 07777) : static_cast<umode_t>(0444);
    return add_entry(path_of(name, parent), false, perm, ops);
}

void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
    if (!name)
        return;
    const std::string path = path_of(name, parent);
    std::string leaked;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(host::detail::host_mutex());
        auto it = g_entries.find(path);
        if (it != g_entries.end()) {
            found = true;
            g_entries.erase(it);
            const std::string prefix = path + "/";
            // The trailing slash in the prefix keeps siblings out: removing "a" takes "a/b" and
            // "a/c" but not "ab". The first one in sorted order, "a/b", is the one named in the
            // warning. The printk calls wait until the lock's scope has ended, since recording an
            // event takes the lock.
            for (auto c = g_entries.lower_bound(prefix); c != g_entries.end() && c->first.rfind(prefix, 0) == 0;) {
                if (leaked.empty())
                    leaked = c->first;
                c = g_entries.erase(c);
            }
        }
    }
    // The kernel warns about both; so do we, on the log the tests read.
    if (!found)
        printk("remove_proc_entry: no proc entry '%s'\n", path.c_str());
    else if (!leaked.empty())
        printk("remove_proc_entry: removing non-empty directory '%s', leaking at least '%s'\n", path.c_str(),
               leaked.c_str());
}

// ---- debugfs: the same registry, under the directory debugfs is mounted on ----
namespace {

const std::string kDebugfsRoot = "/sys/kernel/debug";
// Guarded by host_mutex(). It governs creation alone: entries made earlier can still be looked up,
// read and removed while it is false.
bool g_debugfs_present = true;

bool debugfs_present()
{
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    return g_debugfs_present;
}

} // namespace

// The module's handle of a debugfs entry; the entry itself sits in the
// registry under its path.
struct dentry {
    std::string path;
};

namespace {

// Owns the handles given to the module, under the same path as the registry entry; a handle is
// valid until its entry or a directory above it is removed through debugfs_remove_recursive, or
// the platform is reset.
std::map<std::string, std::unique_ptr<dentry>> g_dentries;

dentry *add_debugfs_entry(const char *name, dentry *parent, bool directory, umode_t mode, const proc_ops *ops)
{
    if (!name || !debugfs_present())
        return nullptr;
    const std::string path = (parent ? parent->path : kDebugfsRoot) + "/" + name;
    if (!add_entry(path, directory, mode, ops))
        return nullptr;
    // Locked only now because debugfs_present() and add_entry() each take this non-recursive mutex
    // themselves.
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    auto &d = g_dentries[path];
    d = std::make_unique<dentry>();
    d->path = path;
    return d.get();
}

} // namespace

struct dentry *debugfs_create_dir(const char *name, struct dentry *parent)
{
    return add_debugfs_entry(name, parent, true, kDirMode, nullptr);
}

struct dentry *debugfs_create_file(const char *name, umode_t mode, struct dentry *parent, const struct proc_ops *ops)
{
    // Unlike proc_create, a mode without permission bits stays 0 here instead of becoming 0444.
    return add_debugfs_entry(name, parent, false, static_cast<umode_t>(mode & 07777), ops);
}

void debugfs_remove_recursive(struct dentry *d)
{
    if (!d)
        return;
    // Copied because erasing the handle destroys d->path, while the path is still needed as the
    // key for both maps.
    const std::string path = d->path;
    const std::string prefix = path + "/";
    std::lock_guard<std::mutex> lock(host::detail::host_mutex());
    for (auto c = g_entries.lower_bound(prefix); c != g_entries.end() && c->first.rfind(prefix, 0) == 0;)
        c = g_entries.erase(c);
    for (auto c = g_dentries.lower_bound(prefix); c != g_dentries.end() && c->first.rfind(prefix, 0) == 0;)
        c = g_dentries.erase(c);
    g_entries.erase(path);
    g_dentries.erase(path); // last: `d` is this entry's handle
}

int single_open(struct file *file, int (*show)(struct seq_file *m, void *v), void *data)
{
    // A counted allocation, so a file whose release is forgotten shows up as live. The text buffer
    // is separate malloc memory, and single_release has to free it first.
    auto *s = static_cast<SingleSeq *>(host::detail::alloc_counted(sizeof(SingleSeq)));
    if (!s)
        return static_cast<int>(kENOMEM);
    // Zeroing gives fill() its starting state: no buffer, size 0 (meaning the default size) and
    // filled false.
    std::memset(s, 0, sizeof(*s));
    s->m.private_data = data;
    s->show = show;
    file->private_data = &s->m;
    return 0;
}

int single_release(struct inode *, struct file *file)
{
    SingleSeq *s = single_of(file);
    if (s) {
        std::free(s->m.buf);
        host::detail::free_counted(s);
    }
    file->private_data = nullptr;
    return 0;
}

ssize_t seq_read(struct file *file, char __user *buf, std::size_t count, loff_t *pos)
{
    SingleSeq *s = single_of(file);
    if (!s || !pos || *pos < 0)
        return kEINVAL;
    // The text is made once and kept across reads, so a reader taking it in pieces sees one
    // consistent record even if the module's state changes in between.
    if (!s->filled) {
        const long r = fill(s);
        if (r < 0)
            return r;
    }
    const auto at = static_cast<std::size_t>(*pos);
    if (at >= s->m.count)
        return 0;
    std::size_t n = s->m.count - at;
    if (n > count)
        n = count;
    // The kernel's seq_read copies with its own copy, not the module's.
    const unsigned long left = host::detail::kernel_copy_to_user(buf, s->m.buf + at, n);
    // A copy cut short still counts for what got through: with n = 1000 and left = 300 the call
    // returns 700 and the position advances by 700, so the next read continues there.
    if (left == n)
        return kEFAULT;
    n -= left;
    *pos += static_cast<loff_t>(n);
    return static_cast<ssize_t>(n);
}

// Seeking from the end is refused with -EINVAL. A target past the text is accepted, and the next
// read there returns 0.
loff_t seq_lseek(struct file *file, loff_t offset, int whence)
{
    loff_t target;
    switch (whence) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = file->f_pos + offset;
        break;
    default:
        return kEINVAL;
    }
    if (target < 0)
        return kEINVAL;
    file->f_pos = target;
    // Back at the start the record is shown afresh, as a new reader would see it.
    SingleSeq *s = single_of(file);
    if (target == 0 && s)
        s->filled = false;
    return target;
}

void seq_printf(struct seq_file *m, const char *fmt, ...)
{
    // An earlier call already overflowed; the text will be discarded and shown again, so further
    // output is skipped.
    if (m->count >= m->size)
        return;
    std::va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(m->buf + m->count, m->size - m->count, fmt, ap);
    va_end(ap);
    // vsnprintf's result leaves out the terminating zero, which needs room too: with 6 bytes left,
    // 5 characters fit and 6 mark the buffer full.
    if (n < 0)
        return;
    // Too long for the buffer: mark it full so the reader grows it and shows again.
    if (static_cast<std::size_t>(n) >= m->size - m->count)
        m->count = m->size;
    else
        m->count += static_cast<std::size_t>(n);
}

namespace host {
namespace proc {

bool exists(const std::string &path)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    return g_entries.count(path) != 0;
}

unsigned mode(const std::string &path)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    auto it = g_entries.find(path);
    return it == g_entries.end() ? 0u : it->second->mode;
}

long write(const std::string &path, const void *data, std::size_t count)
{
    return write_user(path, static_cast<const char *>(data), count);
}

long write(const std::string &path, const std::string &text)
{
    return write_user(path, text.data(), text.size());
}

long write_null(const std::string &path, std::size_t count)
{
    return write_user(path, nullptr, count);
}

long write_badaddr(const std::string &path, std::size_t count)
{
    return write_user(path, static_cast<const char *>(user::bad_address()), count);
}

// Reads in chunks until the handler returns 0 or an error. In the result, ret is the last call's
// value, so 0 means the end was reached, and text keeps what arrived before an error.
ReadResult read(const std::string &path)
{
    ReadResult out;
    auto entry = find_file(path);
    if (!entry) {
        out.ret = kNoEntry;
        return out;
    }
    OpenFile of(entry);
    if (of.open_result < 0) {
        out.ret = of.open_result;
        return out;
    }
    if (!entry->ops->proc_read) {
        out.ret = kEIO;
        return out;
    }
    char chunk[1024];
    // Bounded, so a reader that never reaches the end cannot hang a test.
    for (int i = 0; i < 1 << 16; ++i) {
        const ssize_t r = entry->ops->proc_read(&of.f, chunk, sizeof(chunk), &of.f.f_pos);
        out.ret = r;
        if (r <= 0)
            break;
        out.text.append(chunk, static_cast<std::size_t>(r));
    }
    return out;
}

} // namespace proc

namespace debugfs {

void set_present(bool present)
{
    std::lock_guard<std::mutex> lock(detail::host_mutex());
    g_debugfs_present = present;
}

// Takes a path relative to the debugfs mount without a leading slash: "a/b" is looked up as
// "/sys/kernel/debug/a/b".
bool exists(const std::string &path)
{
    return proc::exists(kDebugfsRoot + "/" + path);
}

unsigned mode(const std::string &path)
{
    return proc::mode(kDebugfsRoot + "/" + path);
}

proc::ReadResult read(const std::string &path)
{
    return proc::read(kDebugfsRoot + "/" + path);
}

} // namespace debugfs

namespace detail {

// Invalidates the entry and dentry pointers handed out so far, so the module must not use them
// after a reset.
void reset_proc()
{
    std::lock_guard<std::mutex> lock(host_mutex());
    g_entries.clear();
    g_dentries.clear();
    g_debugfs_present = true;
}

} // namespace detail
} // namespace host
