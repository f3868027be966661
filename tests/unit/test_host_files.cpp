// Contract of the hosted user copies, proc files and character devices.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "kernel/fs.h"
#include "kernel/uaccess.h"

namespace {

// Starts each test with a reset and ends it by checking that no slab block is live. Derived
// fixtures call this SetUp() first and, where they have a teardown of their own, this TearDown()
// last, so that what they registered is gone before the count is taken.
class HostFiles : public ::testing::Test {
protected:
    void SetUp() override { host::reset(); }
    void TearDown() override { EXPECT_EQ(host::slab_live(), 0u); }
};

// ---------------------------------------------------------- user copies --

constexpr long kNoShortCopy = -1;

// One row serves both copy directions, since the count of bytes not copied is the same either way.
// What happens to the tail of the destination differs, and each test checks that for itself.
struct CopyCase {
    const char *name;
    long short_bytes; // kNoShortCopy: the copy is not cut short
    bool bad_address;
    bool fault;                        // the direction's fault point fires
    unsigned long expected_not_copied; // of 8 bytes
};

class UserCopies : public HostFiles, public ::testing::WithParamInterface<CopyCase> {
protected:
    // Arms the conditions of the row before the copy runs. The caller names the fault point
    // because each direction has its own.
    void arrange(const char *point) const
    {
        // Compared with the marker and not with 0, because a short copy of 0 bytes is a case of
        // its own.
        if (GetParam().short_bytes != kNoShortCopy)
            host::user::short_copy(static_cast<std::size_t>(GetParam().short_bytes));
        if (GetParam().fault)
            host::fail(point);
    }
    const char src_[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
};

TEST_P(UserCopies, FromUserNotCopiedCountAndZeroFilledTail)
{
    const auto &c = GetParam();
    arrange("copy-from-user");
    char dst[8];
    // Filled with 'X' so that a zero found in the tail must have been written by the copy.
    std::memset(dst, 'X', sizeof(dst));
    const void *from = c.bad_address ? host::user::bad_address() : src_;
    EXPECT_EQ(copy_from_user(dst, from, sizeof(dst)), c.expected_not_copied);
    // For Short3 the copy returns 5, so 8 - 5 = 3 bytes match the source and bytes 3 to 7 must be
    // zero.
    const std::size_t copied = sizeof(dst) - c.expected_not_copied;
    for (std::size_t i = 0; i < sizeof(dst); ++i)
        EXPECT_EQ(dst[i], i < copied ? src_[i] : 0) << "byte " << i;
    // The point counts each copy that passes it, even in the rows where it is not armed.
    EXPECT_EQ(host::hits("copy-from-user"), 1u);
}

TEST_P(UserCopies, ToUserNotCopiedCount)
{
    const auto &c = GetParam();
    arrange("copy-to-user");
    char dst[8];
    std::memset(dst, 'X', sizeof(dst));
    void *to = c.bad_address ? host::user::bad_address() : dst;
    EXPECT_EQ(copy_to_user(to, src_, sizeof(src_)), c.expected_not_copied);
    const std::size_t copied = sizeof(dst) - c.expected_not_copied;
    // Unlike the other direction, the tail is left alone and keeps its 'X'. With a bad address
    // nothing reaches dst at all, so all eight bytes stay 'X'.
    for (std::size_t i = 0; i < sizeof(dst); ++i)
        EXPECT_EQ(dst[i], i < copied ? src_[i] : 'X') << "byte " << i;
    EXPECT_EQ(host::hits("copy-to-user"), 1u);
}

// A limit of 100 on an 8-byte copy cuts nothing off, so 0 bytes are left over; a limit of 0 and a
// bad address both leave all 8.
INSTANTIATE_TEST_SUITE_P(Cases, UserCopies,
                         ::testing::Values(CopyCase{"Whole", kNoShortCopy, false, false, 0},
                                           CopyCase{"Short3", 3, false, false, 5},
                                           CopyCase{"Short0", 0, false, false, 8},
                                           CopyCase{"ShortLongerThanCopy", 100, false, false, 0},
                                           CopyCase{"BadAddress", kNoShortCopy, true, false, 8},
                                           CopyCase{"Fault", kNoShortCopy, false, true, 8}),
                         [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(HostFiles, ShortCopyAppliesToTheNextCopyOnly)
{
    const char src[4] = {1, 2, 3, 4};
    char dst[4];
    host::user::short_copy(1);
    // One byte is copied and three are left. The limit is used up by this call, so the same copy
    // right after it is complete.
    EXPECT_EQ(copy_from_user(dst, src, 4), 3u);
    EXPECT_EQ(copy_from_user(dst, src, 4), 0u);
    EXPECT_EQ(std::memcmp(dst, src, 4), 0);
}

TEST_F(HostFiles, NullUserPointerCopiesNothing)
{
    char dst[4] = {9, 9, 9, 9};
    EXPECT_EQ(copy_from_user(dst, nullptr, 4), 4u);
    // A failed copy from user still clears the destination, so the old 9s do not survive.
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(copy_to_user(nullptr, dst, 4), 4u);
}

TEST_F(HostFiles, CheckCopySizeWarnsOnOverflowOnly)
{
    char obj[64] = {};
    // Exactly 64 of 64 bytes is allowed and logs nothing; one byte more is refused and logs a
    // single line.
    EXPECT_TRUE(check_copy_size(obj, sizeof(obj), 64));
    EXPECT_TRUE(host::log_lines().empty());
    EXPECT_FALSE(check_copy_size(obj, sizeof(obj), 65));
    const auto lines = host::log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Buffer overflow detected (64 < 65)!\n");
}

// ----------------------------------------------------------------- proc --

// A tiny proc file: writes are kept, reads show a fixed text plus the last write.
std::string g_written;
// Counted in demo_open() and demo_release(), so a test can tell that each access both opens and
// closes the file.
int g_opens = 0;
int g_releases = 0;

int demo_show(struct seq_file *m, void *)
{
    seq_printf(m, "last=%s;", g_written.c_str());
    return 0;
}

// Counts the open and ties demo_show() to the file, so that a later seq_read() produces its text.
int demo_open(struct inode *, struct file *file)
{
    g_opens++;
    return single_open(file, demo_show, nullptr);
}

// Has to end in single_release(), the counterpart of single_open(), or what the open allocated
// would stay live and fail the slab check in TearDown().
int demo_release(struct inode *inode, struct file *file)
{
    g_releases++;
    return single_release(inode, file);
}

ssize_t demo_write(struct file *, const char __user *buf, std::size_t count, loff_t *)
{
    // A null buffer is accepted as if written: the full count is returned and g_written stays as
    // it was.
    if (!buf)
        return static_cast<ssize_t>(count);
    char text[32] = {};
    // Keeps one of the 32 bytes for the terminator, so at most 31 characters are stored.
    const std::size_t n = count < sizeof(text) - 1 ? count : sizeof(text) - 1;
    // Any byte left uncopied fails the write with -14 before g_written is touched, so a failed
    // write keeps the earlier text.
    if (copy_from_user(text, buf, n))
        return -14;
    g_written.assign(text, n);
    // Reports the whole count even when the text was cut to 31 characters, so the caller sees a
    // complete write and has no rest to send.
    return static_cast<ssize_t>(count);
}

// Filled by position: open, read, write, seek, release.
const proc_ops demo_ops = {demo_open, seq_read, demo_write, seq_lseek, demo_release};

// A show whose text needs more than one buffer.
int big_show(struct seq_file *m, void *)
{
    // 2000 lines of five bytes each make 10000 bytes, the size the reading test expects.
    for (int i = 0; i < 2000; ++i)
        seq_printf(m, "%04d\n", i);
    return 0;
}

int big_open(struct inode *, struct file *file)
{
    return single_open(file, big_show, nullptr);
}

// No write handler, which fits the read-only mode the test creates this file with.
const proc_ops big_ops = {big_open, seq_read, nullptr, seq_lseek, single_release};

class HostProc : public HostFiles {
protected:
    void SetUp() override
    {
        HostFiles::SetUp();
        // These globals outlive a test, so text or counts from the one before would leak into this
        // one.
        g_written.clear();
        g_opens = g_releases = 0;
        dir_ = proc_mkdir("demo", nullptr);
        ASSERT_NE(dir_, nullptr);
        ASSERT_NE(proc_create("options", 0644, dir_, &demo_ops), nullptr);
    }
    void TearDown() override
    {
        // The file goes before its directory, and both before the base teardown counts live slab
        // blocks.
        remove_proc_entry("options", dir_);
        remove_proc_entry("demo", nullptr);
        EXPECT_FALSE(host::proc::exists("demo"));
        HostFiles::TearDown();
    }
    proc_dir_entry *dir_ = nullptr;
};

TEST_F(HostProc, RegistryPathsAndModes)
{
    EXPECT_TRUE(host::proc::exists("demo"));
    EXPECT_TRUE(host::proc::exists("demo/options"));
    // Lookup goes by the path from the proc root; a bare file name does not find an entry inside a
    // directory.
    EXPECT_FALSE(host::proc::exists("options"));
    EXPECT_EQ(host::proc::mode("demo/options"), 0644u);
    // An absent entry reads as mode 0.
    EXPECT_EQ(host::proc::mode("demo/absent"), 0u);
    EXPECT_EQ(proc_create("options", 0644, dir_, &demo_ops), nullptr) << "a name exists once per directory";
}

TEST_F(HostProc, WriteThenReadRoundTrip)
{
    EXPECT_EQ(host::proc::write("demo/options", std::string("hello")), 5);
    EXPECT_EQ(g_written, "hello");
    const auto r = host::proc::read("demo/options");
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.text, "last=hello;");
    // One open for the write and one for the read.
    EXPECT_EQ(g_opens, 2);
    EXPECT_EQ(g_releases, 2) << "every access is open, body, release";
}

TEST_F(HostProc, WriteNullAndBadAddress)
{
    EXPECT_EQ(host::proc::write_null("demo/options", 7), 7);
    EXPECT_EQ(g_written, "");
    // demo_write() fails in its copy, and its -14 comes back to the caller unchanged.
    EXPECT_EQ(host::proc::write_badaddr("demo/options", 7), -14);
    EXPECT_EQ(g_written, "");
}

TEST_F(HostProc, MissingEntryAndDirectory)
{
    EXPECT_EQ(host::proc::write("demo/absent", std::string("x")), host::proc::kNoEntry);
    EXPECT_EQ(host::proc::read("demo/absent").ret, host::proc::kNoEntry);
    EXPECT_EQ(host::proc::write("demo", std::string("x")), host::proc::kNoEntry) << "a directory is not a file";
}

TEST_F(HostProc, LongShowIsReadWholeAcrossChunks)
{
    ASSERT_NE(proc_create("big", 0444, dir_, &big_ops), nullptr);
    const auto r = host::proc::read("demo/big");
    EXPECT_EQ(r.ret, 0);
    // The exact size together with the first and last line shows that no chunk was dropped or
    // repeated at a buffer boundary.
    ASSERT_EQ(r.text.size(), 2000u * 5u);
    EXPECT_EQ(r.text.substr(0, 5), "0000\n");
    EXPECT_EQ(r.text.substr(r.text.size() - 5), "1999\n");
    // TearDown() removes only "options" and the directory, so this file has to go here.
    remove_proc_entry("big", dir_);
}

TEST_F(HostProc, RemovingAnAbsentEntryWarns)
{
    remove_proc_entry("nothing", dir_);
    const auto lines = host::log_lines();
    // Exactly one line, and it names the entry with its directory.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("demo/nothing"), std::string::npos);
}

struct ProcFaultCase {
    const char *point;
    // True for the point that fails the directory itself; otherwise the point fails one file
    // inside a directory that is created normally.
    bool directory;
};

// Built on HostFiles and not on HostProc, so the directory made in the test is the first one and
// meets the armed fault.
class ProcFaults : public HostFiles, public ::testing::WithParamInterface<ProcFaultCase> {};

TEST_P(ProcFaults, FailedCreationLeavesNoEntry)
{
    host::fail(GetParam().point);
    if (GetParam().directory) {
        EXPECT_EQ(proc_mkdir("vlm_tr142", nullptr), nullptr);
        EXPECT_FALSE(host::proc::exists("vlm_tr142"));
        return;
    }
    proc_dir_entry *dir = proc_mkdir("vlm_tr142", nullptr);
    ASSERT_NE(dir, nullptr);
    // Cuts off the 12-character prefix: "proc-create:wan_info" becomes "wan_info", the file whose
    // creation must fail.
    const std::string name = std::string(GetParam().point).substr(std::strlen("proc-create:"));
    EXPECT_EQ(proc_create(name.c_str(), 0644, dir, &demo_ops), nullptr);
    EXPECT_FALSE(host::proc::exists("vlm_tr142/" + name));
    // Only the named file is affected.
    ASSERT_NE(proc_create("other", 0644, dir, &demo_ops), nullptr);
    remove_proc_entry("other", dir);
    remove_proc_entry("vlm_tr142", nullptr);
}

INSTANTIATE_TEST_SUITE_P(Points, ProcFaults,
                         ::testing::Values(ProcFaultCase{"proc-mkdir", true},
                                           ProcFaultCase{"proc-create:options", false},
                                           ProcFaultCase{"proc-create:wan_info", false},
                                           ProcFaultCase{"proc-create:resend_status", false}));

// -------------------------------------------------------------- chardev --

struct IoctlSeen {
    unsigned int cmd = 0;
    unsigned long arg = 0;
    int calls = 0;
};
// Global because demo_ioctl() is called through a plain function table and has no test object to
// report to.
IoctlSeen g_ioctl;

// Records the call, then writes 77 through the user argument. The 5 on success is no usual status
// value, so a test that gets it back knows the answer came from this handler.
long demo_ioctl(struct file *, unsigned int cmd, unsigned long arg)
{
    g_ioctl.calls++;
    g_ioctl.cmd = cmd;
    g_ioctl.arg = arg;
    unsigned int value = 77;
    return copy_to_user(reinterpret_cast<void *>(arg), &value, sizeof(value)) ? -14 : 5;
}

const file_operations demo_fops = {demo_ioctl};

class HostChardev : public HostFiles {
protected:
    void SetUp() override
    {
        HostFiles::SetUp();
        // Clears the record, so the call counts start from 0 in each test.
        g_ioctl = IoctlSeen{};
    }
};

TEST_F(HostChardev, IoctlReachesTheBoundCdevWithTheUserArgument)
{
    dev_t dev = 0;
    ASSERT_EQ(alloc_chrdev_region(&dev, 0, 1, "vlm_tr142"), 0);
    EXPECT_TRUE(host::chardev::region_reserved());
    class_ *cls = class_create("vlm_tr142");
    ASSERT_NE(cls, nullptr);
    ASSERT_NE(device_create(cls, nullptr, dev, nullptr, "%s", "vlm_tr142"), nullptr);
    EXPECT_TRUE(host::chardev::class_exists("vlm_tr142"));
    EXPECT_TRUE(host::chardev::node_exists("vlm_tr142"));
    // The node exists by now, but without a bound cdev there is nothing to take the call.
    EXPECT_EQ(host::chardev::ioctl("vlm_tr142", 1, nullptr), host::chardev::kNoDevice) << "no cdev bound yet";

    struct cdev cd;
    cdev_init(&cd, &demo_fops);
    ASSERT_EQ(cdev_add(&cd, dev, 1), 0);
    EXPECT_TRUE(host::chardev::cdev_bound());
    unsigned int out = 0;
    EXPECT_EQ(host::chardev::ioctl("vlm_tr142", 0x40045208u, &out), 5);
    EXPECT_EQ(g_ioctl.calls, 1);
    EXPECT_EQ(g_ioctl.cmd, 0x40045208u);
    // The handler must get the caller's pointer unchanged, since it copies its answer back through
    // it.
    EXPECT_EQ(g_ioctl.arg, reinterpret_cast<unsigned long>(&out));
    EXPECT_EQ(out, 77u);
    EXPECT_EQ(host::chardev::ioctl("other", 1, &out), host::chardev::kNoDevice);

    // Takes things down in the reverse order of their creation. The node still exists at the next
    // call, which shows that removing the cdev alone cuts off the device.
    cdev_del(&cd);
    EXPECT_EQ(host::chardev::ioctl("vlm_tr142", 1, &out), host::chardev::kNoDevice);
    device_destroy(cls, dev);
    class_destroy(cls);
    unregister_chrdev_region(dev, 1);
    EXPECT_FALSE(host::chardev::cdev_bound());
    EXPECT_FALSE(host::chardev::node_exists("vlm_tr142"));
    EXPECT_FALSE(host::chardev::class_exists("vlm_tr142"));
    EXPECT_FALSE(host::chardev::region_reserved());
    // Only the call made to the right name while the cdev was bound reached the handler; the other
    // three did not count.
    EXPECT_EQ(g_ioctl.calls, 1);
}

// Commands the kernel's VFS answers itself: the driver never sees them.
struct VfsCase {
    const char *name;
    unsigned int cmd;
    int on;        // the int argument
    bool bad_addr; // the argument is unreadable
    // Expected return value: 0 or a negative error code. demo_ioctl() returns 5 when its copy
    // works, so the two are not confused.
    long result;
};

// Inherits the SetUp() that clears g_ioctl, which the exact call counts below depend on.
class HostChardevVfs : public HostChardev, public ::testing::WithParamInterface<VfsCase> {};

TEST_P(HostChardevVfs, AnsweredWithoutTheDriver)
{
    const VfsCase &c = GetParam();
    dev_t dev = 0;
    ASSERT_EQ(alloc_chrdev_region(&dev, 0, 1, "vlm_tr142"), 0);
    class_ *cls = class_create("vlm_tr142");
    ASSERT_NE(device_create(cls, nullptr, dev, nullptr, "%s", "vlm_tr142"), nullptr);
    struct cdev cd;
    cdev_init(&cd, &demo_fops);
    ASSERT_EQ(cdev_add(&cd, dev, 1), 0);
    // The int, in a zeroed buffer that holds every command's whole record.
    unsigned char arg[64] = {};
    std::memcpy(arg, &c.on, sizeof c.on);
    EXPECT_EQ(host::chardev::ioctl("vlm_tr142", c.cmd, c.bad_addr ? host::user::bad_address() : arg), c.result);
    EXPECT_EQ(g_ioctl.calls, 0) << "the driver's handler must not run";
    EXPECT_EQ(host::chardev::ioctl("vlm_tr142", c.cmd + 0x10000u, arg), 5) << "a neighbouring value reaches it";
    EXPECT_EQ(g_ioctl.calls, 1);
    cdev_del(&cd);
    device_destroy(cls, dev);
    class_destroy(cls);
    unregister_chrdev_region(dev, 1);
}

// FIGETBSZ is _IO(0x00, 2): MIPS gives the direction "none" a bit of its own.
#if defined(__mips__)
constexpr unsigned int kBlockSizeCmd = 0x20000002u;
#else
constexpr unsigned int kBlockSizeCmd = 0x2u;
#endif

INSTANTIATE_TEST_SUITE_P(Commands, HostChardevVfs,
                         ::testing::Values(VfsCase{"CloseOnExec", 0x6601u, 0, false, 0},
                                           VfsCase{"NoCloseOnExec", 0x6602u, 0, false, 0},
                                           VfsCase{"NonBlockingOn", 0x667eu, 1, false, 0},
                                           VfsCase{"NonBlockingBadAddress", 0x667eu, 1, true, -14},
                                           VfsCase{"AsyncOff", 0x667du, 0, false, 0},
                                           VfsCase{"AsyncOnWithoutHandler", 0x667du, 1, false, -25},
                                           VfsCase{"QueueSizeOfADevice", 0x667fu, 0, false, -25},
                                           VfsCase{"FreezeNotOffered", 0xc0045877u, 0, false, -EOPNOTSUPP},
                                           VfsCase{"ThawWhenNotFrozen", 0xc0045878u, 0, false, -22},
                                           VfsCase{"ExtentMapNotOffered", 0xc020660bu, 0, false, -EOPNOTSUPP},
                                           VfsCase{"BlockSize", kBlockSizeCmd, 0, false, 0},
                                           VfsCase{"BlockSizeBadAddress", kBlockSizeCmd, 0, true, -14},
                                           VfsCase{"DedupeOfADevice", 0xc0189436u, 0, false, -22},
                                           VfsCase{"DedupeBadAddress", 0xc0189436u, 0, true, -14}),
                         [](const auto &tp) { return std::string(tp.param.name); });

// FIDEDUPERANGE: the 16-bit count at offset 16 sizes the record (24 bytes,
// then 32 per destination); above a page the kernel refuses it before
// reading it, and a record that cannot be read whole is a fault.
TEST_F(HostChardev, DedupeRecordSizedByItsCount)
{
    dev_t dev = 0;
    ASSERT_EQ(alloc_chrdev_region(&dev, 0, 1, "vlm_tr142"), 0);
    class_ *cls = class_create("vlm_tr142");
    ASSERT_NE(device_create(cls, nullptr, dev, nullptr, "%s", "vlm_tr142"), nullptr);
    struct cdev cd;
    cdev_init(&cd, &demo_fops);
    ASSERT_EQ(cdev_add(&cd, dev, 1), 0);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto *guard = static_cast<unsigned char *>(map) + page;
    ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
    host::user::add_guard(guard, page);
    struct Row {
        std::uint16_t count;
        std::size_t readable; // bytes before the page without access
        long result;
    };
    for (const Row &r :
         {Row{0, 24, -EINVAL}, Row{0, 23, -EFAULT}, Row{127, 24 + 32 * 127, -EINVAL}, Row{127, 24 + 32 * 126, -EFAULT},
          Row{128, 24, -ENOMEM}, Row{255, 24, -ENOMEM}, Row{1, 17, -EFAULT}}) {
        unsigned char *rec = guard - r.readable;
        std::memset(rec, 0, r.readable);
        if (r.readable >= 18)
            std::memcpy(rec + 16, &r.count, sizeof r.count);
        else
            std::memcpy(rec + 16, &r.count, 1); // the count's second byte is out of reach
        EXPECT_EQ(host::chardev::ioctl("vlm_tr142", 0xc0189436u, rec), r.result)
            << "count " << r.count << ", " << r.readable << " bytes readable";
    }
    EXPECT_EQ(g_ioctl.calls, 0);
    host::user::remove_guard(guard);
    munmap(map, 2 * page);
    cdev_del(&cd);
    device_destroy(cls, dev);
    class_destroy(cls);
    unregister_chrdev_region(dev, 1);
}

TEST_F(HostChardev, RegistrationFaultPoints)
{
    dev_t dev = 0;
    // Armed without further arguments, a point fails a single call, so the same request succeeds
    // when repeated below.
    host::fail("chrdev-region");
    EXPECT_LT(alloc_chrdev_region(&dev, 0, 1, "vlm_tr142"), 0);
    EXPECT_FALSE(host::chardev::region_reserved());
    ASSERT_EQ(alloc_chrdev_region(&dev, 0, 1, "vlm_tr142"), 0);

    host::fail("class-create");
    EXPECT_EQ(class_create("vlm_tr142"), nullptr);
    EXPECT_FALSE(host::chardev::class_exists("vlm_tr142"));
    class_ *cls = class_create("vlm_tr142");
    ASSERT_NE(cls, nullptr);

    host::fail("device-create");
    // Not repeated after the failure, so no node exists and the cleanup has no device to destroy.
    EXPECT_EQ(device_create(cls, nullptr, dev, nullptr, "vlm_tr142"), nullptr);
    EXPECT_FALSE(host::chardev::node_exists("vlm_tr142"));

    struct cdev cd;
    cdev_init(&cd, &demo_fops);
    host::fail("cdev-add");
    // The failed add leaves no cdev bound, so cdev_del() is not called either.
    EXPECT_LT(cdev_add(&cd, dev, 1), 0);
    EXPECT_FALSE(host::chardev::cdev_bound());

    class_destroy(cls);
    unregister_chrdev_region(dev, 1);
    // The region and the class were each requested twice, once failing and once succeeding, so
    // they count 2 hits; the device and the cdev were tried once and count 1.
    for (const char *p : {"chrdev-region", "class-create", "device-create", "cdev-add"})
        EXPECT_EQ(host::hits(p), p == std::string("cdev-add") || p == std::string("device-create") ? 1u : 2u) << p;
}

} // namespace
