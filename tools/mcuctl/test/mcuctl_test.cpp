// SPDX-License-Identifier: GPL-2.0-only
// mcuctl against a sysfs tree laid out in a temporary directory: the
// driver's directory with its client symlinks, and per client the register
// files and "flash" as regular files.  File access goes through FaultIo, which
// can make a call fail with the errno the driver or the VFS would give.

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "mcuctl.hpp"

namespace fs = std::filesystem;
using mcuctl::kExitFailure;
using mcuctl::kExitOk;
using mcuctl::kExitUsage;

namespace {

class FaultIo : public mcuctl::PosixIo {
public:
    struct Fault {
        int at_call;  // 0-based index of the failing read or write call
        int error;
    };
    std::map<std::string, int> open_error;          // by file name
    std::map<std::string, Fault> read_fault, write_fault;
    std::map<std::string, std::size_t> max_per_call; // short reads and writes
    std::map<std::string, std::size_t> min_read;     // smaller reads fail with EPERM
    std::map<std::string, std::vector<std::size_t>> read_sizes, write_sizes;
    std::map<std::string, gid_t> gid;
    std::map<gid_t, std::string> groups;
    std::map<std::string, int> reserve_error;        // by file name
    std::set<std::string> zero_write;                // writes that write nothing
    std::map<std::string, int> close_error, unlink_error;  // by file name
    std::function<void(const std::string&)> after_stat;
    // After each read of a file: its name and the 1-based count of reads.
    std::function<void(const std::string&, std::size_t)> after_read;
    bool tty = false;

    int reserve(int fd, off_t length) override {
        if (auto it = reserve_error.find(names_[fd]); it != reserve_error.end())
            return -it->second;
        return PosixIo::reserve(fd, length);
    }

    int open(const std::string& path, int flags, mode_t mode) override {
        return openat(AT_FDCWD, path, flags, mode);
    }
    int openat(int dirfd, const std::string& path, int flags, mode_t mode) override {
        const std::string name = fs::path(path).filename();
        if (auto it = open_error.find(name); it != open_error.end())
            return -it->second;
        const int fd = PosixIo::openat(dirfd, path, flags, mode);
        if (fd >= 0)
            names_[fd] = name;
        return fd;
    }
    ssize_t read(int fd, void* buf, std::size_t count) override {
        const std::string& name = names_[fd];
        auto& calls = read_sizes[name];
        calls.push_back(count);
        if (auto it = read_fault.find(name); it != read_fault.end() && it->second.at_call + 1 == int(calls.size()))
            return -it->second.error;
        if (auto it = min_read.find(name); it != min_read.end() && count < it->second)
            return -EPERM;
        const ssize_t n = PosixIo::read(fd, buf, cap(name, count));
        if (after_read)
            after_read(name, calls.size());
        return n;
    }
    ssize_t write(int fd, const void* buf, std::size_t count) override {
        if (const ssize_t rc = write_faults(fd, count); rc <= 0)
            return rc;
        return PosixIo::write(fd, buf, cap(names_[fd], count));
    }
    ssize_t pwrite(int fd, const void* buf, std::size_t count, off_t offset) override {
        if (const ssize_t rc = write_faults(fd, count); rc <= 0)
            return rc;
        return PosixIo::pwrite(fd, buf, cap(names_[fd], count), offset);
    }
    int close(int fd) override {
        const int rc = PosixIo::close(fd);
        if (auto it = close_error.find(names_[fd]); it != close_error.end())
            return -it->second;
        return rc;
    }
    int unlinkat(int dirfd, const std::string& name) override {
        if (auto it = unlink_error.find(fs::path(name).filename()); it != unlink_error.end())
            return -it->second;
        return PosixIo::unlinkat(dirfd, name);
    }
    int stat(const std::string& path, struct stat& st) override {
        const int rc = PosixIo::stat(path, st);
        if (after_stat)
            after_stat(path);
        if (auto it = gid.find(fs::path(path).filename()); rc == 0 && it != gid.end())
            st.st_gid = it->second;
        return rc;
    }
    std::string group_name(gid_t g) override {
        auto it = groups.find(g);
        return it == groups.end() ? std::string() : it->second;
    }
    bool is_tty(int) override { return tty; }

private:
    // A write call counted: its fault, or 1 to go on.
    ssize_t write_faults(int fd, std::size_t count) {
        const std::string& name = names_[fd];
        auto& calls = write_sizes[name];
        calls.push_back(count);
        if (auto it = write_fault.find(name); it != write_fault.end() && it->second.at_call + 1 == int(calls.size()))
            return -it->second.error;
        return zero_write.count(name) ? 0 : 1;
    }
    std::size_t cap(const std::string& name, std::size_t count) {
        auto it = max_per_call.find(name);
        return it == max_per_call.end() ? count : std::min(count, it->second);
    }
    std::map<int, std::string> names_;
};

using mcuctl_test::Result;
using mcuctl_test::slurp;
using mcuctl_test::spit;

// Compares byte strings without printing kilobytes of binary on a mismatch.
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
    if (got == want)
        return ::testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    return ::testing::AssertionFailure() << got.size() << " bytes, want " << want.size()
                                         << ", first difference at offset " << i;
}

std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xff);
    return s;
}

const char* const kFiles[] = {
    "boot_version", "firmware_version", "reset", "boot", "mode", "error", "temp_ir",
    "temp_heater", "iled_0", "iled_1", "led0", "led1", "heater0", "day_night",
    "debug", "iled_2", "led2", "temp_ir1", "temp_ir2", "temp_front", "watchdog",
};

class McuctlTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mcuctl_test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        drivers_ = root_ / "bus/i2c/drivers/STM32F030F4";
        fs::create_directories(drivers_);
        fs::create_directories(root_ / "bus/i2c/devices");
        fs::create_directories(root_ / "module/stm32f030f4_i2c");
        for (const char* f : {"bind", "unbind", "uevent"})
            spit(drivers_ / f, "");
        fs::create_directory_symlink("../../../../module/stm32f030f4_i2c", drivers_ / "module");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // An I2C client directory with the driver's files; bound unless told not.
    fs::path add_mcu(const std::string& name, bool bound = true) {
        const std::string bus = name.substr(0, name.find('-'));
        const fs::path rel = "devices/platform/i2c-gpio.0/i2c-" + bus + "/" + name;
        const fs::path dir = root_ / rel;
        fs::create_directories(dir);
        int i = 0;
        for (const char* f : kFiles)
            spit(dir / f, std::to_string(100 + i++));
        spit(dir / "flash", "");
        fs::create_directory_symlink("../../../" / rel, root_ / "bus/i2c/devices" / name);
        if (bound)
            fs::create_directory_symlink("../../../../" / rel, drivers_ / name);
        return dir;
    }

    Result run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--sysfs", root_.string()});
        return mcuctl_test::run_mcuctl(io_, std::move(args), io_.tty);
    }

    fs::path root_, drivers_;
    FaultIo io_;
};

TEST_F(McuctlTest, ListShowsBoundClientsInBusOrder) {
    add_mcu("10-0040");
    add_mcu("1-0041");
    add_mcu("1-0040");
    add_mcu("2-0040", false);
    const Result r = run({"list"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.out,
              "1-0040  bus 1  address 0x40\n"
              "1-0041  bus 1  address 0x41\n"
              "10-0040  bus 10  address 0x40\n");
}

TEST_F(McuctlTest, DriverNotLoaded) {
    fs::remove_all(drivers_);
    const Result r = run({"list"});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_NE(r.err.find("driver is not loaded"), std::string::npos) << r.err;
    // A board without modules.dep loads it with insmod.
    EXPECT_NE(r.err.find("(modprobe stm32f030f4_i2c, or insmod stm32f030f4_i2c.ko"), std::string::npos)
        << r.err;
}

TEST_F(McuctlTest, ListWithNoneBoundSaysSo) {
    add_mcu("0-0040", false);
    const Result r = run({"list"});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no MCU is bound to STM32F030F4"), std::string::npos) << r.err;
}

// With --json, a failure before any register was read is JSON too.
TEST_F(McuctlTest, ShowJsonWhenNoTableCanBeShown) {
    struct Case {
        std::vector<std::string> bound;
        std::vector<std::string> args;
        int rc;
        std::string error;
    } cases[] = {
        {{"0-0040", "1-0040"}, {"show", "--json"}, kExitUsage, "several MCUs are bound (0-0040, 1-0040)"},
        {{}, {"show", "--json"}, kExitFailure, "no MCU is bound to STM32F030F4"},
        {{"0-0040"}, {"-d", "2-0040", "show", "--json"}, kExitFailure, "no MCU 2-0040 is bound"},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        for (const auto& n : c.bound)
            add_mcu(n);
        const Result r = run(c.args);
        EXPECT_EQ(r.rc, c.rc) << c.error;
        const auto j = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << "not JSON: " << r.out;
        EXPECT_TRUE(j["device"].is_null());
        EXPECT_NE(j["error"].get<std::string>().find(c.error), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

TEST_F(McuctlTest, ChoosingTheDevice) {
    struct Case {
        std::vector<std::string> bound, unbound, args;
        int rc;
        std::string out, err;
    } cases[] = {
        {{"0-0040"}, {}, {"get", "led0"}, kExitOk, "110\n", ""},
        {{"0-0040", "1-0040"}, {}, {"-d", "1-0040", "get", "led1"}, kExitOk, "111\n", ""},
        {{"0-0040", "1-0040"}, {}, {"get", "led0"}, kExitUsage, "",
         "several MCUs are bound (0-0040, 1-0040): choose one with -d"},
        {{"0-0040", "1-0040"}, {}, {"-d", "0-0041", "show"}, kExitFailure, "",
         "no MCU 0-0041 is bound; bound to STM32F030F4: 0-0040, 1-0040"},
        {{"0-0040"}, {"3-0040"}, {"-d", "3-0040", "show"}, kExitFailure, "",
         "no MCU 3-0040 is bound (the I2C device exists, but is not bound to STM32F030F4); "
         "bound to STM32F030F4: 0-0040"},
        {{}, {"3-0040"}, {"-d", "3-0040", "get", "led0"}, kExitFailure, "",
         "no MCU is bound to STM32F030F4"},
        {{}, {}, {"show"}, kExitFailure, "", "no MCU is bound to STM32F030F4"},
        {{"0-0040"}, {}, {"-d", "0x40", "show"}, kExitUsage, "", "-d wants BUS-ADDR"},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        for (const auto& n : c.bound)
            add_mcu(n);
        for (const auto& n : c.unbound)
            add_mcu(n, false);
        const Result r = run(c.args);
        SCOPED_TRACE(c.args.back() + " with " + std::to_string(c.bound.size()) + " bound");
        EXPECT_EQ(r.rc, c.rc) << r.err;
        EXPECT_EQ(r.out, c.out);
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST_F(McuctlTest, ShowPrintsEveryRegisterInDriverOrder) {
    const fs::path dev = add_mcu("0-0040");
    spit(dev / "boot_version", "0");
    spit(dev / "temp_ir", "65535");
    spit(dev / "led0", "1\n");  // a trailing newline is tolerated
    const Result r = run({"show"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "MCU 0-0040\n"
              "FILE               REG  ACCESS   VALUE  HEX\n"
              "boot_version         0  ro           0  0x0000\n"
              "firmware_version     1  ro         101  0x0065\n"
              "reset                2  rw         102  0x0066\n"
              "boot                 3  rw         103  0x0067\n"
              "mode                 4  rw         104  0x0068\n"
              "error                6  ro         105  0x0069\n"
              "temp_ir              7  ro       65535  0xffff\n"
              "temp_heater          9  ro         107  0x006b\n"
              "iled_0               8  ro         108  0x006c\n"
              "iled_1              10  ro         109  0x006d\n"
              "led0                11  rw           1  0x0001\n"
              "led1                12  rw         111  0x006f\n"
              "heater0             13  rw         112  0x0070\n"
              "day_night           14  rw         113  0x0071\n"
              "debug               15  rw         114  0x0072\n"
              "iled_2              16  ro         115  0x0073\n"
              "led2                17  rw         116  0x0074\n"
              "temp_ir1            18  ro         117  0x0075\n"
              "temp_ir2            19  ro         118  0x0076\n"
              "temp_front          20  ro         119  0x0077\n"
              "watchdog            21  rw         120  0x0078\n");
    // One pass: each file opened and read once.
    for (const char* f : kFiles)
        EXPECT_EQ(io_.read_sizes[f].size(), 2u) << f;  // the data, then end of file
}

TEST_F(McuctlTest, ShowJson) {
    add_mcu("0-0040");
    io_.open_error["iled_2"] = EPERM;
    const Result r = run({"show", "--json"});
    EXPECT_EQ(r.rc, kExitFailure);
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["device"], "0-0040");
    ASSERT_EQ(j["registers"].size(), 21u);
    EXPECT_EQ(j["registers"][7], (nlohmann::json{{"file", "temp_heater"}, {"register", 9},
                                                 {"writable", false}, {"value", 107}}));
    EXPECT_EQ(j["registers"][20], (nlohmann::json{{"file", "watchdog"}, {"register", 21},
                                                  {"writable", true}, {"value", 120}}));
    EXPECT_TRUE(j["registers"][15]["value"].is_null());
    EXPECT_NE(j["registers"][15]["error"].get<std::string>().find("did not answer"), std::string::npos);
}

TEST_F(McuctlTest, ReadFailuresAreExplained) {
    const fs::path dev = add_mcu("0-0040");
    io_.read_fault["temp_ir"] = {0, EPERM};
    io_.open_error["error"] = ENOENT;
    spit(dev / "mode", "garbage");
    const Result r = run({"show"});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_NE(r.out.find("temp_ir              7  ro           -  -\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("led0                11  rw         110  0x006e\n"), std::string::npos);
    const std::string d = (root_ / "bus/i2c/devices/0-0040").string();
    EXPECT_NE(r.err.find("mcuctl: " + d + "/temp_ir: the MCU did not answer or refused the request "
                         "(see dmesg)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(d + "/error: no such file (is the MCU still bound?)"), std::string::npos);
    EXPECT_NE(r.err.find(d + "/mode: unexpected content 'garbage'"), std::string::npos);

    io_.read_sizes.clear();
    const Result g = run({"get", "temp_ir"});
    EXPECT_EQ(g.rc, kExitFailure);
    EXPECT_EQ(g.out, "");
    EXPECT_NE(g.err.find("did not answer"), std::string::npos) << g.err;
}

TEST_F(McuctlTest, GetAndSetNames) {
    add_mcu("0-0040");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"get", "nope"}, "unknown register 'nope'; the registers are: boot_version, firmware_version,"},
        {{"set", "nope", "1"}, "unknown register 'nope'"},
        {{"get", "flash"}, "use 'mcuctl flash read'"},
        {{"set", "boot_version", "1"}, "boot_version (register 0) is read-only"},
        {{"set", "temp_front", "1"}, "temp_front (register 20) is read-only"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.rc, kExitUsage) << c.args[1];
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_EQ(slurp(root_ / "bus/i2c/devices/0-0040/boot_version"), "100");
    EXPECT_EQ(slurp(root_ / "bus/i2c/devices/0-0040/temp_front"), "119");
}

TEST_F(McuctlTest, SetParsesAndChecksTheValue) {
    const fs::path dev = add_mcu("0-0040");
    struct Case {
        std::string value;
        int rc;
        std::string written;  // file content after the call
        std::string err;
    } cases[] = {
        {"5", kExitOk, "5", ""},
        {"0", kExitOk, "0", ""},
        {"010", kExitOk, "10", ""},
        {"65535", kExitOk, "65535", ""},
        {"0x1F", kExitOk, "31", ""},
        {"0xffff", kExitOk, "65535", ""},
        // as the driver reads it: a '+', "0x" twice, one newline
        {"+7", kExitOk, "7", ""},
        {"0x0X1f", kExitOk, "31", ""},
        {"12\n", kExitOk, "12", ""},
        {"0X1f", kExitUsage, "110", "not a number"},  // upper-case X: decimal, then junk
        {"65536", kExitUsage, "110", "value 65536 is out of range for led0: 0 to 65535 (0x0 to 0xffff)"},
        {"0x10000", kExitUsage, "110", "out of range"},
        {"99999999999999999999", kExitUsage, "110", "out of range"},
        // 2^64 + 1 and 2^68 + 1: what a 64-bit count without an overflow check wraps to 1
        {"18446744073709551617", kExitUsage, "110", "out of range"},
        {"0x100000000000000001", kExitUsage, "110", "out of range"},
        {"abc", kExitUsage, "110", "'abc' is not a number: write it in decimal (42) or hex (0x2a)"},
        {"0x", kExitUsage, "110", "not a number"},
        {"12 ", kExitUsage, "110", "not a number"},
        {"", kExitUsage, "110", "not a number"},
    };
    for (const auto& c : cases) {
        spit(dev / "led0", "110");
        const Result r = run({"set", "led0", c.value});
        EXPECT_EQ(r.rc, c.rc) << "'" << c.value << "': " << r.err;
        EXPECT_EQ(slurp(dev / "led0"), c.written) << c.value;
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // The value goes down in one write call.
    EXPECT_EQ(io_.write_sizes["led0"], (std::vector<std::size_t>{1, 1, 2, 5, 2, 5, 1, 2, 2}));
}

TEST_F(McuctlTest, SetRefusedByTheDriver) {
    add_mcu("0-0040");
    io_.write_fault["heater0"] = {0, EPERM};
    const Result r = run({"set", "heater0", "1"});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_EQ(r.err, "mcuctl: " + (root_ / "bus/i2c/devices/0-0040/heater0").string() +
                         ": the MCU did not answer or refused the request (see dmesg)\n");
}

TEST_F(McuctlTest, PermissionDeniedNamesModeAndGroup) {
    const fs::path dev = add_mcu("0-0040");
    io_.groups[115] = "i2c";
    struct Case {
        fs::perms mode;
        gid_t gid;
        std::vector<std::string> args;
        std::string file, err;
    } cases[] = {
        {fs::perms(0664), 115, {"set", "led0", "1"}, "led0",
         "led0: permission denied (mode 0664, group i2c): run as root or as a member of group 'i2c'"},
        {fs::perms(0644), 0, {"set", "led0", "1"}, "led0",
         "led0: permission denied (mode 0644, group 0): run as root"},
        {fs::perms(0444), 115, {"set", "led0", "1"}, "led0",
         "led0: permission denied (mode 0444, group i2c): the file is read-only"},
        {fs::perms(0664), 116, {"flash", "write", "FW"}, "flash",
         "flash: permission denied (mode 0664, group 116): run as root or as a member of group '116'"},
        {fs::perms(0660), 115, {"get", "debug"}, "debug",
         "debug: permission denied (mode 0660, group i2c): run as root or as a member of group 'i2c'"},
    };
    spit(root_ / "fw", "x");
    for (const auto& c : cases) {
        io_.open_error = {{c.file, EACCES}};
        io_.gid = {{c.file, c.gid}};
        fs::permissions(dev / c.file, c.mode);
        auto args = c.args;
        if (args.back() == "FW")
            args.back() = (root_ / "fw").string();
        const Result r = run(args);
        EXPECT_EQ(r.rc, kExitFailure);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST_F(McuctlTest, FlashWriteStreamsOnePagePerCall) {
    const fs::path dev = add_mcu("0-0040");
    const std::string image = pattern(10000, 1);
    spit(root_ / "fw.bin", image);
    io_.max_per_call["fw.bin"] = 1000;  // a reader that returns short counts
    const Result r = run({"flash", "write", (root_ / "fw.bin").string()});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");  // no progress when stderr is no terminal
    EXPECT_TRUE(same_bytes(slurp(dev / "flash"), image));
    EXPECT_EQ(io_.write_sizes["flash"], (std::vector<std::size_t>{4096, 4096, 1808}));
}

TEST_F(McuctlTest, FlashWriteResumesAfterShortWrite) {
    const fs::path dev = add_mcu("0-0040");
    const std::string image = pattern(5000, 2);
    spit(root_ / "fw.bin", image);
    io_.max_per_call["flash"] = 3000;
    const Result r = run({"flash", "write", (root_ / "fw.bin").string()});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_TRUE(same_bytes(slurp(dev / "flash"), image));
    EXPECT_EQ(io_.write_sizes["flash"], (std::vector<std::size_t>{4096, 1096, 904}));
}

TEST_F(McuctlTest, FlashWriteProgressOnTerminal) {
    add_mcu("0-0040");
    spit(root_ / "fw.bin", pattern(3 * 4096, 3));
    io_.tty = true;
    const Result r = run({"flash", "write", (root_ / "fw.bin").string()});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("\rflash write [##########....................]  33%  4.0 KiB / 12.0 KiB"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[##############################] 100%  12.0 KiB / 12.0 KiB"), std::string::npos);
    EXPECT_NE(r.err.find("/s"), std::string::npos);  // throughput
    EXPECT_NE(r.err.find("\nflash write 12288 bytes in "), std::string::npos);
}

TEST_F(McuctlTest, FlashWriteFailures) {
    const fs::path dev = add_mcu("0-0040");
    spit(root_ / "fw.bin", pattern(10000, 4));
    io_.write_fault["flash"] = {2, EPERM};
    Result r = run({"flash", "write", (root_ / "fw.bin").string()});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_EQ(r.err, "mcuctl: flash write stopped after 8192 bytes: " + (root_ / "bus/i2c/devices/0-0040/flash").string() +
                         ": the MCU did not answer or refused the request (see dmesg)\n");
    EXPECT_EQ(slurp(dev / "flash").size(), 8192u);

    // The input failing after a page went: how much the MCU holds.
    io_.write_fault.clear();
    io_.read_sizes.clear();
    io_.read_fault["fw.bin"] = {1, EIO};
    r = run({"flash", "write", (root_ / "fw.bin").string()});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_EQ(r.err, "mcuctl: flash write stopped after 4096 bytes: cannot read " + (root_ / "fw.bin").string() +
                         ": " + std::strerror(EIO) + "\n");
    EXPECT_EQ(slurp(dev / "flash").size(), 4096u);

    r = run({"flash", "write", (root_ / "missing.bin").string()});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_NE(r.err.find("cannot read " + (root_ / "missing.bin").string() + ": No such file"),
              std::string::npos) << r.err;
}

TEST_F(McuctlTest, FlashReadUntilEndOfFile) {
    const fs::path dev = add_mcu("0-0040");
    const std::string data = pattern(9000, 5);
    spit(dev / "flash", data);
    io_.max_per_call["flash"] = 4096;  // the driver returns at most 4096 per call

    Result r = run({"flash", "read"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_TRUE(same_bytes(r.out, data));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(io_.read_sizes["flash"], (std::vector<std::size_t>{4096, 4096, 4096, 4096}));

    io_.tty = true;
    r = run({"flash", "read", (root_ / "dump.bin").string()});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(same_bytes(slurp(root_ / "dump.bin"), data));
    EXPECT_NE(r.err.find("\nflash read 9000 bytes in "), std::string::npos) << r.err;

    io_.tty = false;
    io_.read_sizes.clear();
    r = run({"flash", "read", "-n", "5000"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_TRUE(same_bytes(r.out, data.substr(0, 5000)));
    EXPECT_EQ(io_.read_sizes["flash"], (std::vector<std::size_t>{4096, 4096}));

    spit(dev / "flash", "");
    r = run({"flash", "read", (root_ / "dump.bin").string()});
    EXPECT_EQ(r.rc, kExitOk);
    EXPECT_EQ(slurp(root_ / "dump.bin"), "");
}

// The driver refuses a read without room for a whole 128-byte chunk; -n cuts
// what was read, it never shrinks a read.
TEST_F(McuctlTest, FlashReadMaxBytes) {
    const fs::path dev = add_mcu("0-0040");
    const std::string data = pattern(9000, 8);
    io_.max_per_call["flash"] = 4096;
    io_.min_read["flash"] = 128;
    for (const std::size_t n : {std::size_t{1}, std::size_t{127}, std::size_t{200}, std::size_t{4096},
                                std::size_t{4097}, std::size_t{9000}, std::size_t{20000}}) {
        spit(dev / "flash", data);
        io_.read_sizes.clear();
        const Result r = run({"flash", "read", "-n", std::to_string(n), (root_ / "part.bin").string()});
        EXPECT_EQ(r.rc, kExitOk) << n << ": " << r.err;
        EXPECT_TRUE(same_bytes(slurp(root_ / "part.bin"), data.substr(0, n))) << n;
        for (const std::size_t size : io_.read_sizes["flash"])
            EXPECT_EQ(size, 4096u) << n;
    }
    // Every 64-bit count is one; past it, too large.
    spit(dev / "flash", data);
    Result r = run({"flash", "read", "-n", "18446744073709551615", (root_ / "part.bin").string()});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_TRUE(same_bytes(slurp(root_ / "part.bin"), data));
    for (const char* big : {"18446744073709551616", "99999999999999999999999"}) {
        r = run({"flash", "read", "-n", big});
        EXPECT_EQ(r.rc, kExitUsage) << big;
        EXPECT_EQ(r.err, "mcuctl: -n " + std::string(big) + " is too large: at most 18446744073709551615 bytes\n");
    }
    for (const char* bad : {"0", "-5", "abc", "", "1k", "0x10", "00"}) {
        io_.read_sizes.clear();
        const Result r = run({"flash", "read", "-n", bad});
        EXPECT_EQ(r.rc, kExitUsage) << "'" << bad << "'";
        EXPECT_NE(r.err.find("-n wants a number of bytes of 1 or more"), std::string::npos)
            << "'" << bad << "': " << r.err;
        EXPECT_TRUE(io_.read_sizes["flash"].empty()) << bad;
    }
}

// A failed read leaves FILE as it was, or absent, and no partial file.
TEST_F(McuctlTest, FlashReadFailureLeavesTheFile) {
    const fs::path dev = add_mcu("0-0040");
    spit(dev / "flash", pattern(9000, 9));
    io_.max_per_call["flash"] = 4096;
    io_.read_fault["flash"] = {1, EPERM};
    const fs::path out = root_ / "out";
    fs::create_directory(out);
    Result r = run({"flash", "read", (out / "new.bin").string()});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_NE(r.err.find("; the file mcuctl created as " + (out / "new.bin").string() + " was removed\n"),
              std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(out));

    spit(out / "old.bin", "previous dump");
    io_.read_sizes.clear();
    r = run({"flash", "read", (out / "old.bin").string()});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_EQ(slurp(out / "old.bin"), "previous dump");
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);

    io_.read_fault.clear();
    r = run({"flash", "read", (out / "old.bin").string()});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(slurp(out / "old.bin").size(), 9000u);
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

TEST_F(McuctlTest, FlashWriteOfAnEmptyImageIsRefused) {
    add_mcu("0-0040");
    spit(root_ / "empty.bin", "");
    const Result r = run({"flash", "write", (root_ / "empty.bin").string()});
    EXPECT_EQ(r.rc, kExitUsage);
    EXPECT_NE(r.err.find("empty.bin is empty: nothing was written to the flash"), std::string::npos) << r.err;
    EXPECT_TRUE(io_.write_sizes["flash"].empty());
}

TEST_F(McuctlTest, FlashReadFailure) {
    const fs::path dev = add_mcu("0-0040");
    spit(dev / "flash", pattern(9000, 6));
    io_.max_per_call["flash"] = 4096;
    io_.read_fault["flash"] = {1, EPERM};
    const Result r = run({"flash", "read", (root_ / "dump.bin").string()});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_NE(r.err.find("flash read stopped after 4096 bytes: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("did not answer"), std::string::npos);
}

// The names in a directory.
std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename());
    return names;
}

// FILE is what decides, from the one descriptor opened on it: a regular file
// is written in place, so its mode, owner, group and hard links stay and a
// symlink keeps pointing at it; nothing else appears in its directory.
TEST_F(McuctlTest, FlashReadWritesTheFileItOpened) {
    const fs::path dev = add_mcu("0-0040");
    const std::string data = pattern(9000, 11);
    spit(dev / "flash", data);
    const fs::path out = root_ / "out";
    fs::create_directory(out);
    const bool root = ::geteuid() == 0;

    spit(out / "dump.bin", "old dump, longer than nothing");
    ASSERT_EQ(::chmod((out / "dump.bin").c_str(), 0600), 0);
    if (root)
        ASSERT_EQ(::chown((out / "dump.bin").c_str(), 65534, 65534), 0);
    fs::create_hard_link(out / "dump.bin", out / "hard.bin");
    spit(out / "target.bin", "old");
    fs::create_symlink("target.bin", out / "sym.bin");
    struct stat before {};
    ASSERT_EQ(::stat((out / "dump.bin").c_str(), &before), 0);

    for (const char* name : {"dump.bin", "sym.bin"}) {
        const Result r = run({"flash", "read", (out / name).string()});
        EXPECT_EQ(r.rc, kExitOk) << name << ": " << r.err;
    }
    struct stat after {};
    ASSERT_EQ(::stat((out / "dump.bin").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(same_bytes(slurp(out / "dump.bin"), data));
    EXPECT_TRUE(same_bytes(slurp(out / "hard.bin"), data));
    EXPECT_TRUE(fs::is_symlink(out / "sym.bin"));
    EXPECT_TRUE(same_bytes(slurp(out / "target.bin"), data));
    EXPECT_EQ(entries(out), (std::set<std::string>{"dump.bin", "hard.bin", "sym.bin", "target.bin"}));

    // As long a name as the file system takes: nothing is added to it.
    const std::string longest(255, 'n');
    Result r = run({"flash", "read", (out / longest).string()});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_TRUE(same_bytes(slurp(out / longest), data));

    // A new file is made as `cat > FILE` makes it: 0666 less the umask.
    const mode_t mask = ::umask(027);
    r = run({"flash", "read", (out / "new.bin").string()});
    ::umask(mask);
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(fs::status(out / "new.bin").permissions(), fs::perms(0640));

    // A character device and a FIFO get the stream as it comes.
    r = run({"flash", "read", "/dev/null"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    ASSERT_EQ(::mkfifo((out / "fifo").c_str(), 0600), 0);
    const int reader = ::open((out / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    r = run({"flash", "read", (out / "fifo").string()});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    std::string got(2 * data.size(), '\0');
    const ssize_t n = ::read(reader, got.data(), got.size());
    ::close(reader);
    EXPECT_TRUE(same_bytes(got.substr(0, n > 0 ? std::size_t(n) : 0), data));
    EXPECT_TRUE(fs::is_fifo(out / "fifo"));
}

// Nothing about FILE is looked up before it is opened: a FIFO swapped for a
// symlink to another file right after any look-up does not get that file
// overwritten.
TEST_F(McuctlTest, FlashReadDecidesOnWhatItOpened) {
    const fs::path dev = add_mcu("0-0040");
    const std::string data = pattern(5000, 12);
    spit(dev / "flash", data);
    const fs::path fifo = root_ / "fifo", secret = root_ / "secret";
    spit(secret, "root's own");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    io_.after_stat = [&](const std::string& path) {
        if (path == fifo.string() && fs::is_fifo(fifo)) {
            fs::remove(fifo);
            fs::create_symlink(secret, fifo);
        }
    };
    const Result r = run({"flash", "read", fifo.string()});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_TRUE(slurp(secret) == "root's own") << "the symlink's target was written";
    std::string got(2 * data.size(), '\0');
    const ssize_t n = ::read(reader, got.data(), got.size());
    ::close(reader);
    EXPECT_TRUE(same_bytes(got.substr(0, n > 0 ? std::size_t(n) : 0), data));
}

// A regular FILE is only touched once the whole stream is in: a stream too
// long to hold, or no room on the disk, leave it as it was.
TEST_F(McuctlTest, FlashReadKeepsTheFileWhenItCannotReplaceIt) {
    const fs::path dev = add_mcu("0-0040");
    const fs::path out = root_ / "out";
    fs::create_directory(out);
    spit(out / "old.bin", "previous dump");

    spit(dev / "flash", pattern(5000, 13));
    io_.reserve_error["old.bin"] = ENOSPC;
    Result r = run({"flash", "read", (out / "old.bin").string()});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_EQ(r.err, "mcuctl: cannot write " + (out / "old.bin").string() +
                         ": No space left on device; " + (out / "old.bin").string() + " was left as it was\n");
    EXPECT_EQ(slurp(out / "old.bin"), "previous dump");
    io_.reserve_error.clear();

    spit(dev / "flash", pattern((16 << 20) + 1, 14));
    r = run({"flash", "read", (out / "old.bin").string()});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_NE(r.err.find("the stream is longer than 16 MiB"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(out / "old.bin"), "previous dump");
    r = run({"flash", "read", (out / "new.bin").string()});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_EQ(entries(out), std::set<std::string>{"old.bin"});
    // -n, or a stream that is not held, is not bound by it.
    r = run({"flash", "read", "-n", std::to_string((16 << 20) + 1), "/dev/null"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
}

// After a failure, the message says what became of the FILE mcuctl
// created: removed, or there still, and what it holds.
TEST_F(McuctlTest, FlashReadSaysWhatBecameOfTheFileItCreated) {
    const fs::path dev = add_mcu("0-0040");
    spit(dev / "flash", pattern(5000, 15));
    const fs::path out = root_ / "out", file = out / "new.bin";
    const std::string removed = "; the file mcuctl created as " + file.string() + " was removed\n";
    const std::string stopped = "flash read stopped after 0 bytes: " + (root_ / "bus/i2c/devices/0-0040/flash").string() +
                                ": the MCU did not answer or refused the request (see dmesg)";
    const std::string eperm = std::strerror(EPERM);
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::string err;  // after "mcuctl: "
        bool left;        // FILE still there
    } cases[] = {
        {"read", [&] { io_.read_fault["flash"] = {0, EPERM}; }, stopped + removed, false},
        {"full disk", [&] { io_.reserve_error["new.bin"] = ENOSPC; },
         "cannot write " + file.string() + ": " + std::strerror(ENOSPC) + removed, false},
        {"close", [&] { io_.close_error["new.bin"] = EIO; },
         "cannot write " + file.string() + ": " + std::strerror(EIO) + removed, false},
        {"read, then unlink", [&] {
             io_.read_fault["flash"] = {0, EPERM};
             io_.unlink_error["new.bin"] = EPERM;
         },
         stopped + "; " + file.string() + ", created by mcuctl, is empty: cannot remove it: " + eperm + "\n", true},
        {"close, then unlink", [&] {
             io_.close_error["new.bin"] = EIO;
             io_.unlink_error["new.bin"] = EPERM;
         },
         "cannot write " + file.string() + ": " + std::strerror(EIO) + "; " + file.string() +
             ", created by mcuctl, holds a part of it: cannot remove it: " + eperm + "\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        fs::create_directory(out);
        io_ = FaultIo{};
        c.fault();
        const Result r = run({"flash", "read", file.string()});
        EXPECT_EQ(r.rc, kExitFailure);
        EXPECT_EQ(r.err, "mcuctl: " + c.err);
        EXPECT_EQ(entries(out), c.left ? std::set<std::string>{"new.bin"} : std::set<std::string>{});
    }
}

// `-` is standard output; `./-` is a file of that name.
TEST_F(McuctlTest, FlashReadDashIsStandardOutput) {
    const fs::path dev = add_mcu("0-0040");
    const std::string data = pattern(3000, 15);
    spit(dev / "flash", data);
    const fs::path work = root_ / "work";
    fs::create_directory(work);
    const fs::path cwd = fs::current_path();
    fs::current_path(work);
    Result r = run({"flash", "read", "-"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_TRUE(same_bytes(r.out, data));
    EXPECT_TRUE(fs::is_empty(work));
    r = run({"flash", "read", "./-"});
    fs::current_path(cwd);
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(same_bytes(slurp(work / "-"), data));
}

// A client name whose bus number no adapter can have is skipped, and said.
TEST_F(McuctlTest, OutOfRangeBusNumbersAreSkipped) {
    add_mcu("0-0040");
    add_mcu("2147483647-0040");
    for (const char* name : {"99999999999999999999-0040", "2147483648-0040"})
        fs::create_directory(drivers_ / name);
    const Result r = run({"list"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.out, "0-0040  bus 0  address 0x40\n2147483647-0040  bus 2147483647  address 0x40\n");
    for (const char* name : {"99999999999999999999-0040", "2147483648-0040"})
        EXPECT_NE(r.err.find("mcuctl: skipping " + (drivers_ / name).string() +
                             ": the bus number is out of range\n"),
                  std::string::npos)
            << r.err;
}

// The fast path reads what CLI11 would: "++" ends a subcommand's arguments
// for CLI11, so the fast path leaves it to CLI11 (a command line that starts
// with --device=... is CLI11's alone).
TEST_F(McuctlTest, FastPathAndFullParserAgreeOnPlusPlus) {
    const fs::path dev = add_mcu("0-0040");
    const std::vector<std::vector<std::string>> lines = {
        {"get", "++"}, {"set", "++", "1"}, {"set", "led0", "++"}, {"get", "++", "led0"},
        {"show", "++"}, {"set", "led0", "1", "++"}, {"get", "led0", "++"}};
    for (const auto& line : lines) {
        spit(dev / "led0", "110");
        const Result fast = run(line);
        const std::string after_fast = slurp(dev / "led0");
        spit(dev / "led0", "110");
        std::vector<std::string> full = line;
        full.insert(full.begin(), "--device=0-0040");
        const Result cli = run(full);
        SCOPED_TRACE(line[0] + " " + line[1]);
        EXPECT_EQ(fast.rc, cli.rc);
        EXPECT_EQ(fast.err, cli.err);
        EXPECT_EQ(fast.out, cli.out);
        EXPECT_EQ(after_fast, slurp(dev / "led0"));
    }
}

// A sysfs tree with names and contents no driver makes.
void odd_tree(const fs::path& root, const fs::path& drivers, const fs::path& dev) {
    for (const char* name : {"99999999999999999999-0040", "2147483648-0040", "-0040", "0-00400", "0-\xff\xff",
                             "\xff", "0-0040\n"})
        fs::create_directory(drivers / name);
    spit(dev / "led0", "\xff\xfe");
    spit(dev / "led1", "");
    spit(dev / "led2", "99999999999999999999");
    spit(dev / "debug", std::string("7\0x\n", 4));
    spit(dev / "watchdog", "0x1f");
    spit(dev / "temp_ir", "-1");
    spit(dev / "flash", pattern(5000, 16));
    spit(root / "fw.bin", pattern(300, 17));
}

// Every stderr line is a message "mcuctl: ...".
::testing::AssertionResult messages_only(const std::string& err) {
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("mcuctl: ", 0) != 0)
            return ::testing::AssertionFailure() << "not a message: '" << line << "'";
    if (!err.empty() && err.back() != '\n')
        return ::testing::AssertionFailure() << "no newline at the end";
    return ::testing::AssertionSuccess();
}

// Random command lines, from words that mcuctl knows and words that are odd,
// over the odd tree: every one ends with exit status 0, 1 or 2, an uncaught
// exception or a signal would end the child early; a failure says so in
// "mcuctl: " lines; the full parser alone gives the same exit status and
// register write.  Most lines build the full parser, which is slow under a
// sanitizer: the lines come in shards of their own, each a test.
constexpr int kFuzzShards = 4, kFuzzLinesPerShard = 5000;
class McuctlFuzzTest : public McuctlTest, public ::testing::WithParamInterface<int> {};

TEST_P(McuctlFuzzTest, FuzzedCommandLinesEndWithAStatus) {
    const fs::path dev = add_mcu("0-0040");
    odd_tree(root_, drivers_, dev);
    const std::string r = root_.string();
    const std::vector<std::string> words = {
        "list", "show", "get", "set", "flash", "read", "write", "--json", "-d", "--device", "--sysfs",
        "-n", "--max-bytes", "--help", "-h", "--version", "--", "++", "-", "./-", "+", "led0", "led1",
        "led2", "debug", "watchdog", "temp_ir", "flash", "nope", "0-0040", "1-0040", "-d0-0040",
        "--device=0-0040", "99999999999999999999-0040", "0x", "0x1f", "0X1F", "+7", "1", "4096",
        "65536", "99999999999999999999", "", "\xff", "\xff\xfe\xfd", "a\nb", "-x", "--bogus",
        "--json=1", "--sysfs=" + r, r, r + "/\xff", r + "/fw.bin", r + "/out.bin", r + "/fw.bin/x",
        "/dev/null", "/nonexistent/x"};
    const fs::path work = root_ / "work";
    fs::create_directory(work);
    const auto fuzz = [&] {
        // No terminal or pipe to wait on: "flash write -" reads /dev/null.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        fs::current_path(work);
        std::mt19937 rng(18 + GetParam());
        int succeeded = 0;
        for (int i = 0; i < kFuzzLinesPerShard; ++i) {
            std::vector<std::string> args;
            if (rng() % 8 != 0)
                args = {"--sysfs", r};
            // Half of them start as a command does.
            static const std::vector<std::vector<std::string>> starts = {
                {"list"}, {"show"}, {"show", "--json"}, {"get"}, {"set"}, {"set", "led0"},
                {"flash", "read"}, {"flash", "write"}, {"-d", "0-0040"}};
            if (rng() % 2)
                for (const auto& w : starts[rng() % starts.size()])
                    args.push_back(w);
            for (unsigned n = rng() % 5; n > 0; --n)
                args.push_back(words[rng() % words.size()]);
            // Without a device word of its own, the line means the same to
            // the full parser alone (--device=... is never the fast path's);
            // one line in five, as that parser is most of the time here.
            const bool compare = i % 5 == 0 && std::none_of(args.begin(), args.end(), [](const std::string& a) {
                return a.rfind("-d", 0) == 0 || a.rfind("--device", 0) == 0;
            });
            if (compare)
                spit(dev / "led0", "\xff\xfe");
            const Result res = mcuctl_test::run_mcuctl(io_, args);
            succeeded += res.rc == kExitOk;
            bool same = true;
            if (compare) {
                const std::string led0 = slurp(dev / "led0");
                spit(dev / "led0", "\xff\xfe");
                std::vector<std::string> full = args;
                full.insert(full.begin(), "--device=0-0040");
                const Result cli = mcuctl_test::run_mcuctl(io_, full);
                same = cli.rc == res.rc && slurp(dev / "led0") == led0;
            }
            const bool ok = (res.rc == kExitOk || res.rc == kExitFailure || res.rc == kExitUsage) &&
                            messages_only(res.err) && (res.rc == kExitOk || !res.err.empty()) && same;
            if (!ok) {
                std::cerr << "line " << i << ": exit " << res.rc << ", stderr '" << res.err << "', args:";
                for (const auto& a : args)
                    std::cerr << " '" << a << "'";
                std::cerr << "\n";
                std::exit(1);
            }
        }
        // Enough of them got as far as doing something.
        std::exit(succeeded > kFuzzLinesPerShard / 20 ? 0 : 2);
    };
    EXPECT_EXIT(fuzz(), ::testing::ExitedWithCode(0), "");
}
INSTANTIATE_TEST_SUITE_P(Shard, McuctlFuzzTest, ::testing::Range(0, kFuzzShards));

// The address as the client's name has it: a 10-bit or slave client (the
// kernel adds 0xa000 or 0x1000 to the address in the name) is not cut to
// two digits.
TEST_F(McuctlTest, ListShowsTheAddressAsTheNameHasIt) {
    for (const char* name : {"0-0003", "0-0077", "0-a050", "1-1040", "4-1234"})
        add_mcu(name);
    const Result r = run({"list"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.out,
              "0-0003  bus 0  address 0x03\n"
              "0-0077  bus 0  address 0x77\n"
              "0-a050  bus 0  address 0xa050\n"
              "1-1040  bus 1  address 0x1040\n"
              "4-1234  bus 4  address 0x1234\n");
}

// The driver shows 0 to 65535: anything above is not a value, even with
// five digits.
TEST_F(McuctlTest, ShownValuesAboveSixteenBitsAreUnexpected) {
    const fs::path dev = add_mcu("0-0040");
    const std::string d = (root_ / "bus/i2c/devices/0-0040").string();
    for (const char* text : {"65536", "70000", "99999", "65536\n"}) {
        spit(dev / "led0", text);
        const Result g = run({"get", "led0"});
        EXPECT_EQ(g.rc, kExitFailure) << text;
        EXPECT_EQ(g.out, "") << text;
        EXPECT_EQ(g.err, "mcuctl: " + d + "/led0: unexpected content '" +
                             std::string(text, std::strcspn(text, "\n")) + "'\n");
        const Result s = run({"show"});
        EXPECT_EQ(s.rc, kExitFailure) << text;
        EXPECT_NE(s.out.find("led0                11  rw           -  -\n"), std::string::npos) << s.out;
    }
    spit(dev / "led0", "65535\n");
    const Result g = run({"get", "led0"});
    EXPECT_EQ(g.rc, kExitOk) << g.err;
    EXPECT_EQ(g.out, "65535\n");
}

// A message is one line whatever the text in it: a newline is "\n", a
// backslash "\\", so that the two never read the same.
TEST_F(McuctlTest, MessagesEscapeBackslashes) {
    add_mcu("0-0040");
    const struct {
        std::string device, shown;
    } cases[] = {{"a\nb", "a\\nb"}, {"a\\nb", "a\\\\nb"}, {"a\\", "a\\\\"}, {"\t\\t", "\\t\\\\t"}};
    for (const auto& c : cases) {
        const Result r = run({"-d", c.device, "get", "led0"});
        EXPECT_EQ(r.rc, kExitUsage);
        EXPECT_EQ(r.err, "mcuctl: -d wants BUS-ADDR as sysfs names I2C devices, such as 0-0040 (got '" +
                             c.shown + "')\n");
    }
}

// show --json on a command line that is wrong: JSON on standard output with
// the message, as for any other failure before a register is read.
TEST_F(McuctlTest, ShowJsonOnABadCommandLine) {
    add_mcu("0-0040");
    const std::vector<std::vector<std::string>> lines = {
        {"-d", "0-0040", "-d", "0-0040", "show", "--json"},
        {"show", "--json", "--bogus"},
        {"show", "--json", "x"},
        {"--bogus", "show", "--json"},
        {"-d", "0-040", "show", "--json"},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line[line.size() - 1] + " " + line[0]);
        const Result r = run(line);
        EXPECT_EQ(r.rc, kExitUsage);
        const auto j = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << "not JSON: '" << r.out << "'";
        EXPECT_TRUE(j["device"].is_null());
        ASSERT_TRUE(j["error"].is_string()) << r.out;
        EXPECT_EQ("mcuctl: " + j["error"].get<std::string>() + "\n", r.err);
    }
    // Without --json, or --json of another subcommand: no JSON.
    for (const std::vector<std::string> line : {std::vector<std::string>{"show", "--bogus"},
                                                 {"get", "--json"}, {"--json", "show"}}) {
        const Result r = run(line);
        EXPECT_EQ(r.rc, kExitUsage);
        EXPECT_EQ(r.out, "") << line[0];
    }
}

// An image that grows while it is sent (fstat gave its size at the start):
// all of it goes, and the progress bar takes the size it has by then.
TEST_F(McuctlTest, FlashWriteOfAGrowingImage) {
    const fs::path dev = add_mcu("0-0040");
    const std::string image = pattern(8192 + 8192 + 100, 20);
    spit(root_ / "g.bin", image.substr(0, 8192));
    io_.after_read = [&](const std::string& name, std::size_t call) {
        if (name == "g.bin" && call == 1)
            std::ofstream(root_ / "g.bin", std::ios::binary | std::ios::app) << image.substr(8192);
    };
    io_.tty = true;
    const Result r = run({"flash", "write", (root_ / "g.bin").string()});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_TRUE(same_bytes(slurp(dev / "flash"), image));
    EXPECT_NE(r.err.find("\rflash write [###############...............]  50%  4.0 KiB / 8.0 KiB"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[##############################] 100%  16.1 KiB / 16.1 KiB"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\nflash write 16484 bytes in "), std::string::npos) << r.err;
}

// A write to flash that writes nothing is a failure, not a reason to try
// again for ever.
TEST_F(McuctlTest, FlashWriteThatWritesNothingFails) {
    const fs::path dev = add_mcu("0-0040");
    spit(root_ / "fw.bin", pattern(5000, 21));
    io_.zero_write.insert("flash");
    const Result r = run({"flash", "write", (root_ / "fw.bin").string()});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_EQ(r.err, "mcuctl: flash write stopped after 0 bytes: " +
                         (root_ / "bus/i2c/devices/0-0040/flash").string() + ": Input/output error\n");
    EXPECT_EQ(io_.write_sizes["flash"].size(), 1u);
}

// A file that mcuctl created for the stream and that the read then fails
// for is removed, but only if it is still there under its name in the
// directory it was created in: a file renamed over it, or a directory
// symlink turned to another directory, keep what they have.
TEST_F(McuctlTest, FlashReadRemovesOnlyTheFileItCreated) {
    const fs::path dev = add_mcu("0-0040");
    spit(dev / "flash", pattern(9000, 22));
    io_.max_per_call["flash"] = 4096;
    io_.read_fault["flash"] = {1, EPERM};
    const fs::path a = root_ / "a", b = root_ / "b";
    fs::create_directory(a);
    fs::create_directory(b);

    // Renamed over it during the read.
    spit(a / "precious", "precious");
    io_.after_read = [&](const std::string& name, std::size_t) {
        if (name == "flash")
            fs::rename(a / "precious", a / "r.bin");
    };
    Result r = run({"flash", "read", (a / "r.bin").string()});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_EQ(slurp(a / "r.bin"), "precious");
    EXPECT_NE(r.err.find("; " + (a / "r.bin").string() +
                         " is no longer the file mcuctl created, and was not removed\n"),
              std::string::npos) << r.err;
    fs::remove(a / "r.bin");

    // Through a symlink to a directory that is turned to another one.
    spit(b / "r.bin", "in b");
    fs::create_directory_symlink("a", root_ / "link");
    io_.after_read = [&](const std::string& name, std::size_t) {
        if (name == "flash" && fs::read_symlink(root_ / "link") == "a") {
            fs::remove(root_ / "link");
            fs::create_directory_symlink("b", root_ / "link");
        }
    };
    io_.read_sizes.clear();
    r = run({"flash", "read", (root_ / "link/r.bin").string()});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_EQ(slurp(b / "r.bin"), "in b");
    EXPECT_EQ(entries(a), std::set<std::string>{});
    EXPECT_EQ(entries(b), std::set<std::string>{"r.bin"});
    EXPECT_NE(r.err.find("; the file mcuctl created as " + (root_ / "link/r.bin").string() + " was removed\n"),
              std::string::npos) << r.err;
}

// A symlink to nothing: its target is created, as `cat > FILE` creates it,
// and removed again after a failure, relative targets taken from the
// symlink's own directory, through chains of them.
TEST_F(McuctlTest, FlashReadThroughADanglingSymlink) {
    const fs::path dev = add_mcu("0-0040");
    const std::string data = pattern(5000, 23);
    spit(dev / "flash", data);
    const fs::path out = root_ / "out";
    fs::create_directories(out / "sub");
    fs::create_symlink("sub/t.bin", out / "one");
    fs::create_symlink("one", out / "two");
    fs::create_symlink((out / "sub/abs.bin").string(), out / "abs");
    for (const char* sym : {"two", "abs"}) {
        SCOPED_TRACE(sym);
        io_.read_fault["flash"] = {1, EPERM};
        io_.read_sizes.clear();
        Result r = run({"flash", "read", (out / sym).string()});
        EXPECT_EQ(r.rc, kExitFailure);
        EXPECT_NE(r.err.find("; the file mcuctl created as " + (out / sym).string() + " was removed\n"),
                  std::string::npos) << r.err;
        EXPECT_EQ(entries(out / "sub"), std::set<std::string>{});
        EXPECT_TRUE(fs::is_symlink(out / sym));

        io_.read_fault.clear();
        r = run({"flash", "read", (out / sym).string()});
        EXPECT_EQ(r.rc, kExitOk) << r.err;
        EXPECT_TRUE(same_bytes(slurp(out / sym), data));
        fs::remove_all(out / "sub");
        fs::create_directory(out / "sub");
    }
    // A loop of symlinks is refused as open(2) refuses it.
    fs::create_symlink("loop2", out / "loop1");
    fs::create_symlink("loop1", out / "loop2");
    const Result r = run({"flash", "read", (out / "loop1").string()});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_NE(r.err.find("cannot write " + (out / "loop1").string() + ": " + std::strerror(ELOOP)),
              std::string::npos) << r.err;
}

// Where the file system cannot reserve blocks (ext2 has no fallocate), the
// bytes past FILE's old end are written first: a full disk there leaves
// FILE as it was.
TEST_F(McuctlTest, FlashReadWithoutReservingKeepsTheFileOnAFullDisk) {
    const fs::path dev = add_mcu("0-0040");
    const std::string data = pattern(9000, 24);
    spit(dev / "flash", data);
    const fs::path old = root_ / "old.bin";
    io_.reserve_error["old.bin"] = EOPNOTSUPP;
    io_.max_per_call["old.bin"] = 4096;
    // The disk full part way through the new bytes, or at their start.
    for (const auto [old_size, at_call] : {std::pair<std::size_t, int>{13, 1}, {5000, 0}}) {
        SCOPED_TRACE(old_size);
        const std::string before = pattern(old_size, 25);
        spit(old, before);
        io_.write_sizes.clear();
        io_.write_fault["old.bin"] = {at_call, ENOSPC};
        Result r = run({"flash", "read", old.string()});
        EXPECT_EQ(r.rc, kExitFailure);
        EXPECT_EQ(r.err, "mcuctl: cannot write " + old.string() + ": No space left on device; " + old.string() +
                             " was left as it was\n");
        EXPECT_TRUE(same_bytes(slurp(old), before));
        // With room: all of it, and no more.
        io_.write_fault.clear();
        r = run({"flash", "read", old.string()});
        EXPECT_EQ(r.rc, kExitOk) << r.err;
        EXPECT_TRUE(same_bytes(slurp(old), data));
    }
    // Shorter than the old file: overwritten and cut.
    spit(old, pattern(20000, 26));
    const Result r = run({"flash", "read", old.string()});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_TRUE(same_bytes(slurp(old), data));
}

// The manual page against what it repeats: the texts of `mcuctl --help`
// (the parser's options and subcommands in src/mcuctl.cpp), the usage lines
// of README.md, and README's sections that the page has under the same
// names, word for word once markdown and roff are taken away.
namespace man {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

std::string squeeze(const std::string& text) {
    std::string s;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!s.empty() && s.back() != ' ')
                s += ' ';
        } else {
            s += c;
        }
    }
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
}

// The lines of a README section "## @title", or of a man page section ".SH @title".
std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& heading) {
    std::vector<std::string> out;
    bool on = false;
    const std::string kind = heading.substr(0, heading.find(' ') + 1);
    for (const auto& l : lines) {
        if (l.rfind(kind, 0) == 0)
            on = l == heading;
        else if (on)
            out.push_back(l);
    }
    return out;
}

// Markdown as the words it shows, code blocks left out.
std::string md_text(const std::vector<std::string>& lines) {
    std::string text;
    bool code = false, header_row = true;
    for (std::string l : lines) {
        if (l.rfind("```", 0) == 0) {
            code = !code;
            continue;
        }
        if (code)
            continue;
        if (l.rfind("|", 0) == 0) {
            if (header_row || l.find_first_not_of("|-") == std::string::npos) {
                header_row = false;
                continue;
            }
            std::replace(l.begin(), l.end(), '|', ' ');
        } else {
            header_row = true;
        }
        if (l.rfind("- ", 0) == 0)
            l.erase(0, 2);
        l.erase(std::remove(l.begin(), l.end(), '`'), l.end());
        replace_all(l, "\u2026", "...");
        text += l + "\n";
    }
    return squeeze(text);
}

// A roff line's arguments, "quoted" ones with their blanks.
std::vector<std::string> roff_args(const std::string& line) {
    std::vector<std::string> args;
    std::size_t i = line.find(' ');
    while (i != std::string::npos && i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        if (i >= line.size())
            break;
        std::string a;
        if (line[i] == '"') {
            const std::size_t end = line.find('"', i + 1);
            a = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? end : end + 1;
        } else {
            const std::size_t end = line.find(' ', i);
            a = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
            i = end;
        }
        args.push_back(a);
    }
    return args;
}

// roff as the words it shows, .nf blocks (examples) left out.
std::string roff_text(const std::vector<std::string>& lines) {
    std::string text;
    bool nofill = false;
    for (const auto& l : lines) {
        if (l.rfind(".nf", 0) == 0 || l.rfind(".fi", 0) == 0) {
            nofill = l[1] == 'n';
            continue;
        }
        if (nofill || l.rfind(".\\\"", 0) == 0)
            continue;
        std::string t = l;
        if (!l.empty() && l[0] == '.') {
            const std::string macro = l.substr(1, l.find(' ') - 1);
            const auto args = roff_args(l);
            t.clear();
            if (macro == "B" || macro == "I") {
                for (const auto& a : args)
                    t += (t.empty() ? "" : " ") + a;
            } else if (macro.size() == 2 && std::string("BIR").find(macro[0]) != std::string::npos &&
                       std::string("BIR").find(macro[1]) != std::string::npos) {
                for (const auto& a : args)
                    t += a;
            }
        }
        for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP", "\\&", "\\(bu"})
            replace_all(t, font, "");
        replace_all(t, "\\-", "-");
        replace_all(t, "\\ ", " ");
        replace_all(t, "\\e", "\\");
        text += t + "\n";
    }
    return squeeze(text);
}

// The string literals in each call of @call( in @src, adjacent ones
// joined, escapes taken.
std::vector<std::vector<std::string>> literals_of_calls(const std::string& src, const std::string& call) {
    std::vector<std::vector<std::string>> calls;
    for (std::size_t at = src.find(call + "("); at != std::string::npos; at = src.find(call + "(", at + 1)) {
        std::vector<std::string> lits;
        int depth = 0;
        bool adjacent = false;
        for (std::size_t i = at + call.size(); i < src.size(); ++i) {
            const char c = src[i];
            if (c == '"') {
                std::string lit;
                for (++i; i < src.size() && src[i] != '"'; ++i)
                    lit += src[i] == '\\' && i + 1 < src.size() ? (src[++i] == 'n' ? '\n' : src[i]) : src[i];
                if (adjacent)
                    lits.back() += lit;
                else
                    lits.push_back(lit);
                adjacent = true;
                continue;
            }
            if (!std::isspace(static_cast<unsigned char>(c)))
                adjacent = false;
            if (c == '(' || c == '{')
                ++depth;
            else if ((c == ')' || c == '}') && --depth == 0)
                break;
        }
        calls.push_back(lits);
    }
    return calls;
}

// Where @got and @want part, for a failure message.
std::string where_they_part(const std::string& got, const std::string& want) {
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    const std::size_t from = i < 40 ? 0 : i - 40;
    return "\n  man page: ..." + got.substr(from, 100) + "\n  README:   ..." + want.substr(from, 100);
}

}  // namespace man

TEST(McuctlManPage, MatchesHelpAndReadme) {
    const fs::path dir = MCUCTL_SOURCE_DIR;
    const auto page = man::lines_of(slurp(dir / "mcuctl.1"));
    const auto readme = man::lines_of(slurp(dir / "README.md"));
    const std::string src = slurp(dir / "src/mcuctl.cpp");
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(readme.empty());

    // Every option and subcommand of --help, named and said as --help says it.
    std::vector<std::string> described = man::section(page, ".SH DESCRIPTION");
    for (const char* s : {".SH OPTIONS", ".SH COMMANDS"})
        for (const auto& l : man::section(page, s))
            described.push_back(l);
    const std::string said = " " + man::roff_text(described) + " ";
    int texts = 0;
    for (const char* call : {"add_option", "add_flag", "add_subcommand", "set_version_flag", "CLI::App app"}) {
        for (const auto& lits : man::literals_of_calls(src, call)) {
            ASSERT_FALSE(lits.empty()) << call;
            const bool app = std::string(call) == "CLI::App app";
            if (!app) {
                std::istringstream names(lits[0]);
                for (std::string name; std::getline(names, name, ',');)
                    EXPECT_TRUE(said.find(" " + name) != std::string::npos) << name << " is not in the man page";
            }
            if (lits.size() < 2 || std::string(call) == "set_version_flag")
                continue;
            std::string text = man::squeeze(app ? lits[0] : lits[1]);
            const std::size_t at = said.find(text.substr(1));
            EXPECT_TRUE(at != std::string::npos && std::tolower(static_cast<unsigned char>(said[at - 1])) ==
                                                       std::tolower(static_cast<unsigned char>(text[0])))
                << "'" << text << "' (" << lits[0] << ") is not in the man page";
            ++texts;
        }
    }
    EXPECT_GE(texts, 14);  // the parser's texts were found at all

    // The usage lines.
    const std::size_t fence = std::find(readme.begin(), readme.end(), "```") - readme.begin();
    ASSERT_LT(fence, readme.size());
    std::vector<std::string> usage;
    for (std::size_t i = fence + 1; i < readme.size() && readme[i] != "```"; ++i)
        usage.push_back(readme[i]);
    std::string usage_text;
    for (const auto& l : usage)
        usage_text += l + "\n";
    EXPECT_EQ(man::roff_text(man::section(page, ".SH SYNOPSIS")), man::squeeze(usage_text));

    // The sections the page repeats.
    for (const auto& [md, roff] : {std::pair<const char*, const char*>{"## Which MCU", ".SH WHICH MCU"},
                                   {"## Flash", ".SH FLASH"},
                                   {"## Errors and exit codes", ".SH EXIT STATUS"}}) {
        const std::string want = man::md_text(man::section(readme, md));
        const std::string got = man::roff_text(man::section(page, roff));
        EXPECT_GT(want.size(), 200u) << md;
        EXPECT_TRUE(got == want) << roff << " is not README's " << md << man::where_they_part(got, want);
    }
}

// The built binary: command-line handling and real file permissions.
// MCUCTL="qemu-mipsel build/mipsel/mcuctl" runs them on another build.
class McuctlBinaryTest : public McuctlTest {
protected:
    static std::string tool() {
        const char* tool = std::getenv("MCUCTL");
        return tool && *tool ? tool : MCUCTL_BINARY;
    }
    Result exec(const std::string& args, const std::string& in = "/dev/null") {
        return exec_raw("--sysfs " + root_.string() + " " + args, in);
    }
    // mcuctl ARGS (a shell's words), standard input from @in, in @cwd, as
    // @prefix says (setpriv, say); a signal that ended it gives -1 or 128 and more.
    Result exec_raw(const std::string& args, const std::string& in = "/dev/null",
                    const std::string& cwd = "", const std::string& prefix = "") {
        const fs::path out = root_ / "stdout", err = root_ / "stderr";
        const std::string cmd = (cwd.empty() ? "" : "cd " + cwd + " && ") + prefix + tool() + " " + args +
                                " >" + out.string() + " 2>" + err.string() + " <" + in;
        const int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    }

    // The tool's words (a qemu-user prefix, say) and then @args.
    static std::vector<std::string> tool_argv(const std::vector<std::string>& args) {
        std::vector<std::string> argv;
        std::istringstream words(tool());
        for (std::string w; words >> w;)
            argv.push_back(w);
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // mcuctl --sysfs ROOT ARGS started, stdin /dev/null, stdout and stderr
    // into root_/stdout and root_/stderr, after @in_child has run in the
    // child (a seccomp filter, say).
    pid_t spawn(const std::vector<std::string>& args, const std::function<void()>& in_child = {}) {
        std::vector<std::string> argv = tool_argv({"--sysfs", root_.string()});
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = (root_ / "stdout").string(), err = (root_ / "stderr").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ})
                std::signal(sig, SIG_DFL);
            const int in = ::open("/dev/null", O_RDONLY);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
                ::_exit(126);
            if (in_child)
                in_child();
            std::vector<char*> v;
            for (auto& a : argv)
                v.push_back(a.data());
            v.push_back(nullptr);
            ::execvp(v[0], v.data());
            ::_exit(127);
        }
        return pid;
    }

    // The wait status of @pid.
    static int wait_for(pid_t pid) {
        int status = 0;
        return ::waitpid(pid, &status, 0) == pid ? status : -1;
    }

    // Until the data written to the FIFO open on @w has all been read.
    static void wait_until_read(int w) {
        int queued = 1;
        for (int i = 0; i < 20000 && queued > 0; ++i) {
            ASSERT_EQ(::ioctl(w, FIONREAD, &queued), 0);
            if (queued > 0)
                ::usleep(1000);
        }
        EXPECT_EQ(queued, 0);
    }
};

// In a child before exec: system call @nr returns @error as its errno (0:
// it returns 0, as a write that wrote nothing), for @fd as its first
// argument only unless it is -1; the other calls go on.  The filter stays
// through exec.
void fail_syscall(long nr, int fd, int error) {
    std::vector<sock_filter> f = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, static_cast<unsigned char>(fd < 0 ? 1 : 3)),
    };
    if (fd >= 0) {
        f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(fd), 0, 1));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
        ::_exit(125);
}

TEST_F(McuctlBinaryTest, UsageErrorsExitWithTwo) {
    add_mcu("0-0040");
    // Among them command lines close to the common ones that mcuctl reads
    // without the full parser: an option twice or after the subcommand, a
    // word too many.
    for (const char* args : {"", "frobnicate", "get", "set led0", "flash", "flash erase", "show --bogus",
                             "get led0 led1", "set led0 1 2", "show --json x", "-d 0-0040 -d 0-0040 get led0",
                             "get led0 -d 0-0040", "--sysfs"}) {
        const Result r = exec(args);
        EXPECT_EQ(r.rc, kExitUsage) << "'" << args << "': " << r.err;
        // One line, "mcuctl: ...", also where CLI11 found the fault.
        EXPECT_EQ(r.err.rfind("mcuctl: ", 0), 0u) << args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
        EXPECT_EQ(r.err.back(), '\n') << args;
    }
    struct Named {
        const char* args;
        const char* err;
        const char* alt = nullptr;  // CLI11's other wording (its versions differ)
    } named[] = {
        {"frobnicate", "mcuctl: unknown subcommand 'frobnicate'; the subcommands are: list, show, get, set, flash\n"},
        {"-d 0-0040 frob", "mcuctl: unknown subcommand 'frob'; the subcommands are: list, show, get, set, flash\n"},
        {"flash erase", "mcuctl: unknown flash subcommand 'erase'; use 'flash write FILE' or 'flash read'\n"},
        {"", "mcuctl: a subcommand is required; the subcommands are: list, show, get, set, flash\n"},
        // CLI11's own failures, worded by mcuctl
        {"get", "mcuctl: get: NAME is required (see mcuctl get --help)\n"},
        {"set led0", "mcuctl: set: VALUE is required (see mcuctl set --help)\n"},
        {"flash", "mcuctl: flash: a subcommand is required (see mcuctl flash --help)\n"},
        {"--bogus", "mcuctl: unknown option '--bogus' (see mcuctl --help)\n"},
        {"show --bogus", "mcuctl: the following argument was not expected: --bogus (see mcuctl --help)\n"},
        {"flash read -n", "mcuctl: --max-bytes: 1 required TEXT missing (see mcuctl --help)\n"},
        {"-d 0-0040", "mcuctl: a subcommand is required; the subcommands are: list, show, get, set, flash\n"},
        // -n's value is not a subcommand, before flash read as after it
        {"-n 5 flash read", "mcuctl: the following arguments were not expected: 5 -n (see mcuctl --help)\n",
         "mcuctl: the following arguments were not expected: -n 5 (see mcuctl --help)\n"},
        {"flash -n 5 read", "mcuctl: the following arguments were not expected: 5 -n (see mcuctl --help)\n",
         "mcuctl: the following arguments were not expected: -n 5 (see mcuctl --help)\n"},
    };
    for (const auto& c : named) {
        const Result r = exec(c.args);
        EXPECT_EQ(r.rc, kExitUsage) << c.args;
        EXPECT_TRUE(r.err == c.err || (c.alt && r.err == c.alt)) << c.args << ": " << r.err;
    }
    const Result version = exec("--version");
    EXPECT_EQ(version.rc, kExitOk) << version.err;
    EXPECT_EQ(version.out, std::string("mcuctl ") + mcuctl::kVersion + "\n");
    const Result help = exec("--help");
    EXPECT_EQ(help.rc, kExitOk);
    for (const char* word : {"list", "show", "get", "set", "flash", "--sysfs", "-d"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

TEST_F(McuctlBinaryTest, EndToEnd) {
    const fs::path dev = add_mcu("0-0040");
    Result r = exec("set watchdog 0x20");
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    r = exec("get watchdog");
    EXPECT_EQ(r.out, "32\n");
    const std::string image = pattern(6000, 7);
    spit(root_ / "fw.bin", image);
    r = exec("flash write " + (root_ / "fw.bin").string());
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_TRUE(same_bytes(slurp(dev / "flash"), image));
    r = exec("flash read");
    EXPECT_TRUE(same_bytes(r.out, image));
}

TEST_F(McuctlBinaryTest, RealPermissionDenied) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root is not refused by file modes";
    const fs::path dev = add_mcu("0-0040");
    fs::permissions(dev / "led0", fs::perms(0444));
    const Result r = exec("set led0 1");
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_NE(r.err.find("led0: permission denied (mode 0444"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the file is read-only"), std::string::npos) << r.err;
}

// Every subcommand on the odd tree, and a sysfs path that is not UTF-8: an
// exit status, messages, and JSON that parses (bytes that are not UTF-8
// replaced), never an abort.
TEST_F(McuctlBinaryTest, OddSysfsNamesAndContentAreNoCrash) {
    const fs::path dev = add_mcu("0-0040");
    odd_tree(root_, drivers_, dev);
    struct Case {
        std::string args;
        int rc;
    } cases[] = {
        {"list", kExitOk},
        {"show", kExitFailure},
        {"show --json", kExitFailure},
        {"get led0", kExitFailure},
        {"get debug", kExitFailure},
        {"set led0 0x0x1f", kExitOk},
        {"flash write " + (root_ / "fw.bin").string(), kExitOk},
        {"flash read " + (root_ / "back.bin").string(), kExitOk},
    };
    for (const auto& c : cases) {
        const Result r = exec(c.args);
        EXPECT_EQ(r.rc, c.rc) << c.args << ": " << r.err;
        EXPECT_TRUE(messages_only(r.err)) << c.args;
    }
    EXPECT_EQ(slurp(dev / "led0"), "31");
    EXPECT_NE(exec("list").err.find("skipping " + (drivers_ / "99999999999999999999-0040").string()),
              std::string::npos);
    // Control characters in what is shown are escaped: one line per failure.
    EXPECT_NE(exec("get debug").err.find("debug: unexpected content '7\\x00x'\n"), std::string::npos);

    spit(dev / "led0", "\xff\xfe");
    const Result json = exec("show --json");
    const auto j = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << json.out;
    EXPECT_NE(j["registers"][10]["error"].get<std::string>().find("'\xef\xbf\xbd\xef\xbf\xbd'"), std::string::npos)
        << j["registers"][10];

    const std::string odd = (root_ / "\xff").string();
    const Result none = exec_raw("--sysfs " + odd + " show --json");
    EXPECT_EQ(none.rc, kExitFailure) << none.err;
    EXPECT_TRUE(messages_only(none.err));
    const auto k = nlohmann::json::parse(none.out, nullptr, false);
    ASSERT_FALSE(k.is_discarded()) << none.out;
    EXPECT_NE(k["error"].get<std::string>().find("the driver is not loaded: " + root_.string() + "/\xef\xbf\xbd"),
              std::string::npos) << k["error"];
}

// `-` is standard input for flash write, `./-` a file of that name.
TEST_F(McuctlBinaryTest, FlashWriteDashIsStandardInput) {
    const fs::path dev = add_mcu("0-0040");
    spit(root_ / "-", "a stale file named -");
    spit(root_ / "image", "hello");
    Result r = exec_raw("--sysfs " + root_.string() + " flash write -", (root_ / "image").string(), root_.string());
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(slurp(dev / "flash"), "hello");
    r = exec_raw("--sysfs " + root_.string() + " flash write ./-", "/dev/null", root_.string());
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(slurp(dev / "flash"), "a stale file named -");
    r = exec("flash write -");  // /dev/null
    EXPECT_EQ(r.rc, kExitUsage);
    EXPECT_EQ(r.err, "mcuctl: standard input is empty: nothing was written to the flash\n");
}

// SIGINT or SIGTERM while the stream comes in: no file is left behind, an
// existing FILE is as it was, and mcuctl ends by that signal.
TEST_F(McuctlBinaryTest, SignalDuringFlashReadLeavesNoFile) {
    const fs::path dev = add_mcu("0-0040");
    fs::remove(dev / "flash");
    ASSERT_EQ(::mkfifo((dev / "flash").c_str(), 0600), 0);  // a stream that waits for the test
    const fs::path out = root_ / "out";
    for (const int sig : {SIGINT, SIGTERM}) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (existing ? ", FILE existing" : ", FILE new"));
            fs::remove_all(out);
            fs::create_directory(out);
            if (existing)
                spit(out / "dump.bin", "previous dump");
            const pid_t pid = spawn({"flash", "read", (out / "dump.bin").string()});
            ASSERT_GE(pid, 0);
            // The open waits for mcuctl to open the flash; the data gone from
            // the pipe means it is in its read loop, FILE open.
            const int w = ::open((dev / "flash").c_str(), O_WRONLY);
            ASSERT_GE(w, 0);
            const std::string data = pattern(5000, 18);
            ASSERT_EQ(::write(w, data.data(), data.size()), ssize_t(data.size()));
            wait_until_read(w);
            ::kill(pid, sig);
            const int status = wait_for(pid);
            ::close(w);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
            EXPECT_EQ(entries(out), existing ? std::set<std::string>{"dump.bin"} : std::set<std::string>{});
            if (existing)
                EXPECT_EQ(slurp(out / "dump.bin"), "previous dump");
        }
    }
}

// A FILE the user may write, in a directory the user may not: written, as
// `cat > FILE` writes it.
TEST_F(McuctlBinaryTest, WritableFileInAReadOnlyDirectory) {
    std::string prefix;
    if (::geteuid() == 0) {
        if (std::system("command -v setpriv >/dev/null") != 0)
            GTEST_SKIP() << "root, and no setpriv to run as another user";
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        fs::permissions(root_, fs::perms(0755));
    }
    const fs::path dev = add_mcu("0-0040");
    const std::string data = pattern(3000, 19);
    spit(dev / "flash", data);
    const fs::path out = root_ / "out";
    fs::create_directory(out);
    spit(out / "dump.bin", "old");
    fs::permissions(out / "dump.bin", fs::perms(0666));
    fs::permissions(out, fs::perms(0555));
    const Result r = exec_raw("--sysfs " + root_.string() + " flash read " + (out / "dump.bin").string(),
                              "/dev/null", "", prefix);
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_TRUE(same_bytes(slurp(out / "dump.bin"), data));
    // A new FILE there cannot be created, and the message says why.
    const Result denied = exec_raw("--sysfs " + root_.string() + " flash read " + (out / "new.bin").string(),
                                   "/dev/null", "", prefix);
    fs::permissions(out, fs::perms(0755));
    EXPECT_EQ(denied.rc, kExitFailure);
    EXPECT_EQ(denied.err, "mcuctl: cannot write " + (out / "new.bin").string() + ": " + std::strerror(EACCES) + "\n");
    EXPECT_EQ(entries(out), std::set<std::string>{"dump.bin"});
}

// SIGINT, SIGHUP (an ssh session that drops) or SIGTERM part way through
// an image: mcuctl says on stderr how far it got, as a failure does, and
// ends by that signal.
TEST_F(McuctlBinaryTest, SignalDuringFlashWriteSaysHowFarItGot) {
    const fs::path dev = add_mcu("0-0040");
    const fs::path in = root_ / "image";
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);  // an image that waits for the test
    const std::string image = pattern(5000, 27);
    for (const auto& [sig, name] : {std::pair<int, const char*>{SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"},
                                    {SIGTERM, "SIGTERM"}}) {
        SCOPED_TRACE(name);
        spit(dev / "flash", "");
        const pid_t pid = spawn({"flash", "write", in.string()});
        ASSERT_GT(pid, 0);
        // A page read and written, the rest read: mcuctl waits for more.
        const int w = ::open(in.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        ASSERT_EQ(::write(w, image.data(), image.size()), ssize_t(image.size()));
        wait_until_read(w);
        ::kill(pid, sig);
        const int status = wait_for(pid);
        ::close(w);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        EXPECT_EQ(slurp(root_ / "stderr"), "mcuctl: flash write stopped after 4096 bytes: ended by " +
                                               std::string(name) + "\n");
        EXPECT_TRUE(same_bytes(slurp(dev / "flash"), image.substr(0, 4096)));
    }
}

// A signal while the stream comes in removes the file mcuctl created only
// while its name is still that file; a symlink to nothing gets back to
// pointing at nothing.
TEST_F(McuctlBinaryTest, SignalDuringFlashReadRemovesOnlyTheFileItCreated) {
    const fs::path dev = add_mcu("0-0040");
    fs::remove(dev / "flash");
    ASSERT_EQ(::mkfifo((dev / "flash").c_str(), 0600), 0);
    const fs::path out = root_ / "out";
    struct Case {
        const char* name;
        int sig;
        std::function<void()> before, after_signal;  // the setting up, and the check
    } cases[] = {
        {"renamed over", SIGTERM,
         [&] { spit(out / "precious", "precious"); },
         [&] {
             EXPECT_EQ(entries(out), std::set<std::string>{"dump.bin"});
             EXPECT_EQ(slurp(out / "dump.bin"), "precious");
         }},
        {"dangling symlink", SIGINT,
         [&] { fs::create_symlink("t.bin", out / "dump.bin"); },
         [&] {
             EXPECT_EQ(entries(out), std::set<std::string>{"dump.bin"});
             EXPECT_TRUE(fs::is_symlink(out / "dump.bin"));
         }},
        {"new file, SIGHUP", SIGHUP, [] {}, [&] { EXPECT_EQ(entries(out), std::set<std::string>{}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        fs::create_directory(out);
        c.before();
        const pid_t pid = spawn({"flash", "read", (out / "dump.bin").string()});
        ASSERT_GT(pid, 0);
        const int w = ::open((dev / "flash").c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        const std::string data = pattern(5000, 28);
        ASSERT_EQ(::write(w, data.data(), data.size()), ssize_t(data.size()));
        wait_until_read(w);
        if (fs::exists(out / "precious"))
            fs::rename(out / "precious", out / "dump.bin");
        ::kill(pid, c.sig);
        const int status = wait_for(pid);
        ::close(w);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status;
        c.after_signal();
    }
}

// Past `ulimit -f`, writing FILE fails as a full disk does: FILE as it was,
// or no new file, an exit status of 1 and a message, where SIGXFSZ would
// have ended mcuctl with FILE cut.
TEST_F(McuctlBinaryTest, FileSizeLimitLeavesTheFile) {
    const fs::path dev = add_mcu("0-0040");
    spit(dev / "flash", pattern(64 << 10, 29));
    const fs::path out = root_ / "out";
    fs::create_directory(out);
    const std::string before = pattern(3000, 30);
    spit(out / "existing", before);
    for (const char* name : {"existing", "new"}) {
        SCOPED_TRACE(name);
        const Result r = exec_raw("--sysfs " + root_.string() + " flash read " + (out / name).string(), "/dev/null",
                                  "", "ulimit -f 8; ");
        EXPECT_EQ(r.rc, kExitFailure) << r.err;
        const std::string file = (out / name).string();
        EXPECT_EQ(r.err, "mcuctl: cannot write " + file + ": " + std::strerror(EFBIG) +
                             (name == std::string("new") ? "; the file mcuctl created as " + file + " was removed\n"
                                                         : "; " + file + " was left as it was\n"));
        EXPECT_EQ(entries(out), std::set<std::string>{"existing"});
        EXPECT_TRUE(same_bytes(slurp(out / "existing"), before));
    }
}

// The real file layer where fallocate(2) cannot reserve (ENOSYS from an
// old kernel, EOPNOTSUPP from ext2): FILE is written all the same; where
// it says the disk is full, FILE is left as it was.
TEST_F(McuctlBinaryTest, FallocateFailuresOfTheRealFileLayer) {
    const fs::path dev = add_mcu("0-0040");
    const std::string data = pattern(9000, 31);
    spit(dev / "flash", data);
    const fs::path old = root_ / "old.bin";
    for (const int error : {ENOSYS, EOPNOTSUPP, ENOSPC}) {
        SCOPED_TRACE(std::strerror(error));
        spit(old, "previous dump");
        const int status = wait_for(spawn({"flash", "read", old.string()}, [error] {
            fail_syscall(SYS_fallocate, -1, error);
        }));
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (error == ENOSPC) {
            EXPECT_EQ(WEXITSTATUS(status), kExitFailure);
            EXPECT_EQ(slurp(root_ / "stderr"), "mcuctl: cannot write " + old.string() + ": " + std::strerror(ENOSPC) +
                                                   "; " + old.string() + " was left as it was\n");
            EXPECT_EQ(slurp(old), "previous dump");
        } else {
            EXPECT_EQ(WEXITSTATUS(status), kExitOk) << slurp(root_ / "stderr");
            EXPECT_TRUE(same_bytes(slurp(old), data));
        }
    }
}

// A standard error or output whose writes write nothing (and return 0):
// mcuctl gives up on it and still ends with its exit status, where stdio
// would try again for ever; a standard output that took nothing is a
// failure, said on standard error.
TEST_F(McuctlBinaryTest, StandardStreamThatTakesNothing) {
    const fs::path dev = add_mcu("0-0040");
    spit(dev / "flash", pattern(9000, 32));
    struct Case {
        int fd;
        std::vector<std::string> args;
        int rc;
    } cases[] = {
        {STDERR_FILENO, {"get", "nope"}, kExitUsage},
        {STDERR_FILENO, {"-d", "9-0040", "get", "led0"}, kExitFailure},
        {STDERR_FILENO, {"--bogus"}, kExitUsage},
        {STDERR_FILENO, {"get", "led0"}, kExitOk},
        {STDOUT_FILENO, {"get", "led0"}, kExitFailure},
        {STDOUT_FILENO, {"--help"}, kExitFailure},
        {STDOUT_FILENO, {"flash", "read", "-"}, kExitFailure},
        {STDOUT_FILENO, {"show", "--json"}, kExitFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fd) + " " + c.args[0]);
        const int status = wait_for(spawn(c.args, [&c] {
            ::alarm(20);  // a hang ends as SIGALRM, not as the test's time-out
            fail_syscall(SYS_write, c.fd, 0);
        }));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.rc) << "status " << status;
        if (c.fd == STDOUT_FILENO)
            EXPECT_EQ(slurp(root_ / "stderr"), "mcuctl: cannot write to standard output\n");
    }
}

// With standard error, or output and error, closed when it starts, no file
// mcuctl opens takes their place: a signal's message does not go into the
// MCU's flash.
TEST_F(McuctlBinaryTest, ClosedStandardStreamsTakeNoFile) {
    const fs::path dev = add_mcu("0-0040");
    const fs::path in = root_ / "image";
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    const std::string image = pattern(5000, 33);
    // Closed descriptors the files opened would take: the flash as fd 2, or
    // the image as fd 1 and the flash as fd 2.
    struct Case {
        std::vector<int> closed;
        std::string file;
        int sig;
    } cases[] = {{{STDERR_FILENO}, "-", SIGTERM}, {{STDOUT_FILENO, STDERR_FILENO}, in.string(), SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        spit(dev / "flash", "");
        const pid_t pid = spawn({"flash", "write", c.file}, [&] {
            if (c.file == "-") {
                const int fd = ::open(in.c_str(), O_RDONLY);
                if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0)
                    ::_exit(126);
                ::close(fd);
            }
            for (const int closed : c.closed)
                ::close(closed);
        });
        ASSERT_GT(pid, 0);
        const int w = ::open(in.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        ASSERT_EQ(::write(w, image.data(), image.size()), ssize_t(image.size()));
        wait_until_read(w);
        ::kill(pid, c.sig);
        const int status = wait_for(pid);
        ::close(w);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status;
        EXPECT_TRUE(same_bytes(slurp(dev / "flash"), image.substr(0, 4096)));
    }
}

// The system call mcuctl @pid is in, as /proc shows it ("1 0x2 ..." for a
// write to fd 2), empty when it runs.
std::string syscall_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    std::string line;
    std::getline(f, line);
    return line;
}

// Whether @sig sent to @pid has been held back by it (pending and blocked)
// or has ended it (a zombie): what a signal does once kill() returns.
bool held_or_ended(pid_t pid, int sig) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    unsigned long long pending = 0, blocked = 0;
    for (std::string line; std::getline(f, line);) {
        if (line.rfind("State:\tZ", 0) == 0)
            return true;
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            pending |= std::stoull(line.substr(7), nullptr, 16);
        else if (line.rfind("SigBlk:", 0) == 0)
            blocked = std::stoull(line.substr(7), nullptr, 16);
    }
    return pending & blocked & (1ull << (sig - 1));
}

// A second signal while the handler of the first one still works (here,
// its message waits on a full standard error) waits for it: the message
// goes out whole, and mcuctl ends by the first signal.
TEST_F(McuctlBinaryTest, SecondSignalWaitsForTheFirstOnesHandler) {
    const fs::path dev = add_mcu("0-0040");
    const fs::path in = root_ / "image";
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    const std::string image = pattern(5000, 34);
    const std::string in_write = std::to_string(SYS_write) + " 0x2 ";
    for (const auto& [first, second] : {std::pair<int, int>{SIGTERM, SIGTERM}, {SIGINT, SIGHUP}}) {
        SCOPED_TRACE(std::string(strsignal(first)) + ", then " + strsignal(second));
        spit(dev / "flash", "");
        // Standard error a pipe with room for less than the message.
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        const int room = 16;
        const std::string filler(static_cast<std::size_t>(::fcntl(err[1], F_GETPIPE_SZ) - room), 'x');
        ASSERT_EQ(::write(err[1], filler.data(), filler.size()), ssize_t(filler.size()));
        const pid_t pid = spawn({"flash", "write", in.string()}, [&] {
            if (::dup2(err[1], STDERR_FILENO) < 0)
                ::_exit(126);
        });
        ASSERT_GT(pid, 0);
        ::close(err[1]);
        const int w = ::open(in.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        ASSERT_EQ(::write(w, image.data(), image.size()), ssize_t(image.size()));
        wait_until_read(w);
        ::kill(pid, first);
        for (int i = 0; i < 20000 && syscall_of(pid).rfind(in_write, 0) != 0; ++i)
            ::usleep(1000);
        ASSERT_EQ(syscall_of(pid).rfind(in_write, 0), 0u) << syscall_of(pid);
        ::kill(pid, second);
        // Only then room on standard error: a write that could go on would
        // not see the signal.
        for (int i = 0; i < 5000 && !held_or_ended(pid, second); ++i)
            ::usleep(1000);
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        ::close(err[0]);
        const int status = wait_for(pid);
        ::close(w);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == first) << "status " << status;
        EXPECT_EQ(got.substr(filler.size()), "mcuctl: flash write stopped after 4096 bytes: ended by " +
                                                 std::string(first == SIGINT ? "SIGINT" : "SIGTERM") + "\n");
    }
}

// A count past 2^31 bytes in the signal's message (a flash that takes
// anything: /dev/null).
TEST_F(McuctlBinaryTest, SignalMessageCountsPastTwoGigabytes) {
    const fs::path dev = add_mcu("0-0040");
    fs::remove(dev / "flash");
    fs::create_symlink("/dev/null", dev / "flash");
    const fs::path in = root_ / "image";
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    const pid_t pid = spawn({"flash", "write", in.string()});
    ASSERT_GT(pid, 0);
    const int w = ::open(in.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    const std::uint64_t total = (std::uint64_t{1} << 31) + 3 * 4096;
    const std::string block(1 << 20, 'z');
    for (std::uint64_t sent = 0; sent < total;) {
        const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), total - sent));
        const ssize_t n = ::write(w, block.data(), len);
        ASSERT_GT(n, 0);
        sent += static_cast<std::uint64_t>(n);
    }
    wait_until_read(w);
    ::kill(pid, SIGTERM);
    const int status = wait_for(pid);
    ::close(w);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    // Whole pages: all of it written, the next page waits for more.
    EXPECT_EQ(slurp(root_ / "stderr"), "mcuctl: flash write stopped after " + std::to_string(total) +
                                           " bytes: ended by SIGTERM\n");
}

// Under nohup (SIGHUP ignored when mcuctl starts), a SIGHUP changes
// nothing: the flash write and the flash read into a new FILE go to their end.
TEST_F(McuctlBinaryTest, IgnoredSignalsStayIgnored) {
    const fs::path dev = add_mcu("0-0040");
    const fs::path fifo = root_ / "fifo", out = root_ / "out.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string data = pattern(9000, 35);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<std::string()> result;
    } cases[] = {
        {"flash write", {"flash", "write", fifo.string()}, [&] { return slurp(dev / "flash"); }},
        {"flash read", {"flash", "read", out.string()}, [&] { return slurp(out); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spit(dev / "flash", "");
        if (c.args[1] == "read") {
            fs::remove(dev / "flash");
            fs::create_symlink(fifo, dev / "flash");
        }
        const pid_t pid = spawn(c.args, [] { std::signal(SIGHUP, SIG_IGN); });
        ASSERT_GT(pid, 0);
        const int w = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        ASSERT_EQ(::write(w, data.data(), 5000), 5000);
        wait_until_read(w);
        ::kill(pid, SIGHUP);
        ASSERT_EQ(::write(w, data.data() + 5000, data.size() - 5000), ssize_t(data.size() - 5000));
        ::close(w);
        const int status = wait_for(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kExitOk) << "status " << status << " "
                                                                          << slurp(root_ / "stderr");
        EXPECT_TRUE(same_bytes(c.result(), data));
    }
}

// A signal while the stream is written into an existing FILE waits until
// all of it is there (strace sends it as the first write starts).
TEST_F(McuctlBinaryTest, SignalWaitsForTheRewriteOfTheFile) {
    if (tool().find(' ') != std::string::npos)
        GTEST_SKIP() << "strace would follow the emulator";
    if (std::system("strace -o /dev/null true 2>/dev/null") != 0)
        GTEST_SKIP() << "no strace that can trace here";
    const fs::path dev = add_mcu("0-0040");
    const std::string data = pattern(9000, 36);
    spit(dev / "flash", data);
    const fs::path old = root_ / "old.bin";
    spit(old, pattern(3000, 37));
    const Result r = exec_raw("--sysfs " + root_.string() + " flash read " + old.string(), "/dev/null", "",
                              "strace -o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal=SIGTERM:when=1 ");
    EXPECT_EQ(r.rc, 128 + SIGTERM) << r.err;
    EXPECT_TRUE(same_bytes(slurp(old), data));
}

// Out of memory while the stream is held for a new FILE: a failure that
// says so, and the file created is removed.  Address-space limits from too
// small to start to large enough to hold the stream, so that some of them
// fail an allocation whatever the build needs.
TEST_F(McuctlBinaryTest, OutOfMemoryRemovesTheFileItCreated) {
    if (tool().find(' ') != std::string::npos)
        GTEST_SKIP() << "an emulator needs more address space than the limits leave";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // mcuctl is built as this test is: a sanitizer's shadow memory takes more
    // address space than any of the limits leaves, so it cannot start.
    GTEST_SKIP() << "built with a sanitizer";
#endif
    const fs::path dev = add_mcu("0-0040");
    const std::size_t size = 15 << 20;
    spit(dev / "flash", std::string(size, 'm'));
    const fs::path out = root_ / "out", file = out / "new.bin";
    fs::create_directory(out);
    const std::string removed = " bytes: out of memory; the file mcuctl created as " + file.string() + " was removed\n";
    int out_of_memory = 0;
    for (int limit = 4000; limit <= 48000; limit += 4000) {
        SCOPED_TRACE(limit);
        const Result r = exec_raw("--sysfs " + root_.string() + " flash read " + file.string(), "/dev/null", "",
                                  "ulimit -v " + std::to_string(limit) + "; ");
        if (r.rc == kExitOk) {
            EXPECT_EQ(fs::file_size(file), size);
            fs::remove(file);
            continue;
        }
        if (r.err.size() > removed.size() && r.err.compare(r.err.size() - removed.size(), removed.size(), removed) == 0) {
            ++out_of_memory;
            EXPECT_EQ(r.rc, kExitFailure);
            EXPECT_EQ(r.err.rfind("mcuctl: flash read stopped after ", 0), 0u) << r.err;
        }
        EXPECT_EQ(entries(out), std::set<std::string>{}) << r.rc << " " << r.err;
    }
    EXPECT_GT(out_of_memory, 0);
}

}  // namespace
