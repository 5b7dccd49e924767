// SPDX-License-Identifier: GPL-2.0-only
#include "mcuctl.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "registers.hpp"

namespace mcuctl {
namespace {

// Largest count one read of "flash" returns.
constexpr std::size_t kFlashReadChunk = 4096;

std::string join(const std::vector<std::string>& v, const char* sep = ", ") {
    std::string s;
    for (const auto& e : v) {
        if (!s.empty())
            s += sep;
        s += e;
    }
    return s;
}

std::string octal_mode(mode_t m) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
    return buf;
}

// Words for an errno from one of the driver's files.
std::string explain(Io& io, int error, const std::string& path, bool writing) {
    switch (error) {
    case EPERM:
        return path + ": the MCU did not answer or refused the request (see dmesg)";
    case EACCES: {
        std::string msg = path + ": permission denied";
        struct stat st {};
        if (io.stat(path, st) != 0)
            return msg;
        msg += " (mode " + octal_mode(st.st_mode);
        std::string group = io.group_name(st.st_gid);
        if (group.empty())
            group = std::to_string(st.st_gid);
        msg += ", group " + group + ")";
        const mode_t want = writing ? S_IWGRP : S_IRGRP;
        const mode_t anyone = writing ? (S_IWUSR | S_IWGRP | S_IWOTH) : (S_IRUSR | S_IRGRP | S_IROTH);
        if (!(st.st_mode & anyone))
            msg += writing ? ": the file is read-only" : ": the file is not readable";
        else if ((st.st_mode & want) && st.st_gid != 0)
            msg += ": run as root or as a member of group '" + group + "'";
        else
            msg += ": run as root";
        return msg;
    }
    case ENOENT:
        return path + ": no such file (is the MCU still bound?)";
    default:
        return path + ": " + std::strerror(error);
    }
}

// A BUS-ADDR name as sysfs gives I2C clients: "0-0040".
bool is_client_name(const std::string& s) {
    const auto dash = s.find('-');
    if (dash == 0 || dash == std::string::npos || s.size() - dash - 1 != 4)
        return false;
    for (std::size_t i = 0; i < dash; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    for (std::size_t i = dash + 1; i < s.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i])) || std::isupper(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

// Parses decimal or 0x-hexadecimal text as a user typed it.
std::optional<std::uint32_t> parse_value(const std::string& text) {
    int base = 10;
    std::size_t start = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    if (start >= text.size())
        return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && std::isxdigit(c))
            d = std::tolower(c) - 'a' + 10;
        else
            return std::nullopt;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (v > 0xffffffffu)
            v = 0xffffffffu;  // saturate: still out of range, never wraps
    }
    return static_cast<std::uint32_t>(v);
}

std::string hex4(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04x", v);
    return buf;
}

std::string human_bytes(double n) {
    char buf[32];
    if (n < 1024)
        std::snprintf(buf, sizeof buf, "%.0f B", n);
    else if (n < 1024 * 1024)
        std::snprintf(buf, sizeof buf, "%.1f KiB", n / 1024);
    else
        std::snprintf(buf, sizeof buf, "%.1f MiB", n / (1024 * 1024));
    return buf;
}

class Progress {
public:
    Progress(std::ostream& err, bool enabled, const char* verb, std::uint64_t total)
        : err_(err), enabled_(enabled), verb_(verb), total_(total),
          start_(std::chrono::steady_clock::now()) {}

    void update(std::uint64_t done) {
        if (!enabled_)
            return;
        std::ostringstream line;
        line << '\r' << verb_ << ' ';
        if (total_ > 0) {
            constexpr int kWidth = 30;
            const int filled = static_cast<int>(done * kWidth / total_);
            line << '[' << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] "
                 << std::setw(3) << done * 100 / total_ << "%  " << human_bytes(done) << " / "
                 << human_bytes(total_);
        } else {
            line << human_bytes(done);
        }
        const double secs = seconds();
        if (secs > 0)
            line << "  " << human_bytes(done / secs) << "/s";
        line << "   ";
        err_ << line.str() << std::flush;
    }

    void finish(std::uint64_t done) {
        if (!enabled_)
            return;
        update(done);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2f s", seconds());
        err_ << "\n" << verb_ << ' ' << done << " bytes in " << buf << "\n";
    }

private:
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

    std::ostream& err_;
    bool enabled_;
    const char* verb_;
    std::uint64_t total_;
    std::chrono::steady_clock::time_point start_;
};

// The commands. A command that fails returns its exit code and leaves the
// message in failure(): nothing is thrown, since a static binary's first
// exception costs the unwinder a sort of every frame description it has.
class Tool {
public:
    Tool(const Context& ctx, std::string sysfs) : ctx_(ctx), io_(ctx.io), sysfs_(std::move(sysfs)) {
        while (sysfs_.size() > 1 && sysfs_.back() == '/')
            sysfs_.pop_back();
    }

    std::string driver_dir() const { return sysfs_ + "/bus/i2c/drivers/" + std::string(kDriverName); }

    const std::string& failure() const { return failure_; }

    // The clients bound to the driver, sorted by bus, then address, into
    // @names; kExitOk or the exit code of the failure.
    int bound(std::vector<std::string>& names) {
        const std::string dir = driver_dir();
        const int rc = io_.list_dir(dir, names);
        if (rc == -ENOENT)
            return fail(kExitFailure, "the driver is not loaded: " + dir +
                                          " does not exist (modprobe stm32f030f4_i2c, or insmod "
                                          "stm32f030f4_i2c.ko where there is no modules.dep)");
        if (rc < 0)
            return fail(kExitFailure, dir + ": " + std::strerror(-rc));
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& n) { return !is_client_name(n); }),
                    names.end());
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            const unsigned long ba = std::stoul(a), bb = std::stoul(b);
            return ba != bb ? ba < bb : a.substr(a.find('-')) < b.substr(b.find('-'));
        });
        return kExitOk;
    }

    // The device directory of the MCU to work on, into @dir; kExitOk or the
    // exit code of the failure.
    int device_dir(const std::string& wanted, std::string& dir) {
        if (!wanted.empty() && !is_client_name(wanted))
            return fail(kExitUsage, "-d wants BUS-ADDR as sysfs names I2C devices, such as 0-0040 (got '" +
                                        wanted + "')");
        std::vector<std::string> names;
        if (const int rc = bound(names); rc != kExitOk)
            return rc;
        const std::string listing =
            names.empty() ? "no MCU is bound to " + std::string(kDriverName)
                          : "bound to " + std::string(kDriverName) + ": " + join(names);
        if (wanted.empty()) {
            if (names.empty())
                return fail_none_bound();
            if (names.size() > 1)
                return fail(kExitUsage, "several MCUs are bound (" + join(names) +
                                            "): choose one with -d BUS-ADDR");
            device_ = names.front();
        } else {
            if (std::find(names.begin(), names.end(), wanted) == names.end()) {
                struct stat st {};
                const bool exists = io_.stat(sysfs_ + "/bus/i2c/devices/" + wanted, st) == 0;
                return fail(kExitFailure, "no MCU " + wanted + " is bound" +
                                              (exists ? " (the I2C device exists, but is not bound to " +
                                                            std::string(kDriverName) + ")"
                                                      : "") +
                                              "; " + listing);
            }
            device_ = wanted;
        }
        // The client's own directory; the driver's link to it names the same.
        dir = sysfs_ + "/bus/i2c/devices/" + device_;
        return kExitOk;
    }

    int list() {
        std::vector<std::string> names;
        if (const int rc = bound(names); rc != kExitOk)
            return rc;
        if (names.empty())
            return fail_none_bound();
        for (const auto& n : names) {
            const auto dash = n.find('-');
            ctx_.out << n << "  bus " << n.substr(0, dash) << "  address 0x" << n.substr(dash + 3)
                     << "\n";
        }
        return kExitOk;
    }

    // Reads one register file: the value, or an error message.
    std::optional<std::uint16_t> read_register(const std::string& path, std::string& error) {
        const int fd = io_.open(path, O_RDONLY);
        if (fd < 0) {
            error = explain(io_, -fd, path, false);
            return std::nullopt;
        }
        char buf[32];
        std::size_t len = 0;
        ssize_t n = 0;
        while (len < sizeof buf && (n = io_.read(fd, buf + len, sizeof buf - len)) > 0)
            len += static_cast<std::size_t>(n);
        io_.close(fd);
        if (n < 0) {
            error = explain(io_, static_cast<int>(-n), path, false);
            return std::nullopt;
        }
        std::string text(buf, len);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        const auto v = parse_value(text);
        if (text.empty() || text.size() > 5 || text.find('x') != std::string::npos || !v ||
            *v > 0xffff) {
            error = path + ": unexpected content '" + text + "'";
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(*v);
    }

    int show(const std::string& dev, bool json) {
        std::string dir;
        if (const int rc = device_dir(dev, dir); rc != kExitOk) {
            // A script reading JSON gets JSON, also when there is no table.
            if (json)
                ctx_.out << nlohmann::ordered_json{{"device", nullptr}, {"error", failure_}}.dump(2)
                         << "\n";
            return rc;
        }
        struct Row {
            const Register* reg;
            std::optional<std::uint16_t> value;
            std::string error;
        };
        std::vector<Row> rows;
        for (const auto& r : kRegisters) {
            Row row{&r, std::nullopt, {}};
            row.value = read_register(dir + "/" + std::string(r.name), row.error);
            rows.push_back(std::move(row));
        }
        bool failed = false;
        if (json) {
            nlohmann::ordered_json regs = nlohmann::ordered_json::array();
            for (const auto& row : rows) {
                nlohmann::ordered_json j{{"file", row.reg->name},
                                 {"register", row.reg->number},
                                 {"writable", row.reg->writable},
                                 {"value", nullptr}};
                if (row.value)
                    j["value"] = *row.value;
                else
                    j["error"] = row.error;
                regs.push_back(std::move(j));
            }
            ctx_.out << nlohmann::ordered_json{{"device", device_}, {"registers", regs}}.dump(2) << "\n";
            for (const auto& row : rows)
                failed |= !row.value;
        } else {
            ctx_.out << "MCU " << device_ << "\n";
            ctx_.out << std::left << std::setw(18) << "FILE" << std::right << std::setw(4) << "REG"
                     << "  ACCESS" << std::setw(8) << "VALUE" << "  HEX\n";
            for (const auto& row : rows) {
                ctx_.out << std::left << std::setw(18) << row.reg->name << std::right << std::setw(4)
                         << unsigned(row.reg->number) << "  " << (row.reg->writable ? "rw    " : "ro    ");
                if (row.value)
                    ctx_.out << std::setw(8) << *row.value << "  " << hex4(*row.value) << "\n";
                else
                    ctx_.out << std::setw(8) << "-" << "  -\n";
            }
        }
        for (const auto& row : rows) {
            if (!row.value) {
                ctx_.err << "mcuctl: " << row.error << "\n";
                failed = true;
            }
        }
        return failed ? kExitFailure : kExitOk;
    }

    // The register of that file name, or null (a usage failure).
    const Register* lookup(const std::string& name) {
        if (name == kFlashFile) {
            fail(kExitUsage, "flash is a byte stream, not a register: use 'mcuctl flash read' or "
                             "'mcuctl flash write FILE'");
            return nullptr;
        }
        if (const Register* r = find_register(name))
            return r;
        std::vector<std::string> names;
        for (const auto& r : kRegisters)
            names.emplace_back(r.name);
        fail(kExitUsage, "unknown register '" + name + "'; the registers are: " + join(names));
        return nullptr;
    }

    int get(const std::string& dev, const std::string& name) {
        const Register* r = lookup(name);
        if (!r)
            return failure_code_;
        std::string dir;
        if (const int rc = device_dir(dev, dir); rc != kExitOk)
            return rc;
        std::string error;
        const auto v = read_register(dir + "/" + std::string(r->name), error);
        if (!v)
            return fail(kExitFailure, error);
        ctx_.out << *v << "\n";
        return kExitOk;
    }

    int set(const std::string& dev, const std::string& name, const std::string& text) {
        const Register* r = lookup(name);
        if (!r)
            return failure_code_;
        if (!r->writable)
            return fail(kExitUsage, std::string(r->name) + " (register " + std::to_string(r->number) +
                                        ") is read-only");
        const auto v = parse_value(text);
        if (!v)
            return fail(kExitUsage, "'" + text + "' is not a number: write it in decimal (42) or hex (0x2a)");
        if (*v > r->max) {
            char range[48];
            std::snprintf(range, sizeof range, "0 to %u (0x0 to 0x%x)", unsigned(r->max), unsigned(r->max));
            return fail(kExitUsage, "value " + text + " is out of range for " + std::string(r->name) + ": " +
                                        range);
        }
        std::string dir;
        if (const int rc = device_dir(dev, dir); rc != kExitOk)
            return rc;
        const std::string path = dir + "/" + std::string(r->name);
        const int fd = io_.open(path, O_WRONLY | O_TRUNC);
        if (fd < 0)
            return fail(kExitFailure, explain(io_, -fd, path, true));
        const std::string out = std::to_string(*v);
        const ssize_t n = io_.write(fd, out.data(), out.size());
        const int crc = io_.close(fd);
        if (n < 0)
            return fail(kExitFailure, explain(io_, static_cast<int>(-n), path, true));
        if (static_cast<std::size_t>(n) != out.size())
            return fail(kExitFailure, path + ": short write");
        if (crc < 0)
            return fail(kExitFailure, explain(io_, -crc, path, true));
        return kExitOk;
    }

    int flash_write(const std::string& dev, const std::string& file) {
        std::string dir;
        if (const int rc = device_dir(dev, dir); rc != kExitOk)
            return rc;
        const std::string path = dir + "/" + std::string(kFlashFile);
        const int in = io_.open(file, O_RDONLY);
        if (in < 0)
            return fail(kExitFailure, "cannot read " + file + ": " + std::strerror(-in));
        struct stat st {};
        const std::uint64_t total =
            io_.stat(file, st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
        const int fd = io_.open(path, O_WRONLY | O_TRUNC);
        if (fd < 0) {
            io_.close(in);
            return fail(kExitFailure, explain(io_, -fd, path, true));
        }
        std::vector<char> page(ctx_.page_size);
        Progress progress(ctx_.err, ctx_.err_is_tty, "flash write", total);
        std::uint64_t done = 0;
        std::string error;
        for (;;) {
            // One write call per page, so each call hands the driver a whole page.
            std::size_t len = 0;
            ssize_t n = 0;
            while (len < page.size() && (n = io_.read(in, page.data() + len, page.size() - len)) > 0)
                len += static_cast<std::size_t>(n);
            if (n < 0) {
                error = "cannot read " + file + ": " + std::strerror(static_cast<int>(-n));
                break;
            }
            if (len == 0 && done == 0) {
                io_.close(in);
                io_.close(fd);
                return fail(kExitUsage, file + " is empty: nothing was written to the flash");
            }
            for (std::size_t off = 0; off < len && error.empty();) {
                const ssize_t w = io_.write(fd, page.data() + off, len - off);
                if (w <= 0) {
                    error = "flash write stopped after " + std::to_string(done) + " bytes: " +
                            explain(io_, w < 0 ? static_cast<int>(-w) : EIO, path, true);
                    break;
                }
                off += static_cast<std::size_t>(w);
                done += static_cast<std::uint64_t>(w);
                progress.update(done);
            }
            if (!error.empty() || len < page.size())
                break;
        }
        io_.close(in);
        const int crc = io_.close(fd);
        if (error.empty() && crc < 0)
            error = explain(io_, -crc, path, true);
        if (!error.empty()) {
            if (ctx_.err_is_tty)
                ctx_.err << "\n";
            return fail(kExitFailure, error);
        }
        progress.finish(done);
        return kExitOk;
    }

    // Reads the stream into FILE (standard output when empty), at most
    // max_bytes (0: to the end). Each read asks for a whole page, as the
    // driver needs room for a full chunk, and what is beyond max_bytes is
    // dropped here. FILE is written beside itself and renamed on success, so
    // a failed read leaves an existing FILE as it was and creates none.
    int flash_read(const std::string& dev, const std::string& file, std::uint64_t max_bytes) {
        std::string dir;
        if (const int rc = device_dir(dev, dir); rc != kExitOk)
            return rc;
        const std::string path = dir + "/" + std::string(kFlashFile);
        const int fd = io_.open(path, O_RDONLY);
        if (fd < 0)
            return fail(kExitFailure, explain(io_, -fd, path, false));
        int outfd = -1;
        std::string part;  // the file written, renamed to FILE at the end
        if (!file.empty()) {
            struct stat st {};
            const bool special = io_.stat(file, st) == 0 && !S_ISREG(st.st_mode);
            part = special ? file : file + ".part" + std::to_string(::getpid());
            outfd = io_.open(part, O_WRONLY | O_CREAT | (special ? 0 : O_EXCL | O_TRUNC), 0644);
            if (outfd < 0) {
                io_.close(fd);
                return fail(kExitFailure, "cannot write " + part + ": " + std::strerror(-outfd));
            }
            if (special)
                part.clear();
        }
        std::vector<char> buf(std::max(kFlashReadChunk, ctx_.page_size));
        Progress progress(ctx_.err, ctx_.err_is_tty && outfd >= 0, "flash read", 0);
        std::uint64_t done = 0;
        std::string error;
        while (max_bytes == 0 || done < max_bytes) {
            ssize_t n = io_.read(fd, buf.data(), buf.size());
            if (n == 0)
                break;
            if (n < 0) {
                error = "flash read stopped after " + std::to_string(done) + " bytes: " +
                        explain(io_, static_cast<int>(-n), path, false);
                break;
            }
            if (max_bytes != 0 && static_cast<std::uint64_t>(n) > max_bytes - done)
                n = static_cast<ssize_t>(max_bytes - done);
            if (outfd < 0) {
                ctx_.out.write(buf.data(), n);
                if (!ctx_.out) {
                    error = "cannot write to standard output";
                    break;
                }
            } else {
                for (ssize_t off = 0; off < n;) {
                    const ssize_t w = io_.write(outfd, buf.data() + off, static_cast<std::size_t>(n - off));
                    if (w <= 0) {
                        error = "cannot write " + file + ": " + std::strerror(w < 0 ? static_cast<int>(-w) : EIO);
                        break;
                    }
                    off += w;
                }
                if (!error.empty())
                    break;
            }
            done += static_cast<std::uint64_t>(n);
            progress.update(done);
        }
        io_.close(fd);
        if (outfd >= 0) {
            const int crc = io_.close(outfd);
            if (error.empty() && crc < 0)
                error = "cannot write " + file + ": " + std::strerror(-crc);
            if (!part.empty() && error.empty()) {
                if (const int rc = io_.rename(part, file); rc < 0)
                    error = "cannot rename " + part + " to " + file + ": " + std::strerror(-rc);
            }
            if (!part.empty() && !error.empty())
                io_.unlink(part);
        }
        if (!error.empty()) {
            if (ctx_.err_is_tty && outfd >= 0)
                ctx_.err << "\n";
            return fail(kExitFailure, error + (part.empty() ? "" : "; " + file + " was left as it was"));
        }
        progress.finish(done);
        return kExitOk;
    }

private:
    int fail(int code, std::string message) {
        failure_code_ = code;
        failure_ = std::move(message);
        return code;
    }

    int fail_none_bound() {
        return fail(kExitFailure,
                    "no MCU is bound to " + std::string(kDriverName) + " (" + driver_dir() + " lists none)");
    }

    const Context& ctx_;
    Io& io_;
    std::string sysfs_;
    std::string device_;
    int failure_code_ = kExitOk;
    std::string failure_;
};

const char* const kSubcommands[] = {"list", "show", "get", "set", "flash"};

// "the subcommands are: list, ...", for the usage failures.
std::string subcommands_are() {
    return "the subcommands are: " + join(std::vector<std::string>(std::begin(kSubcommands), std::end(kSubcommands)));
}

// The subcommand words as typed: an unknown one is named, where the parser
// would only say that a subcommand is required.
std::optional<std::string> unknown_subcommand(int argc, const char* const* argv) {
    static const char* const kFlash[] = {"write", "read"};
    bool in_flash = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-d" || a == "--device" || a == "--sysfs") {
            ++i;
            continue;
        }
        if (a.empty() || a[0] == '-')
            continue;
        const auto known = [&a](const auto& words) {
            return std::find(std::begin(words), std::end(words), a) != std::end(words);
        };
        if (in_flash)
            return known(kFlash) ? std::nullopt
                                 : std::optional<std::string>("unknown flash subcommand '" + a +
                                                              "'; use 'flash write FILE' or 'flash read'");
        if (!known(kSubcommands))
            return "unknown subcommand '" + a + "'; " + subcommands_are();
        if (a != "flash")
            return std::nullopt;
        in_flash = true;
    }
    return std::nullopt;
}

// -n's byte count: a decimal number above 0.
std::optional<std::uint64_t> parse_count(const std::string& text) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const std::uint64_t v = std::stoull(text);
    return v == 0 ? std::nullopt : std::optional<std::uint64_t>(v);
}

// A command line, as parsed.
struct Command {
    enum Kind { kNone, kList, kShow, kGet, kSet, kFlashWrite, kFlashRead } kind = kNone;
    std::string device;
    std::string sysfs = "/sys";
    bool json = false;
    std::string name, value, file;
    bool has_max = false;
    std::string max_text;
};

// The command lines people type most, `[-d DEV] [--sysfs DIR] get NAME`, `set
// NAME VALUE` and `show [--json]`, read without building the full parser:
// most of a one-shot command's time would go into building it.  Anything
// else (another option, --help, a word that is an option or a subcommand
// name, an option twice) is left to the full parser, so that what it takes
// it reads exactly as that parser would.  kExitOk with @cmd set, kExitUsage
// with the message printed, or nothing: a command line for the full parser.
std::optional<int> parse_common(int argc, const char* const* argv, const Context& ctx, Command& cmd) {
    const auto plain = [](const char* a) {
        return *a != '\0' && *a != '-' &&
               std::none_of(std::begin(kSubcommands), std::end(kSubcommands),
                            [a](const char* w) { return std::strcmp(a, w) == 0; });
    };
    int i = 1;
    bool have_device = false, have_sysfs = false;
    for (; i + 1 < argc; i += 2) {
        const std::string_view opt = argv[i];
        bool* seen;
        std::string* into;
        if (opt == "-d" || opt == "--device")
            seen = &have_device, into = &cmd.device;
        else if (opt == "--sysfs")
            seen = &have_sysfs, into = &cmd.sysfs;
        else
            break;
        if (*seen || !plain(argv[i + 1]))
            return std::nullopt;
        *seen = true;
        *into = argv[i + 1];
    }
    if (i >= argc) {
        ctx.err << "mcuctl: a subcommand is required; " << subcommands_are() << "\n";
        return kExitUsage;
    }
    const std::string_view sub = argv[i];
    const int rest = argc - i - 1;
    const char* const* arg = argv + i + 1;
    if (sub == "show" && rest == 0) {
        cmd.kind = Command::kShow;
    } else if (sub == "show" && rest == 1 && std::strcmp(arg[0], "--json") == 0) {
        cmd.kind = Command::kShow;
        cmd.json = true;
    } else if (sub == "get" && rest == 1 && plain(arg[0])) {
        cmd.kind = Command::kGet;
        cmd.name = arg[0];
    } else if (sub == "set" && rest == 2 && plain(arg[0]) && plain(arg[1])) {
        cmd.kind = Command::kSet;
        cmd.name = arg[0];
        cmd.value = arg[1];
    } else {
        return std::nullopt;
    }
    return kExitOk;
}

// Every command line through CLI11: help, version, flash, list and the
// errors.  kExitOk with cmd.kind set to run a command; otherwise the exit
// code, what to print already printed.
int parse_full(int argc, const char* const* argv, const Context& ctx, Command& cmd) {
    CLI::App app{"Reads and sets the registers of STM32F030F4 MCUs bound to the stm32f030f4_i2c\n"
                 "driver, and streams their flash.",
                 "mcuctl"};
    app.add_option("-d,--device", cmd.device, "the MCU as BUS-ADDR, e.g. 0-0040 (default: the only one bound)");
    app.add_option("--sysfs", cmd.sysfs, "where sysfs is mounted")->capture_default_str();
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("mcuctl ") + kVersion);

    auto* list = app.add_subcommand("list", "list the bound MCUs");
    auto* show = app.add_subcommand("show", "show every register");
    show->add_flag("--json", cmd.json, "print JSON");
    auto* get = app.add_subcommand("get", "print one register's value");
    get->add_option("NAME", cmd.name, "register file name, e.g. led0")->required();
    auto* set = app.add_subcommand("set", "write one register");
    set->add_option("NAME", cmd.name, "register file name, e.g. led0")->required();
    set->add_option("VALUE", cmd.value, "decimal or 0x hexadecimal, 0 to 65535")->required();
    auto* flash = app.add_subcommand("flash", "stream the MCU's flash");
    flash->require_subcommand(1);
    auto* flash_write = flash->add_subcommand("write", "send FILE to the MCU's flash");
    flash_write->add_option("FILE", cmd.file, "firmware image")->required();
    auto* flash_read = flash->add_subcommand("read", "read the flash stream until its end");
    flash_read->add_option("FILE", cmd.file, "output file (default: standard output)");
    auto* max_opt = flash_read->add_option("-n,--max-bytes", cmd.max_text,
                           "stop after this many bytes, 1 or more (default: at end of file)");

    if (const auto unknown = unknown_subcommand(argc, argv)) {
        ctx.err << "mcuctl: " << *unknown << "\n";
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e, ctx.out, ctx.err);
        return rc == 0 ? kExitOk : kExitUsage;
    }
    cmd.kind = *list ? Command::kList
             : *show ? Command::kShow
             : *get ? Command::kGet
             : *set ? Command::kSet
             : *flash_write ? Command::kFlashWrite
             : *flash_read ? Command::kFlashRead
                           : Command::kNone;
    cmd.has_max = *flash_read && max_opt->count() > 0;
    return cmd.kind == Command::kNone ? kExitUsage : kExitOk;
}

}  // namespace

int run(int argc, const char* const* argv, const Context& ctx) {
    Command cmd;
    std::optional<int> parsed = parse_common(argc, argv, ctx, cmd);
    if (!parsed) {
        cmd = Command{};
        parsed = parse_full(argc, argv, ctx, cmd);
    }
    if (*parsed != kExitOk || cmd.kind == Command::kNone)
        return *parsed;

    std::uint64_t max_bytes = 0;
    if (cmd.has_max) {
        const auto n = parse_count(cmd.max_text);
        if (!n) {
            ctx.err << "mcuctl: -n wants a number of bytes of 1 or more (got '" << cmd.max_text << "')\n";
            return kExitUsage;
        }
        max_bytes = *n;
    }

    Tool tool(ctx, cmd.sysfs);
    int rc = kExitUsage;
    switch (cmd.kind) {
    case Command::kList: rc = tool.list(); break;
    case Command::kShow: rc = tool.show(cmd.device, cmd.json); break;
    case Command::kGet: rc = tool.get(cmd.device, cmd.name); break;
    case Command::kSet: rc = tool.set(cmd.device, cmd.name, cmd.value); break;
    case Command::kFlashWrite: rc = tool.flash_write(cmd.device, cmd.file); break;
    case Command::kFlashRead: rc = tool.flash_read(cmd.device, cmd.file, max_bytes); break;
    case Command::kNone: break;
    }
    if (rc != kExitOk && !tool.failure().empty())
        ctx.err << "mcuctl: " << tool.failure() << "\n";
    return rc;
}

}  // namespace mcuctl
