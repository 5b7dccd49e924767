// SPDX-License-Identifier: GPL-2.0-only
#include "mcuctl.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <ios>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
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

// Text as one line of a message: control characters (a newline in a file
// name, say) are written as escapes, and a backslash as two, so that a
// "\n" in a message always stands for a newline.
std::string one_line(const std::string& text) {
    std::string s;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\') {
            s += "\\\\";
        } else if (u >= 0x20 && u != 0x7f) {
            s += c;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\x%02x", u);
            s += buf;
        }
    }
    return s;
}

// Every message goes out this way: "mcuctl: ...", one line.
void report(std::ostream& err, const std::string& message) {
    err << "mcuctl: " << one_line(message) << "\n" << std::flush;
}

// JSON of file names and contents as found: bytes that are not UTF-8 become
// U+FFFD, where nlohmann::json would throw.
constexpr auto kReplaceInvalidUtf8 = nlohmann::ordered_json::error_handler_t::replace;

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

// The bus number of a BUS-ADDR name as sysfs gives I2C clients ("0-0040":
// bus 0): kNotAClient for another name, kBusOutOfRange for a bus number that
// no adapter can have (the kernel numbers them with an int).
constexpr long kNotAClient = -1, kBusOutOfRange = -2;
long client_bus(const std::string& s) {
    const auto dash = s.find('-');
    if (dash == 0 || dash == std::string::npos || s.size() - dash - 1 != 4)
        return kNotAClient;
    for (std::size_t i = dash + 1; i < s.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i])) || std::isupper(static_cast<unsigned char>(s[i])))
            return kNotAClient;
    std::int64_t bus = 0;  // stops growing past an int's range, on any long
    for (std::size_t i = 0; i < dash; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return kNotAClient;
        if (bus <= 0x7fffffff)
            bus = bus * 10 + (s[i] - '0');
    }
    return bus > 0x7fffffff ? kBusOutOfRange : static_cast<long>(bus);
}

bool is_client_name(const std::string& s) {
    return client_bus(s) >= 0;
}

// A value as the driver shows it: decimal digits, 0 to 65535, with or
// without a newline.
std::optional<std::uint16_t> parse_shown_value(std::string text) {
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    return v > 0xffff ? std::nullopt : std::optional<std::uint16_t>(static_cast<std::uint16_t>(v));
}

// kstrtou16(@s, @base) as lib/kstrtox.c reads text: a '+', in base 16 a
// "0x" or "0X", digits; an overflow is ERANGE even with more text after it;
// then at most one newline and the end.
RegisterText kernel_kstrtou16(std::string_view s, unsigned base) {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '+')
        ++i;
    if (base == 16 && i + 1 < s.size() && s[i] == '0' && (s[i + 1] | 0x20) == 'x')
        i += 2;
    const std::size_t start = i;
    std::uint64_t v = 0;
    bool overflow = false;
    for (; i < s.size(); ++i) {
        const char c = s[i], lc = static_cast<char>(c | 0x20);
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (lc >= 'a' && lc <= 'f')
            d = static_cast<unsigned>(lc - 'a' + 10);
        else
            break;
        if (d >= base)
            break;
        if (v > (~std::uint64_t{0} - d) / base)
            overflow = true;
        v = v * base + d;
    }
    if (overflow)
        return {RegisterText::kOutOfRange, 0};
    if (i == start)
        return {RegisterText::kNotANumber, 0};
    if (i < s.size() && s[i] == '\n')
        ++i;
    if (i < s.size())
        return {RegisterText::kNotANumber, 0};
    if (v > 0xffff)
        return {RegisterText::kOutOfRange, 0};
    return {RegisterText::kOk, static_cast<std::uint16_t>(v)};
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
        // An input that grew since its size was taken: its size is now.
        total_ = total_ > 0 ? std::max(total_, done) : 0;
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

// Largest stream that flash read holds in memory before it writes a regular
// FILE: a thousand times the MCU's 16 KiB of flash.
constexpr std::size_t kFlashReadHeld = std::size_t{16} << 20;

// The signals that end mcuctl at a terminal or from a service manager.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kEndingSignals)
        sigaddset(&set, sig);
    return set;
}

// SIGINT, SIGTERM and SIGHUP held back while it exists.
class SignalsHeld {
public:
    SignalsHeld() {
        const sigset_t set = ending_signals();
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

// Ends mcuctl by @sig from the end of its handler, which ran with the ending
// signals held: now the signal's default action.  Another one that came
// meanwhile has waited, so none cut the handler's work short.
// Async-signal-safe.
void end_by(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    ::raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// The file flash read created, as the handler of an ending signal removes
// it: its name in the directory open on created_dir, and its identity.
char created_name[256];
int created_dir = -1;
dev_t created_dev;
ino_t created_ino;
volatile std::sig_atomic_t have_created;

// Whether @name in the directory open on @dir is still the file of @dev and
// @ino (not one renamed over it since), and then removes it; what is there
// otherwise stays.  Async-signal-safe.
bool remove_if_same(int dir, const char* name, dev_t dev, ino_t ino) {
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev && st.st_ino == ino &&
           ::unlinkat(dir, name, 0) == 0;
}

void remove_created_file(int sig) {
    if (have_created)
        remove_if_same(created_dir, created_name, created_dev, created_ino);
    end_by(sig);
}

// The handlers of the ending signals while one exists, put back after; a
// signal that was ignored stays ignored.  Each handler runs with all of them
// held and ends with end_by().
class EndingSignalHandlers {
public:
    explicit EndingSignalHandlers(void (*handler)(int)) {
        struct sigaction sa {};
        sa.sa_handler = handler;
        sa.sa_mask = ending_signals();
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
            sigaction(kEndingSignals[i], nullptr, &old_[i]);
            if (old_[i].sa_handler != SIG_IGN)
                sigaction(kEndingSignals[i], &sa, nullptr);
        }
    }
    ~EndingSignalHandlers() {
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            sigaction(kEndingSignals[i], &old_[i], nullptr);
    }
    EndingSignalHandlers(const EndingSignalHandlers&) = delete;
    EndingSignalHandlers& operator=(const EndingSignalHandlers&) = delete;

private:
    struct sigaction old_[std::size(kEndingSignals)] {};
};

// The file flash read created, while armed: removed if the read fails, an
// ending signal comes first or mcuctl leaves without disarming it (out of
// memory), from the directory it was created in (held open, so that a
// directory renamed or a symlink swapped since changes nothing) and only
// while the name there is still that file.
class CreatedFile {
public:
    // What remove() found: removed, or another file (or none) by that name.
    static constexpr int kRemoved = 0, kNotTheSame = -1;

    explicit CreatedFile(Io& io) : io_(io) {}
    ~CreatedFile() {
        if (armed())
            remove();
    }
    CreatedFile(const CreatedFile&) = delete;
    CreatedFile& operator=(const CreatedFile&) = delete;

    // @fd was created as @name in the directory open on @dir, which this
    // now owns.  Called with the ending signals held.
    void arm(int dir, const std::string& name, int fd) {
        struct stat st {};
        if (name.size() >= sizeof created_name || io_.fstat(fd, st) < 0) {
            io_.close(dir);
            return;
        }
        name_ = name;
        std::memcpy(created_name, name.c_str(), name.size() + 1);
        created_dir = dir;
        created_dev = st.st_dev;
        created_ino = st.st_ino;
        have_created = 1;
        handlers_.emplace(remove_created_file);
    }

    // Removes it, and disarms: kRemoved, kNotTheSame, or the errno of an
    // unlink that failed.
    int remove() {
        const SignalsHeld hold;  // not removed twice, by a handler too
        struct stat st {};
        int rc = kNotTheSame;
        if (io_.lstatat(created_dir, name_, st) == 0 && st.st_dev == created_dev && st.st_ino == created_ino)
            rc = -io_.unlinkat(created_dir, name_);
        disarm();
        return rc;
    }

    void disarm() {
        if (!armed())
            return;
        handlers_.reset();
        have_created = 0;
        io_.close(created_dir);
        created_dir = -1;
    }

    bool armed() const { return handlers_.has_value(); }

private:
    Io& io_;
    std::string name_;
    std::optional<EndingSignalHandlers> handlers_;
};

// How far flash write got, as the handler of an ending signal says it: the
// count's upper and lower 32 bits in the slot write_slot names.  An update
// fills the other slot, then names it, so that a handler that interrupts it
// reads the count before or after, never half of each.
volatile std::sig_atomic_t write_done[2][2];
volatile std::sig_atomic_t write_slot;
volatile std::sig_atomic_t write_on_tty;

void set_write_done(std::uint64_t done) {
    const int slot = !write_slot;
    write_done[slot][0] = static_cast<std::sig_atomic_t>(static_cast<std::uint32_t>(done >> 32));
    write_done[slot][1] = static_cast<std::sig_atomic_t>(static_cast<std::uint32_t>(done));
    write_slot = slot;
}

// "mcuctl: flash write stopped after N bytes: ended by SIGINT", as a failure
// says how far it got; then the signal's default action.  Async-signal-safe.
void report_ended_write(int sig) {
    char msg[160];
    std::size_t len = 0;
    const auto put = [&](const char* text) {
        while (*text && len < sizeof msg)
            msg[len++] = *text++;
    };
    if (write_on_tty)
        put("\n");
    put("mcuctl: flash write stopped after ");
    const int slot = write_slot;
    std::uint64_t v = std::uint64_t{static_cast<std::uint32_t>(write_done[slot][0])} << 32 |
                      static_cast<std::uint32_t>(write_done[slot][1]);
    char digits[24];
    std::size_t n = 0;
    do
        digits[n++] = static_cast<char>('0' + v % 10);
    while (v /= 10);
    while (n > 0 && len < sizeof msg)
        msg[len++] = digits[--n];
    put(" bytes: ended by ");
    put(sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP");
    put("\n");
    for (std::size_t off = 0; off < len;) {
        const ssize_t w = ::write(STDERR_FILENO, msg + off, len - off);
        if (w <= 0)
            break;
        off += static_cast<std::size_t>(w);
    }
    end_by(sig);
}

// SIGXFSZ ignored while it exists: a write past `ulimit -f` fails with
// EFBIG, as any other failure does, where the signal would end mcuctl in the
// middle of it.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored() {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGXFSZ, &sa, &old_);
    }
    ~FileSizeSignalIgnored() { sigaction(SIGXFSZ, &old_, nullptr); }
    FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
    FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

private:
    struct sigaction old_ {};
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
        // Other entries (bind, module, ...) are the driver's own; a client
        // name with a bus number beyond any adapter's is named and skipped.
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [&](const std::string& n) {
                                       const long bus = client_bus(n);
                                       if (bus == kBusOutOfRange)
                                           report(ctx_.err, "skipping " + dir + "/" + n +
                                                                ": the bus number is out of range");
                                       return bus < 0;
                                   }),
                    names.end());
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            const long ba = client_bus(a), bb = client_bus(b);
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
        // The address as the name has it, less its leading zeros: a 7-bit
        // client's is 0x03 to 0x77; the kernel adds 0xa000 to a 10-bit
        // address and 0x1000 for a slave client (0-a050, 0-1040).
        for (const auto& n : names) {
            const auto dash = n.find('-');
            std::string addr = n.substr(dash + 1);
            addr.erase(0, std::min(addr.find_first_not_of('0'), addr.size() - 2));
            ctx_.out << n << "  bus " << n.substr(0, dash) << "  address 0x" << addr << "\n";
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
        const auto v = parse_shown_value(text);
        if (!v) {
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            error = path + ": unexpected content '" + text + "'";
        }
        return v;
    }

    int show(const std::string& dev, bool json) {
        std::string dir;
        if (const int rc = device_dir(dev, dir); rc != kExitOk) {
            // A script reading JSON gets JSON, also when there is no table.
            if (json)
                ctx_.out << nlohmann::ordered_json{{"device", nullptr}, {"error", failure_}}.dump(
                                2, ' ', false, kReplaceInvalidUtf8)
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
            ctx_.out << nlohmann::ordered_json{{"device", device_}, {"registers", regs}}.dump(
                            2, ' ', false, kReplaceInvalidUtf8)
                     << "\n";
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
                report(ctx_.err, row.error);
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
        // Taken and refused as the driver would: what it refuses is refused
        // here, before anything is sent.
        const RegisterText parsed = parse_register_text(text);
        if (parsed.result == RegisterText::kNotANumber)
            return fail(kExitUsage, "'" + text + "' is not a number: write it in decimal (42) or hex (0x2a)");
        // Every register holds 16 bits.
        if (parsed.result == RegisterText::kOutOfRange)
            return fail(kExitUsage, "value " + text + " is out of range for " + std::string(r->name) +
                                        ": 0 to 65535 (0x0 to 0xffff)");
        std::string dir;
        if (const int rc = device_dir(dev, dir); rc != kExitOk)
            return rc;
        const std::string path = dir + "/" + std::string(r->name);
        const int fd = io_.open(path, O_WRONLY | O_TRUNC);
        if (fd < 0)
            return fail(kExitFailure, explain(io_, -fd, path, true));
        const std::string out = std::to_string(parsed.value);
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

    // Streams FILE ("-": standard input) to the flash, one page per write call.
    int flash_write(const std::string& dev, const std::string& file) {
        std::string dir;
        if (const int rc = device_dir(dev, dir); rc != kExitOk)
            return rc;
        const std::string path = dir + "/" + std::string(kFlashFile);
        const bool from_stdin = file == "-";
        const std::string name = from_stdin ? "standard input" : file;
        const int in = from_stdin ? STDIN_FILENO : io_.open(file, O_RDONLY);
        if (in < 0)
            return fail(kExitFailure, "cannot read " + file + ": " + std::strerror(-in));
        const auto close_input = [&] {
            if (!from_stdin)
                io_.close(in);
        };
        struct stat st {};
        const std::uint64_t total =
            io_.fstat(in, st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
        const int fd = io_.open(path, O_WRONLY | O_TRUNC);
        if (fd < 0) {
            close_input();
            return fail(kExitFailure, explain(io_, -fd, path, true));
        }
        std::vector<char> page(ctx_.page_size);
        Progress progress(ctx_.err, ctx_.err_is_tty, "flash write", total);
        std::uint64_t done = 0;
        std::string error;
        // SIGINT, SIGTERM or SIGHUP (a dropped ssh session) part way: said
        // on stderr with how far it got, as a failure is.
        set_write_done(0);
        write_on_tty = ctx_.err_is_tty;
        EndingSignalHandlers say_how_far(report_ended_write);
        for (;;) {
            // One write call per page, so each call hands the driver a whole page.
            std::size_t len = 0;
            ssize_t n = 0;
            while (len < page.size() && (n = io_.read(in, page.data() + len, page.size() - len)) > 0)
                len += static_cast<std::size_t>(n);
            if (n < 0) {
                error = "flash write stopped after " + std::to_string(done) + " bytes: cannot read " + name +
                        ": " + std::strerror(static_cast<int>(-n));
                break;
            }
            if (len == 0 && done == 0) {
                close_input();
                io_.close(fd);
                return fail(kExitUsage, name + " is empty: nothing was written to the flash");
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
                set_write_done(done);
                progress.update(done);
            }
            if (!error.empty() || len < page.size())
                break;
        }
        close_input();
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

    // Reads the stream to standard output (FILE empty or "-") or into FILE,
    // at most max_bytes (0: to the end). Each read asks for a whole page, as
    // the driver needs room for a full chunk, and what is beyond max_bytes is
    // dropped here.
    //
    // FILE is opened once, and what it is decides: a FIFO or a device gets
    // the stream as it comes. A regular file (a symlink's target, as with
    // `cat > FILE`) is written in place, on the descriptor opened, but only
    // once the whole stream has been read into memory (at most
    // kFlashReadHeld bytes): a failed read leaves it as it was, and its mode,
    // owner, group and hard links stay, as no other file takes its place;
    // nothing is created beside it, so a FILE in a directory the user cannot
    // write works and nothing is left there by a signal. A FILE that was not
    // there (or a symlink's missing target) is created with O_EXCL and
    // removed again if the read fails or SIGINT, SIGTERM or SIGHUP ends
    // mcuctl before the stream is in it; removed from the directory it was
    // created in, and only while that name is still the file created.
    int flash_read(const std::string& dev, const std::string& file, std::uint64_t max_bytes) {
        std::string dir;
        if (const int rc = device_dir(dev, dir); rc != kExitOk)
            return rc;
        const std::string path = dir + "/" + std::string(kFlashFile);
        const int fd = io_.open(path, O_RDONLY);
        if (fd < 0)
            return fail(kExitFailure, explain(io_, -fd, path, false));
        const bool to_stdout = file.empty() || file == "-";
        CreatedFile created(io_);
        int outfd = -1;
        bool direct = true;  // written as the stream comes
        off_t old_size = 0;  // of a regular FILE
        if (!to_stdout) {
            if (const int rc = open_output(file, outfd, created); rc != kExitOk) {
                io_.close(fd);
                return rc;
            }
            struct stat st {};
            const int src = io_.fstat(outfd, st);
            direct = src == 0 && !S_ISREG(st.st_mode);
            old_size = src == 0 && !direct ? st.st_size : 0;
            if (src < 0) {
                io_.close(fd);
                io_.close(outfd);
                return fail(kExitFailure, "cannot write " + file + ": " + std::strerror(-src) +
                                              removed(created, file, false));
            }
        }
        std::string held;  // the stream, for a regular FILE
        Progress progress(ctx_.err, ctx_.err_is_tty && !to_stdout, "flash read", 0);
        std::uint64_t done = 0;
        std::string error;
        try {
            std::vector<char> buf(std::max(kFlashReadChunk, ctx_.page_size));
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
                if (to_stdout) {
                    ctx_.out.write(buf.data(), n);
                    if (!ctx_.out) {
                        error = "cannot write to standard output";
                        break;
                    }
                } else if (direct) {
                    error = write_all(outfd, file, buf.data(), static_cast<std::size_t>(n));
                    if (!error.empty())
                        break;
                } else {
                    if (held.size() + static_cast<std::size_t>(n) > kFlashReadHeld) {
                        error = "the stream is longer than " + std::to_string(kFlashReadHeld >> 20) +
                                " MiB, more than mcuctl holds before it writes a file: use -n MAX, or "
                                "read to standard output";
                        break;
                    }
                    held.append(buf.data(), static_cast<std::size_t>(n));
                }
                done += static_cast<std::uint64_t>(n);
                progress.update(done);
            }
        } catch (const std::exception&) {
            // Only an allocation throws here (std::bad_alloc; caught as its
            // base, whose type a dynamic mcuctl looks up at start-up anyway).
            std::string().swap(held);
            error = "flash read stopped after " + std::to_string(done) + " bytes: out of memory";
        }
        io_.close(fd);
        bool changed = false;  // FILE no longer as it was
        std::string what_became;  // of the file created
        if (!to_stdout) {
            // A signal now waits until FILE holds all of the stream.
            SignalsHeld hold;
            if (error.empty() && !direct)
                error = replace_content(outfd, file, held, old_size, changed);
            const int crc = io_.close(outfd);
            if (error.empty() && crc < 0)
                error = "cannot write " + file + ": " + std::strerror(-crc);
            if (!error.empty())
                what_became = removed(created, file, changed);
            created.disarm();
        }
        if (!error.empty()) {
            if (ctx_.err_is_tty && !to_stdout)
                ctx_.err << "\n";
            if (!what_became.empty())
                error += what_became;
            else if (!direct)
                error += changed ? "; " + file + " holds a part of it" : "; " + file + " was left as it was";
            return fail(kExitFailure, error);
        }
        progress.finish(done);
        return kExitOk;
    }

private:
    // The file flash read created as @file, removed after a failure: what
    // became of it, for the message ("; ..."), or empty when it created none.
    // @filled: a part of the stream was written to it.
    static std::string removed(CreatedFile& created, const std::string& file, bool filled) {
        if (!created.armed())
            return {};
        const int rc = created.remove();
        if (rc == CreatedFile::kRemoved)
            return "; the file mcuctl created as " + file + " was removed";
        if (rc == CreatedFile::kNotTheSame)
            return "; " + file + " is no longer the file mcuctl created, and was not removed";
        return "; " + file + (filled ? ", created by mcuctl, holds a part of it" : ", created by mcuctl, is empty") +
               ": cannot remove it: " + std::strerror(rc);
    }

    // FILE opened for writing: what is there (a symlink followed, as by
    // `cat > FILE`) without O_CREAT, so that it is opened once and not
    // truncated; when nothing is there, a new file, which @created removes if
    // the read fails or a signal ends mcuctl.  Into @fd; kExitOk or the exit
    // code of the failure.
    int open_output(const std::string& file, int& fd, CreatedFile& created) {
        fd = io_.open(file, O_WRONLY | O_NOCTTY);
        if (fd == -ENOENT)
            fd = create_output(file, created);
        if (fd < 0)
            return fail(kExitFailure, "cannot write " + file + ": " + std::strerror(-fd));
        return kExitOk;
    }

    // Creates the file @file names with O_EXCL, in its directory opened
    // first, which @created keeps; for a symlink to nothing, its target, as
    // `cat > FILE` does, a symlink's relative target taken from the
    // directory the symlink is in.  A file descriptor, or -errno.
    int create_output(const std::string& file, CreatedFile& created) {
        constexpr int kMaxLinks = 40;  // as the kernel follows them
        std::string path = file;
        int dir = AT_FDCWD;
        const auto close_dir = [&] {
            if (dir != AT_FDCWD)
                io_.close(dir);
        };
        for (int links = 0; links <= kMaxLinks; ++links) {
            const auto slash = path.rfind('/');
            const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
            if (base.empty() || base == "." || base == "..") {
                close_dir();
                return -EISDIR;
            }
            const int d = io_.openat(dir, slash == std::string::npos ? "." : path.substr(0, slash + 1),
                                     O_RDONLY | O_DIRECTORY);
            close_dir();
            if (d < 0)
                return d;
            dir = d;
            {
                SignalsHeld hold;  // no signal between creating it and arming @created
                const int fd = io_.openat(dir, base, O_WRONLY | O_NOCTTY | O_CREAT | O_EXCL, 0666);
                if (fd >= 0) {
                    created.arm(dir, base, fd);
                    return fd;
                }
                if (fd != -EEXIST) {
                    close_dir();
                    return fd;
                }
            }
            if (io_.readlinkat(dir, base, path) < 0) {
                // Not a symlink: a file made since the first open.
                const int fd = io_.openat(dir, base, O_WRONLY | O_NOCTTY);
                close_dir();
                return fd;
            }
        }
        close_dir();
        return -ELOOP;
    }

    // All of @len bytes to @fd at @offset: empty, or the failure.
    std::string write_all_at(int fd, const std::string& file, const char* data, std::size_t len, off_t offset) {
        for (std::size_t off = 0; off < len;) {
            const ssize_t w = io_.pwrite(fd, data + off, len - off, offset + static_cast<off_t>(off));
            if (w <= 0)
                return "cannot write " + file + ": " + std::strerror(w < 0 ? static_cast<int>(-w) : EIO);
            off += static_cast<std::size_t>(w);
        }
        return {};
    }

    // All of @len bytes to @fd as it comes: empty, or the failure.
    std::string write_all(int fd, const std::string& file, const char* data, std::size_t len) {
        for (std::size_t off = 0; off < len;) {
            const ssize_t w = io_.write(fd, data + off, len - off);
            if (w <= 0)
                return "cannot write " + file + ": " + std::strerror(w < 0 ? static_cast<int>(-w) : EIO);
            off += static_cast<std::size_t>(w);
        }
        return {};
    }

    // The regular file open on @fd, @old_size bytes long, comes to hold
    // @data, so that a full disk or `ulimit -f` fails before a byte of it
    // changes: its blocks are reserved first; then, since a file system that
    // cannot reserve (ext2) may still run out, the bytes past its old end are
    // written first, and a failure there cuts it back to its old length;
    // then the old bytes are overwritten and it is cut to length. @changed: a
    // byte of it was changed. Empty, or the failure.
    std::string replace_content(int fd, const std::string& file, const std::string& data, off_t old_size,
                                bool& changed) {
        FileSizeSignalIgnored efbig;
        const int rc = io_.reserve(fd, static_cast<off_t>(data.size()));
        if (rc < 0 && rc != -EOPNOTSUPP)
            return "cannot write " + file + ": " + std::strerror(-rc);
        const std::size_t old = static_cast<std::size_t>(old_size);
        if (data.size() > old) {
            std::string error = write_all_at(fd, file, data.data() + old, data.size() - old, old_size);
            if (!error.empty()) {
                changed = io_.truncate(fd, old_size) < 0;
                return error;
            }
        }
        changed = true;
        std::string error = write_all_at(fd, file, data.data(), std::min(old, data.size()), 0);
        if (error.empty())
            if (const int trc = io_.truncate(fd, static_cast<off_t>(data.size())); trc < 0)
                error = "cannot write " + file + ": " + std::strerror(-trc);
        return error;
    }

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

// Whether option @a, as a word of its own, takes the next word as its value.
bool takes_value(std::string_view a) {
    return a == "-d" || a == "--device" || a == "--sysfs" || a == "-n" || a == "--max-bytes";
}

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
        if (takes_value(a)) {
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

// Whether the words as typed are `show` with `--json` after it, whatever
// else is wrong with them.
bool asks_for_json(int argc, const char* const* argv) {
    bool show = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (show && a == "--json")
            return true;
        if (show || a.empty())
            continue;
        if (takes_value(a))
            ++i;
        else if (a[0] != '-' && !(show = a == "show"))
            return false;
    }
    return false;
}

// -n's byte count, a decimal number of 1 or more that fits in 64 bits:
// kExitOk with it in @n, or kExitUsage with the message in @usage.
int parse_count(const std::string& text, std::uint64_t& n, std::string& usage) {
    n = 0;
    bool too_large = false;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            n = 0;
            too_large = false;
            break;
        }
        const unsigned d = static_cast<unsigned>(c - '0');
        too_large |= n > (~std::uint64_t{0} - d) / 10;
        n = n * 10 + d;
    }
    if (too_large)
        usage = "-n " + text + " is too large: at most " + std::to_string(~std::uint64_t{0}) + " bytes";
    else if (n == 0)
        usage = "-n wants a number of bytes of 1 or more (got '" + text + "')";
    return usage.empty() ? kExitOk : kExitUsage;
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
// with the message in @usage, or nothing: a command line for the full parser.
std::optional<int> parse_common(int argc, const char* const* argv, Command& cmd, std::string& usage) {
    // "++" ends a subcommand's arguments for the full parser.
    const auto plain = [](const char* a) {
        return *a != '\0' && *a != '-' && std::strcmp(a, "++") != 0 &&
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
        usage = "a subcommand is required; " + subcommands_are();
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

// CLI11's failure as mcuctl words it: which subcommand, what it says, where
// the help is.
std::string parse_failure(const CLI::App& app, const CLI::ParseError& e) {
    // The innermost subcommand that was given, "flash read" say.
    std::string where;
    const CLI::App* at = &app;
    while (!at->get_subcommands().empty()) {
        at = at->get_subcommands().front();
        where += (where.empty() ? "" : " ") + at->get_name();
    }
    std::string what = e.what();
    // A word CLI11 did not place: with no subcommand, it says only that one
    // is required.
    if (const auto left = at->remaining(); !left.empty() && at == &app && !left.front().empty() &&
                                           left.front()[0] == '-')
        what = "unknown option '" + left.front() + "'";
    // "A subcommand ..." as the sentence goes on; "NAME is required" stays.
    if (what.size() > 1 && std::isupper(static_cast<unsigned char>(what[0])) &&
        !std::isupper(static_cast<unsigned char>(what[1])))
        what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    // A missing argument or subcommand is the innermost subcommand's; the
    // other failures may be about an option given before it.
    if (e.get_name() != "RequiredError")
        where.clear();
    const std::string help = where.empty() ? "mcuctl --help" : "mcuctl " + where + " --help";
    return (where.empty() ? "" : where + ": ") + what + " (see " + help + ")";
}

// Every command line through CLI11: help, version, flash, list and the
// errors.  kExitOk with cmd.kind set to run a command; kExitUsage with the
// message in @usage; otherwise the exit code, help or version printed.
int parse_full(int argc, const char* const* argv, const Context& ctx, Command& cmd, std::string& usage) {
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
    flash_write->add_option("FILE", cmd.file, "firmware image (-: standard input)")->required();
    auto* flash_read = flash->add_subcommand("read", "read the flash stream until its end");
    flash_read->add_option("FILE", cmd.file, "output file (default, or -: standard output)");
    auto* max_opt = flash_read->add_option("-n,--max-bytes", cmd.max_text,
                           "stop after this many bytes, 1 or more (default: at end of file)");

    if (const auto unknown = unknown_subcommand(argc, argv)) {
        usage = *unknown;
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {  // --help, --version
            app.exit(e, ctx.out, ctx.err);
            return kExitOk;
        }
        usage = parse_failure(app, e);
        return kExitUsage;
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

RegisterText parse_register_text(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x')
        return kernel_kstrtou16(text.substr(2), 16);
    return kernel_kstrtou16(text, 10);
}

int run(int argc, const char* const* argv, const Context& ctx) {
    Command cmd;
    std::string usage;
    std::optional<int> parsed = parse_common(argc, argv, cmd, usage);
    if (!parsed) {
        cmd = Command{};
        parsed = parse_full(argc, argv, ctx, cmd, usage);
    }
    if (!usage.empty()) {
        // A script that asked for JSON gets JSON, also for a command line
        // that is wrong.
        if (asks_for_json(argc, argv))
            ctx.out << nlohmann::ordered_json{{"device", nullptr}, {"error", usage}}.dump(2, ' ', false,
                                                                                             kReplaceInvalidUtf8)
                    << "\n";
        report(ctx.err, usage);
    }
    if (*parsed != kExitOk || cmd.kind == Command::kNone)
        return *parsed;

    std::uint64_t max_bytes = 0;
    if (cmd.has_max && parse_count(cmd.max_text, max_bytes, usage) != kExitOk) {
        report(ctx.err, usage);
        return kExitUsage;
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
        report(ctx.err, tool.failure());
    return rc;
}

}  // namespace mcuctl
