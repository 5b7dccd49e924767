// SPDX-License-Identifier: GPL-2.0-only
// What the mcuctl tests share: running one command line in-process, and
// files in and out of the test's temporary directory.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "mcuctl.hpp"

namespace mcuctl_test {

struct Result {
    int rc;
    std::string out, err;
};

// mcuctl ARGS... with @io for every file access; @tty: stderr is a terminal.
inline Result run_mcuctl(mcuctl::Io& io, std::vector<std::string> args, bool tty = false) {
    args.insert(args.begin(), "mcuctl");
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out, err;
    const mcuctl::Context ctx{io, out, err, tty, 4096};
    const int rc = mcuctl::run(static_cast<int>(argv.size()), argv.data(), ctx);
    return {rc, out.str(), err.str()};
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

inline void spit(const std::filesystem::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

}  // namespace mcuctl_test
