// The one list of fault points (platform/tr142_fault_points.h): its names and
// numbers, and everyone who takes them from it: the scenario language, help,
// the hosted backend, and the goldens that both backends run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "backend_host.h"
#include "harness.h"
#include "help.h"
#include "scenario.h"
#include "tr142_fault_points.h"

namespace {

TEST(FaultPoints, EachHasAUniqueNameItsNumberAndWhatFailsThere)
{
    std::set<std::string> seen;
    for (unsigned p = 0; p < TR142_FAULT_POINTS; ++p) {
        const char *name = tr142_fault_point_name(p);
        ASSERT_NE(name, nullptr) << p;
        EXPECT_STRNE(name, "") << p;
        EXPECT_TRUE(seen.insert(name).second) << "two points are named " << name;
        EXPECT_EQ(tr142_fault_point_number(name, ""), p) << name;
        ASSERT_NE(tr142_fault_point_what(p), nullptr) << name;
        EXPECT_STRNE(tr142_fault_point_what(p), "") << name;
    }
    EXPECT_EQ(tr142_fault_point_name(TR142_FAULT_POINTS), nullptr);
    EXPECT_EQ(tr142_fault_point_what(TR142_FAULT_POINTS), nullptr);
}

struct LookupCase {
    const char *head;
    const char *tail;
    unsigned expected;
};

class FaultPointLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(FaultPointLookup, FindsTheWholeNameOnly)
{
    const auto &c = GetParam();
    EXPECT_EQ(tr142_fault_point_number(c.head, c.tail), c.expected) << c.head << "|" << c.tail;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultPointLookup,
    ::testing::Values(LookupCase{"skb", "", TR142_FAULT_SKB}, LookupCase{"", "skb", TR142_FAULT_SKB},
                      LookupCase{"kmalloc", "-atomic", TR142_FAULT_KMALLOC_ATOMIC},
                      // How the platforms find the point of the proc file they create.
                      LookupCase{TR142_FAULT_PROC_CREATE, "options", TR142_FAULT_PROC_CREATE_OPTIONS},
                      LookupCase{TR142_FAULT_PROC_CREATE, "wan_info", TR142_FAULT_PROC_CREATE_WAN_INFO},
                      LookupCase{TR142_FAULT_PROC_CREATE, "resend_status", TR142_FAULT_PROC_CREATE_RESEND_STATUS},
                      // A file without a point of its own, a cut or overlong name, a wrong case.
                      LookupCase{TR142_FAULT_PROC_CREATE, "other", TR142_FAULT_POINTS},
                      LookupCase{TR142_FAULT_PROC_CREATE, "", TR142_FAULT_POINTS},
                      LookupCase{TR142_FAULT_PROC_CREATE, "wan_info2", TR142_FAULT_POINTS},
                      LookupCase{"kmallo", "", TR142_FAULT_POINTS}, LookupCase{"kmalloc-", "", TR142_FAULT_POINTS},
                      LookupCase{"SKB", "", TR142_FAULT_POINTS}, LookupCase{"", "", TR142_FAULT_POINTS}));

TEST(FaultPoints, TheLanguageTakesEveryNameOfTheListAndNoOther)
{
    ASSERT_EQ(tr142sim::plat::fault_points().size(), static_cast<std::size_t>(TR142_FAULT_POINTS));
    for (unsigned p = 0; p < TR142_FAULT_POINTS; ++p) {
        const std::string name = tr142_fault_point_name(p);
        EXPECT_EQ(tr142sim::plat::fault_points()[p], name);
        const auto r = tr142sim::parse_scenario("fail " + name + " after 3\n", "t.scn");
        ASSERT_TRUE(r.errors.empty()) << name << ": " << r.errors[0].text();
        const auto *f = std::get_if<tr142sim::cmd::Fail>(&r.commands.at(0).action);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(f->point, name);
    }
    const auto r = tr142sim::parse_scenario("fail proc-create:other\n", "t.scn");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].text().find("unknown fault point 'proc-create:other'"), std::string::npos);
}

TEST(FaultPoints, HelpSaysWhatFailsAtEachPoint)
{
    std::ostringstream out;
    ASSERT_EQ(tr142sim::print_help(out, {"faults"}), 0);
    std::istringstream lines(out.str());
    for (unsigned p = 0; p < TR142_FAULT_POINTS; ++p) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << "no line for " << tr142_fault_point_name(p);
        std::istringstream words(line);
        std::string name;
        words >> name >> std::ws;
        std::string what;
        std::getline(words, what);
        EXPECT_EQ(name, tr142_fault_point_name(p));
        EXPECT_EQ(what, tr142_fault_point_what(p));
    }
    std::string rest;
    EXPECT_FALSE(std::getline(lines, rest)) << rest;
}

TEST(FaultPoints, TheHostedBackendTakesEveryName)
{
    host::reset();
    tr142sim::Backend &backend = tr142sim::hosted_backend();
    for (const auto &name : tr142sim::plat::fault_points())
        EXPECT_NO_THROW(backend.fail(name, 0, 0)) << name;
    backend.fail_clear();
    host::reset();
}

// Every golden runs in both backends (the kernel's through the test module,
// `make kernel-test`): a point that no golden fails could be missing from the
// kernel layer, or fail another call there, without any test seeing it.
TEST(FaultPoints, TheGoldensFailEveryPoint)
{
    std::set<std::string> failed;
    for (const auto &entry : std::filesystem::directory_iterator(TR142_SCENARIOS_DIR)) {
        if (entry.path().extension() != ".scn")
            continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string command, point;
            if (words >> command >> point && command == "fail")
                failed.insert(point);
        }
    }
    for (const auto &name : tr142sim::plat::fault_points())
        EXPECT_EQ(failed.count(name), 1u) << "no golden scenario fails " << name;
}

} // namespace
