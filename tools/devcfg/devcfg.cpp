// devcfg: reads and writes device-configuration slots through libcfgdevparam, backs up,
// restores and erases the whole area with the library's own transfer, and decodes and builds
// area images offline with its block codec.
//
// The tool is stricter than the library on purpose: the library keeps the first 14 bytes of a
// name and drops values past the seventh, so the tool refuses such input instead of letting
// anything be lost without a word.
#include "commands.h"
#include "device.h"
#include "version.h"

#include <android/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace devcfg_tool;

namespace {

const char kUsage[] =
    "usage: devcfg [-v|-vv] read [--json] SLOT\n"
    "       devcfg [-v|-vv] write SLOT NAME VALUE...\n"
    "       devcfg [-v|-vv] erase SLOT\n"
    "       devcfg [-v|-vv] dump FILE\n"
    "       devcfg [-v|-vv] restore [--force] FILE\n"
    "       devcfg decode [--json] FILE\n"
    "       devcfg encode [-o FILE] DESC\n"
    "       devcfg --version | --help\n"
    "  SLOT is 0..31, NAME at most 14 bytes, 1 to 7 VALUEs, each a signed 32-bit integer.\n"
    "  FILE is a 2048-byte area image, DESC a description (JSON as decode --json prints it, or\n"
    "  lines SLOT NAME VALUE...); - is standard input or output. The library's errors go to\n"
    "  stderr; -v adds its info lines, -vv its debug lines (-q: errors only, the default).\n"
    "  Options may stand anywhere; after -- every argument is an operand.\n"
    "  Exit status: 0 done, 1 the operation failed, 2 bad input.\n";

struct Command {
    const char *name;
    int (*run)(const Options &);
    const char *operands;
    size_t min_operands;
    size_t max_operands;  // 0: no limit
};

const Command kCommands[] = {
    {"read", cmd_read, "SLOT", 1, 1},
    {"write", cmd_write, "SLOT NAME VALUE...", 2, 0},
    {"erase", cmd_erase, "SLOT", 1, 1},
    {"dump", cmd_dump, "FILE", 1, 1},
    {"restore", cmd_restore, "FILE", 1, 1},
    {"decode", cmd_decode, "FILE", 1, 1},
    {"encode", cmd_encode, "DESC", 1, 1},
};

// The options that only some commands take.
struct OnlyFor {
    bool Options::*given;
    const char *option;
    const char *commands[3];
};

const OnlyFor kOnlyFor[] = {
    {&Options::json, "--json", {"read", "decode", nullptr}},
    {&Options::force, "--force", {"restore", nullptr, nullptr}},
    {&Options::has_output, "-o", {"encode", nullptr, nullptr}},
};

// Fills `o`; returns what is wrong with the command line, or an empty text.
std::string parse_options(int argc, char **argv, Options *o)
{
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Negative values such as -5 are operands, not options.
        const bool option_like = !options_end && a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9');
        if (!option_like) {
            o->args.push_back(a);
        } else if (a == "--") {
            options_end = true;
        } else if (a == "-v" || a == "-vv") {
            o->verbosity += static_cast<int>(a.size()) - 1;
        } else if (a == "-q") {
            o->quiet = true;
        } else if (a == "--json") {
            o->json = true;
        } else if (a == "--force") {
            o->force = true;
        } else if (a == "-o") {
            if (i + 1 == argc) {
                return "-o needs a FILE";
            }
            o->has_output = true;
            o->output = argv[++i];
        } else if (a == "-h" || a == "--help") {
            o->help = true;
        } else if (a == "--version") {
            o->version = true;
        } else {
            return "unknown option " + a;
        }
    }
    if (o->verbosity > 0 && o->quiet) {
        return "-v and -q exclude each other";
    }
    return "";
}

// What is wrong with the operands and options of `c`, or an empty text.
std::string usage_problem(const Command &c, const Options &o)
{
    const size_t operands = o.args.size() - 1;
    if (operands < c.min_operands || (c.max_operands != 0 && operands > c.max_operands)) {
        return std::string(c.name) + " takes " + c.operands;
    }
    for (const OnlyFor &only : kOnlyFor) {
        if (!(o.*only.given)) {
            continue;
        }
        bool allowed = false;
        std::string list;
        for (const char *name : only.commands) {
            if (name != nullptr) {
                allowed = allowed || std::strcmp(name, c.name) == 0;
                list += std::string(list.empty() ? "" : " and ") + name;
            }
        }
        if (!allowed) {
            return std::string(only.option) + " applies to " + list + " only";
        }
    }
    return "";
}

// Every command's output must have reached standard output.
int finish(int status)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "devcfg: cannot write to standard output: %s\n", std::strerror(errno));
        return status == 0 ? kExitFailed : status;
    }
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    const std::string problem = parse_options(argc, argv, &o);
    if (!problem.empty()) {
        return bad_input(problem);
    }
    if (o.help) {
        std::fputs(kUsage, stdout);
        return finish(0);
    }
    if (o.version) {
        std::printf("devcfg %s\n", DEVCFG_TOOL_VERSION);
        return finish(0);
    }
    if (o.args.empty()) {
        std::fputs(kUsage, stderr);
        return kExitBadInput;
    }
    route_library_log(o.verbosity >= 2 ? ANDROID_LOG_DEBUG : o.verbosity == 1 ? ANDROID_LOG_INFO : ANDROID_LOG_ERROR);
    for (const Command &c : kCommands) {
        if (o.args[0] == c.name) {
            const std::string wrong = usage_problem(c, o);
            return finish(wrong.empty() ? c.run(o) : bad_input(wrong));
        }
    }
    return bad_input("unknown command '" + o.args[0] + "'");
}

namespace devcfg_tool {

int failed(const std::string &message)
{
    std::fprintf(stderr, "devcfg: %s\n", message.c_str());
    return kExitFailed;
}

int bad_input(const std::string &message)
{
    std::fprintf(stderr, "devcfg: %s\n", message.c_str());
    return kExitBadInput;
}

}  // namespace devcfg_tool
