// SPDX-License-Identifier: GPL-2.0-only
// The table of kernel log lines in doc/kernel-log.md against the lines the
// driver can print: every format string in the driver's sources has exactly
// one row, and every row is a line one of them prints. A row shows a line as
// the user reads it, with N for a number and TEXT for echoed text.

#include <gtest/gtest.h>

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
    std::ifstream f(kRoot / "doc" / "kernel-log.md");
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

// A format as a pattern of the lines it prints: "Module %s:" names the chip,
// %d and %u are numbers (N in the table), another %s is text (TEXT).
std::regex line_pattern(const std::string& format) {
    std::string re = "^";
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '%' && i + 1 < format.size()) {
            const char conv = format[++i];
            if (conv == 's')
                re += i == 8 ? "STM32F030F4" : "(TEXT|.+)";
            else
                re += "(N|-?[0-9]+)";
        } else if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            re += '\\';
            re += c;
        } else {
            re += c;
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

}  // namespace
