// SPDX-License-Identifier: GPL-2.0-only
// The table of kernel log lines in doc/kernel-log.md against the lines the
// driver can print: every format string in the driver's sources has exactly
// one row, and every row is a line one of them prints. A row shows a line as
// the user reads it, with N for a number and TEXT for echoed text; a number
// written out in a row (a chunk of 128, register 5) must be the one the
// driver prints, seen in its log. KERNEL_LOG_MD names another table to read
// (the check's own tests feed it wrong ones).

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = SOURCE_DIR;

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The string literals starting with "Module" in the driver's sources (its
// folders as the Kbuild file lists them: DRIVER_DIRS, from CMake), less
// their newline: the formats of every line it prints.
std::set<std::string> driver_formats() {
    std::set<std::string> formats;
    const std::regex literal("\"(Module[^\"]*)\"");
    for (const char* dir : {DRIVER_DIRS}) {
        for (const auto& e : fs::directory_iterator(kRoot / dir)) {
            const std::string ext = e.path().extension();
            if (ext != ".c" && ext != ".cpp" && ext != ".h" && ext != ".hpp")
                continue;
            const std::string text = slurp(e.path());
            for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) {
                std::string f = (*it)[1];
                if (f.size() >= 2 && f.compare(f.size() - 2, 2, "\\n") == 0)
                    f.resize(f.size() - 2);
                formats.insert(f);
            }
        }
    }
    return formats;
}

// The first column of the log-line table in doc/kernel-log.md.
std::vector<std::string> readme_rows() {
    std::vector<std::string> rows;
    const char* other = std::getenv("KERNEL_LOG_MD");
    std::ifstream f(other ? fs::path(other) : kRoot / "doc" / "kernel-log.md");
    std::string line;
    bool in_section = false;
    const std::regex row("^\\| `(Module[^`]*)` \\|");
    std::smatch m;
    while (std::getline(f, line)) {
        if (line.rfind("#", 0) == 0)
            in_section = line.find("What the kernel log says") != std::string::npos;
        else if (in_section && std::regex_search(line, m, row))
            rows.push_back(m[1]);
    }
    return rows;
}

std::string escaped(char c) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
        return std::string("\\") + c;
    return std::string(1, c);
}

// A format as a pattern of the rows of its lines: "Module %s:" names the
// chip, %d and %u are numbers (N in the table, or the number itself unless
// placeholders_only), another %s is text (TEXT, or the text itself).
std::regex line_pattern(const std::string& format, bool placeholders_only = false) {
    std::string re = "^";
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '%' && i + 1 < format.size()) {
            const char conv = format[++i];
            if (conv == 's' && i == 8)
                re += "STM32F030F4";
            else if (conv == 's')
                re += placeholders_only ? "TEXT" : "(TEXT|.+)";
            else
                re += placeholders_only ? "N" : "(N|-?[0-9]+)";
        } else {
            re += escaped(c);
        }
    }
    return std::regex(re + "$");
}

// A row as a pattern of the lines it stands for: N any number, TEXT any text.
std::regex row_pattern(const std::string& row) {
    std::string re = "^";
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (row.compare(i, 4, "TEXT") == 0) {
            re += ".+";
            i += 3;
        } else if (row[i] == 'N' && (i + 1 == row.size() || !std::isalpha(row[i + 1])) &&
                   (i == 0 || !std::isalpha(row[i - 1]))) {
            re += "-?[0-9]+";
        } else {
            re += escaped(row[i]);
        }
    }
    return std::regex(re + "$");
}

TEST(LogLines, LogReferenceListsEveryLineTheDriverPrints) {
    const auto formats = driver_formats();
    const auto rows = readme_rows();
    ASSERT_FALSE(formats.empty()) << "no format strings found under " << kRoot;
    ASSERT_FALSE(rows.empty()) << "no table under \"What the kernel log says\" in doc/kernel-log.md";
    for (const auto& f : formats) {
        const std::regex re = line_pattern(f);
        int matches = 0;
        for (const auto& r : rows)
            matches += std::regex_match(r, re);
        EXPECT_EQ(matches, 1) << "format \"" << f << "\" has " << matches << " rows in doc/kernel-log.md";
    }
    for (const auto& r : rows) {
        int matches = 0;
        for (const auto& f : formats)
            matches += std::regex_match(r, line_pattern(f));
        EXPECT_EQ(matches, 1) << "doc/kernel-log.md row `" << r << "` matches " << matches
                              << " of the driver's format strings";
    }
}

// The lines of flash, whose rows write numbers out: a write, a read, a read
// into too small a buffer, a chunk longer than 128.
class LogLinesPrinted : public test::Driver {};

TEST_F(LogLinesPrinted, NumbersWrittenInRowsAreTheOnesTheDriverPrints) {
    ASSERT_EQ(hk::echo(test::file("flash"), std::string(300, 'x')).ret, 300);
    hk::cat(test::file("flash"), 4096);
    hk::cat(test::file("flash"), 64);
    mcu_emu_clear_script(0);
    mcu_emu_script_chunk(0, 200, 0);
    hk::cat(test::file("flash"), 4096);
    const auto printed = test::driver_log();

    const auto formats = driver_formats();
    for (const auto& r : readme_rows()) {
        bool literal = false;
        for (const auto& f : formats)
            literal |= std::regex_match(r, line_pattern(f)) &&
                       !std::regex_match(r, line_pattern(f, true));
        if (!literal)
            continue;
        const std::regex re = row_pattern(r);
        bool seen = false;
        for (const auto& l : printed)
            seen |= std::regex_match(l, re);
        EXPECT_TRUE(seen) << "doc/kernel-log.md row `" << r
                          << "` writes a number out that no line of the driver has";
    }
}

}  // namespace
