// SPDX-License-Identifier: GPL-2.0-only
// mcuctl on the driver itself: the driver's sources running in the host's
// substitute kernel, its sysfs reached through the substitute system calls,
// an emulated MCU on bus 0. Files outside /sys are the host's own.

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "hostk.hpp"
#include "mcu_emu.h"
#include "harness.hpp"
#include "mcuctl.hpp"

namespace fs = std::filesystem;
using mcuctl::kExitFailure;
using mcuctl::kExitOk;
using mcuctl::kExitUsage;

namespace {

class HostKernelIo : public mcuctl::PosixIo {
public:
    int open(const std::string& path, int flags, mode_t mode) override {
        if (!in_sys(path))
            return PosixIo::open(path, flags, mode);
        const int fd = hk::sys_open(path, flags);
        return fd < 0 ? -errno : fd + kFdBase;
    }
    ssize_t read(int fd, void* buf, std::size_t count) override {
        if (fd < kFdBase)
            return PosixIo::read(fd, buf, count);
        const ssize_t n = hk::sys_read(fd - kFdBase, buf, count);
        return n < 0 ? -errno : n;
    }
    ssize_t write(int fd, const void* buf, std::size_t count) override {
        if (fd < kFdBase)
            return PosixIo::write(fd, buf, count);
        writes.push_back(count);
        const ssize_t n = hk::sys_write(fd - kFdBase, buf, count);
        return n < 0 ? -errno : n;
    }
    int close(int fd) override {
        if (fd < kFdBase)
            return PosixIo::close(fd);
        return hk::sys_close(fd - kFdBase) < 0 ? -errno : 0;
    }
    int stat(const std::string& path, struct stat& st) override {
        if (!in_sys(path))
            return PosixIo::stat(path, st);
        hk::Stat s{};
        if (hk::sys_stat(path, &s) < 0)
            return -errno;
        st = {};
        st.st_mode = (s.dir ? S_IFDIR : S_IFREG) | s.mode;
        st.st_size = s.size;
        return 0;
    }
    int list_dir(const std::string& path, std::vector<std::string>& names) override {
        if (!in_sys(path))
            return PosixIo::list_dir(path, names);
        if (!hk::exists(path))
            return -ENOENT;
        names = hk::list_dir(path);
        return 0;
    }
    std::string group_name(gid_t gid) override { return gid == 0 ? "root" : ""; }
    bool is_tty(int) override { return false; }

    std::vector<std::size_t> writes;  // counts of the write calls into /sys

private:
    static constexpr int kFdBase = 1 << 20;
    static bool in_sys(const std::string& p) { return p.rfind("/sys/", 0) == 0; }
};

using mcuctl_test::Result;
using mcuctl_test::slurp;

class McuctlOnDriver : public ::testing::Test {
protected:
    void SetUp() override {
        hk::boot();
        hk::add_bus();
        ASSERT_EQ(hk::insmod(), 0);
        ASSERT_EQ(hk::echo("/sys/bus/i2c/devices/i2c-0/new_device", "STM32F030F4 0x40\n").err, 0);
        char tmpl[] = "/tmp/mcuctl_driver_test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        tmp_ = tmpl;
        mcu_emu_log_clear();
        hk::dmesg_clear();
    }
    void TearDown() override {
        hk::set_creds(0, 0);
        hk::boot();
        std::error_code ec;
        fs::remove_all(tmp_, ec);
    }

    Result run(std::vector<std::string> args) { return mcuctl_test::run_mcuctl(io_, std::move(args)); }

    // Register numbers of the word requests sent since the last clear.
    static std::vector<unsigned> word_requests() {
        std::vector<unsigned> regs;
        for (unsigned i = 0; i < mcu_emu_log_count(); i++) {
            const mcu_emu_record* r = mcu_emu_log_get(i);
            if (r->dir == MCU_EMU_SEND && r->len == 6)
                regs.push_back(r->data[1]);
        }
        return regs;
    }

    static std::vector<std::string> driver_log() {
        std::vector<std::string> out;
        for (const std::string& l : hk::dmesg())
            if (l.rfind("Module", 0) == 0)
                out.push_back(l);
        return out;
    }

    HostKernelIo io_;
    fs::path tmp_;
};

TEST_F(McuctlOnDriver, ListAndShow) {
    Result r = run({"list"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.out, "0-0040  bus 0  address 0x40\n");

    mcu_emu_set_reg(0, 7, 300);
    mcu_emu_set_reg(0, 8, 215);
    mcu_emu_set_reg(0, 9, 512);
    mcu_emu_set_reg(0, 21, 0xffff);
    mcu_emu_log_clear();
    r = run({"show"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_NE(r.out.find("temp_ir              7  ro         300  0x012c\n"
                         "temp_heater          9  ro         512  0x0200\n"
                         "iled_0               8  ro         215  0x00d7\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("watchdog            21  rw       65535  0xffff\n"), std::string::npos);
    // One word read per register, in the files' order, none of register 5.
    EXPECT_EQ(word_requests(), (std::vector<unsigned>{0, 1, 2, 3, 4, 6, 7, 9, 8, 10, 11, 12, 13, 14,
                                                      15, 16, 17, 18, 19, 20, 21}));
}

TEST_F(McuctlOnDriver, SetAndGet) {
    Result r = run({"set", "led0", "0x1f"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(mcu_emu_get_reg(0, 11), 31u);
    r = run({"-d", "0-0040", "set", "watchdog", "65535"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(mcu_emu_get_reg(0, 21), 65535u);
    r = run({"get", "led0"});
    EXPECT_EQ(r.out, "31\n");
    EXPECT_TRUE(driver_log().empty());
}

TEST_F(McuctlOnDriver, FlashRoundTrip) {
    std::string image(5000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7 + (i >> 9));
    std::ofstream(tmp_ / "fw.bin", std::ios::binary) << image;

    Result r = run({"flash", "write", (tmp_ / "fw.bin").string()});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    ASSERT_EQ(mcu_emu_flash_len(0), image.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mcu_emu_flash_data(0)), image.size()), image);
    EXPECT_EQ(io_.writes, (std::vector<std::size_t>{4096, 904}));
    EXPECT_EQ(driver_log(), (std::vector<std::string>{
                                "Module STM32F030F4: Writing 4096 bytes of data to register 5",
                                "Module STM32F030F4: Writing 904 bytes of data to register 5"}));

    // Bounded, so that a stream without end fails here instead of filling the disk.
    r = run({"flash", "read", "--max-bytes", "100000", (tmp_ / "back.bin").string()});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_TRUE(slurp(tmp_ / "back.bin") == image) << slurp(tmp_ / "back.bin").size() << " bytes";
}

// -n below a page still reads with room for a whole chunk: the driver refuses
// smaller reads ("read buffer of 72 bytes cannot hold a chunk of 128").
TEST_F(McuctlOnDriver, FlashReadOfAFewBytes) {
    std::string image(600, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 13 + 1);
    std::ofstream(tmp_ / "fw.bin", std::ios::binary) << image;
    ASSERT_EQ(run({"flash", "write", (tmp_ / "fw.bin").string()}).rc, kExitOk);
    for (const char* n : {"200", "1", "128"}) {
        ASSERT_EQ(run({"set", "reset", "1"}).rc, kExitOk);  // the emulated MCU replays from the start
        hk::dmesg_clear();
        const Result r = run({"flash", "read", "-n", n, (tmp_ / "few.bin").string()});
        EXPECT_EQ(r.rc, kExitOk) << n << ": " << r.err;
        EXPECT_EQ(slurp(tmp_ / "few.bin"), image.substr(0, std::stoul(n))) << n;
        for (const std::string& line : driver_log())
            EXPECT_EQ(line.find("cannot hold"), std::string::npos) << line;
    }
}

TEST_F(McuctlOnDriver, MuteMcu) {
    mcu_emu_fail(0, MCU_EMU_RECV, 1, -EIO, 1);
    mcu_emu_fail(0, MCU_EMU_SEND, 1, -EIO, 1);
    std::ofstream(tmp_ / "fw.bin") << "firmware";
    const std::string refused = "the MCU did not answer or refused the request (see dmesg)";
    const std::vector<std::vector<std::string>> commands = {
        {"get", "temp_ir"}, {"set", "led0", "1"}, {"flash", "write", (tmp_ / "fw.bin").string()},
        {"flash", "read"}, {"show"}};
    for (const auto& args : commands) {
        const Result r = run(args);
        EXPECT_EQ(r.rc, kExitFailure) << args[0];
        EXPECT_NE(r.err.find(refused), std::string::npos) << r.err;
    }
}

TEST_F(McuctlOnDriver, PermissionDenied) {
    hk::set_creds(1000, 1000);
    Result r = run({"set", "led0", "1"});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_EQ(r.err, "mcuctl: /sys/bus/i2c/devices/0-0040/led0: permission denied (mode 0664, group "
                     "root): run as root\n");
    r = run({"get", "led0"});  // reading is open to everyone
    EXPECT_EQ(r.rc, kExitOk) << r.err;
}

TEST_F(McuctlOnDriver, SeveralMcusAndUnload) {
    hk::add_bus();
    ASSERT_EQ(hk::echo("/sys/bus/i2c/devices/i2c-1/new_device", "STM32F030F4 0x40\n").err, 0);
    mcu_emu_set_reg(1, 12, 7);
    Result r = run({"get", "led1"});
    EXPECT_EQ(r.rc, kExitUsage);
    EXPECT_NE(r.err.find("several MCUs are bound (0-0040, 1-0040)"), std::string::npos) << r.err;
    r = run({"-d", "1-0040", "get", "led1"});
    EXPECT_EQ(r.out, "7\n");

    ASSERT_EQ(hk::rmmod(), 0);
    r = run({"list"});
    EXPECT_EQ(r.rc, kExitFailure);
    EXPECT_NE(r.err.find("the driver is not loaded"), std::string::npos) << r.err;
}

// What a register file accepts, as a table that the driver's store path and
// mcuctl must both follow: mcuctl's parser, and `mcuctl set` where the text
// can be a command-line word (no NUL), take and refuse what the driver does,
// and what they take is the value that reaches the MCU.
TEST_F(McuctlOnDriver, RegisterTextAsTheDriverTakesIt) {
    using namespace std::string_literals;
    constexpr long kRefused = -1;
    struct Case {
        std::string text;
        long value;  // kRefused: the write fails with EPERM
    } cases[] = {
        {"0", 0}, {"7", 7}, {"65535", 65535}, {"010", 10}, {"00000000000000000000000012", 12},
        {"7\n", 7}, {"+12", 12}, {"+0", 0},
        {"0x1f", 31}, {"0xFFFF", 65535}, {"0x0000000000000000000000ffff", 65535}, {"0x1f\n", 31},
        // "0x" for the driver, then the kernel's own '+' and "0x"/"0X"
        {"0x0x1f", 31}, {"0x+1f", 31}, {"0x0X1F", 31}, {"0x+0x1f", 31},
        // the text ends at a NUL
        {"7\0junk"s, 7}, {"0x1f\0\n"s, 31}, {"\0"s + "7", kRefused},
        {"\n", kRefused}, {"+", kRefused}, {"++1", kRefused}, {"-1", kRefused},
        {" 1", kRefused}, {"1 ", kRefused}, {"7\n\n", kRefused}, {"12a", kRefused},
        {"0X1F", kRefused}, {"+0x1f", kRefused}, {"0x", kRefused}, {"0x\n", kRefused},
        {"0x+", kRefused}, {"0xg", kRefused}, {"0x0x", kRefused}, {"0x0x0x1", kRefused},
        {"0x-1", kRefused}, {"65536", kRefused}, {"0x10000", kRefused},
        {"99999999999999999999", kRefused}, {"99999999999999999999x", kRefused},
        {"\xd9\xa3", kRefused},  // ARABIC-INDIC DIGIT THREE
    };
    const std::string led0 = "/sys/bus/i2c/devices/0-0040/led0";
    for (const auto& c : cases) {
        SCOPED_TRACE("text '" + c.text + "'");
        // The driver.
        mcu_emu_set_reg(0, 11, 4242);
        const hk::Io w = hk::echo(led0, c.text);
        if (c.value == kRefused) {
            EXPECT_EQ(w.ret, -1);
            EXPECT_EQ(w.err, EPERM);
            EXPECT_EQ(mcu_emu_get_reg(0, 11), 4242u);
        } else {
            EXPECT_EQ(w.ret, static_cast<ssize_t>(c.text.size()));
            EXPECT_EQ(mcu_emu_get_reg(0, 11), static_cast<unsigned>(c.value));
        }
        // mcuctl's reading of it.
        const mcuctl::RegisterText parsed = mcuctl::parse_register_text(c.text);
        EXPECT_EQ(parsed.result == mcuctl::RegisterText::kOk, c.value != kRefused);
        if (parsed.result == mcuctl::RegisterText::kOk)
            EXPECT_EQ(parsed.value, c.value);
        // `mcuctl set`, refusing before anything is sent.
        if (c.text.find('\0') != std::string::npos)
            continue;
        mcu_emu_set_reg(0, 11, 4242);
        mcu_emu_log_clear();
        const Result r = run({"set", "led0", c.text});
        if (c.value == kRefused) {
            EXPECT_EQ(r.rc, kExitUsage) << r.err;
            EXPECT_TRUE(word_requests().empty());
            EXPECT_EQ(mcu_emu_get_reg(0, 11), 4242u);
        } else {
            EXPECT_EQ(r.rc, kExitOk) << r.err;
            EXPECT_EQ(mcu_emu_get_reg(0, 11), static_cast<unsigned>(c.value));
        }
    }
    // An empty write stores nothing (the kernel does not call the driver);
    // mcuctl has nothing to send and says so.
    mcu_emu_set_reg(0, 11, 4242);
    EXPECT_EQ(hk::echo(led0, "").ret, 0);
    const Result r = run({"set", "led0", ""});
    EXPECT_EQ(r.rc, kExitUsage);
    EXPECT_EQ(mcu_emu_get_reg(0, 11), 4242u);
}

}  // namespace
