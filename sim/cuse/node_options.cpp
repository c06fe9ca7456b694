/*
 * Reads the command line into Options and builds the usage text, both from one table of options,
 * so the two agree on names and values. Mode, owner, group and faults are checked as they are met;
 * the name and the area wait until the last option is read, so their defaults pass the same
 * checks. A bad option ends the program with status 2, so parse_options returns only when its
 * checks have passed.
 */
#include "node_options.h"

#include "area_store.h"
#include "stderr_lines.h"
#include "version.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace devcfg_node {
namespace {

using devcfg_base::Error;
using devcfg_base::Result;

// The options: each row gives the getopt entry, the usage's synopsis and its help line (the
// man page, devcfg-node.8, is held to the usage by tests/sim/node_doc_test.sh).
enum OptionId { opt_area = 1, opt_name, opt_mode, opt_owner, opt_group, opt_faults, opt_help, opt_version };
// The OptionId values, 1 to 8, stay clear of the letters of short options and of ':' and '?',
// which getopt returns for errors, so one switch can tell them all apart.
struct OptionRow {
    int id;            // the getopt value: an OptionId, or the letter of a short option
    const char *name;  // "--area", "-f"
    // For a long option, a word here also makes getopt require a value. For a short one it would
    // only show in the usage: parse_options adds the bare letter, without the ':' that getopt
    // needs.
    const char *value; // the word for its value, or null
    const char *help;  // its help line, or null where the description says it
};
// The usage lists the rows in this order. A new row also needs a case in parse_options, or its
// option is reported as unknown.
constexpr OptionRow kOptions[] = {
    {opt_area, "--area", "FILE", nullptr},
    {opt_name, "--name", "NAME", nullptr},
    {opt_mode, "--mode", "MODE", "the node's mode, octal (default 0600)"},
    {opt_owner, "--owner", "USER", "the node's owner, a name or number (default root)"},
    {opt_group, "--group", "GROUP", "the node's group, a name or number (default root)"},
    {opt_faults, "--faults", "SPEC", "requests to fail, counted by open from 1: N:KIND[,N:KIND...], KIND one of"},
    {'f', "-f", nullptr, "stay in the foreground"},
    {'v', "-v", nullptr, "a line on stderr for each open and each request"},
    {opt_help, "--help", nullptr, nullptr},
    {opt_version, "--version", nullptr, nullptr},
};

// As this never returns, a case that ends in it needs no break, and or_bad_option can go on to
// read its value.
[[noreturn]] void bad_option(const std::string &line)
{
    say(line + " (see devcfg-node --help)");
    std::exit(2);
}

bool all_digits(const std::string &text)
{
    // Nine digits reach 999999999 at most, which fits in 32 bits, so the conversion in parse_id
    // cannot overflow. Longer digits are looked up as a name.
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

// A name for /dev: letters, digits, '_', '-' and '.', not starting with '.'.
bool good_name(const std::string &name)
{
    // With no '/' allowed and no leading '.', the name stays an entry directly in /dev and cannot
    // be "." or "..".
    return !name.empty() && name.size() <= 64 && name[0] != '.' &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.") ==
               std::string::npos;
}

Result<mode_t> parse_mode(const std::string &text)
{
    // Four digits at most keep strtoul from overflowing. The last test refuses values such as
    // 1777, which have only octal digits but set bits above the permissions.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("01234567") != std::string::npos ||
        std::strtoul(text.c_str(), nullptr, 8) > 0777) {
        return Error{"--mode \"" + text + "\" refused: MODE is an octal mode from 0 to 0777, like 0660", EINVAL};
    }
    return static_cast<mode_t>(std::strtoul(text.c_str(), nullptr, 8));
}

// A user or group for the node: a number, or a name that LOOKUP finds; ID is the field of
// the entry found.
template <typename Entry, typename Id>
Result<Id> parse_id(const char *option, const char *what, const std::string &text, Entry *(*lookup)(const char *),
                    Id Entry::*id)
{
    // Digits are tried first and not looked up, so a number needs no entry in the user or group
    // database.
    if (all_digits(text)) {
        return static_cast<Id>(std::strtoul(text.c_str(), nullptr, 10));
    }
    const Entry *entry = text.empty() ? nullptr : lookup(text.c_str());
    if (entry == nullptr) {
        return Error{std::string(option) + " \"" + text + "\" refused: no such " + what, EINVAL};
    }
    // The member pointer lets one function read pw_uid from a passwd entry and gr_gid from a group
    // entry.
    return entry->*id;
}

// The value of a parsed option, or the end of the program with its line.
template <typename T>
T or_bad_option(Result<T> parsed)
{
    if (!parsed.ok()) {
        bad_option(parsed.error().message);
    }
    return *parsed;
}

// The area path made absolute, its last name kept as given.
std::string absolute_area(const std::string &path)
{
    // The daemon changes to / after the fork, where a relative path would name another file.
    if (path[0] == '/') {
        return path;
    }
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) {
        say(std::string("cannot find the current folder for the area file: ") + std::strerror(errno));
        std::exit(1);
    }
    // In /tmp, a.bin becomes /tmp/a.bin; in the root folder, cwd already ends in its slash and the
    // result is /a.bin.
    return std::string(cwd) + (cwd[1] == '\0' ? "" : "/") + path;
}

}  // namespace

std::string usage()
{
    const std::string start = "usage: devcfg-node";
    std::string out = start;
    size_t line_start = 0;
    for (const OptionRow &row : kOptions) {
        if (row.id == opt_help || row.id == opt_version) {
            continue;
        }
        const std::string item = std::string(" [") + row.name + (row.value != nullptr ? std::string(" ") + row.value : "") + "]";
        // The first line starts at 18 characters and reaches 91 with --group; --faults would make
        // it 107, so it goes to a new line, indented by 18 to stand under the first option.
        if (out.size() - line_start + item.size() > 96) {
            out += "\n" + std::string(start.size(), ' ');
            line_start = out.size() - start.size();
        }
        out += item;
    }
    out += "\n       devcfg-node --help | --version\n"
           "Serves /dev/NAME (default qv_rpmb_ctl) as the RPMB control node, from the area file FILE\n"
           "(default devcfg-area.bin in the current folder), through CUSE.\n";
    for (const OptionRow &row : kOptions) {
        if (row.help == nullptr) {
            continue;
        }
        const std::string words = std::string(row.name) + (row.value != nullptr ? std::string(" ") + row.value : "");
        char line[160];
        // Two spaces, a field of 14 and one more space put the help text at column 17, which the
        // fault names' line below repeats. A line over 159 characters would be cut and lose its
        // newline.
        std::snprintf(line, sizeof(line), "  %-14s %s\n", words.c_str(), row.help);
        out += line;
        if (row.id == opt_faults) {
            out += std::string(17, ' ') + sim_driver::fault_names() + "\n";
        }
    }
    return out + "Prints the serving process's id on stdout once the node can be opened.\n";
}

void parse_options(int argc, char **argv, Options &options)
{
    // getopt's tables, from kOptions.
    struct option longs[sizeof(kOptions) / sizeof(kOptions[0]) + 1] = {};
    // The '+' stops parsing at the first operand instead of moving operands to the end; the ':'
    // makes a missing value come back as ':' and not as '?'. With the letters added, this becomes
    // "+:fv".
    std::string shorts = "+:";
    size_t count = 0;
    for (const OptionRow &row : kOptions) {
        // The second character tells "--area" from "-f". Long names are stored without their
        // dashes, and the array's spare last entry stays zero, which is how getopt_long finds the
        // end.
        if (row.name[1] == '-') {
            longs[count++] = {row.name + 2, row.value != nullptr ? required_argument : no_argument, nullptr, row.id};
        } else {
            shorts += row.name[1];
        }
    }
    // Keeps getopt from printing its own messages, as bad_option says what is wrong.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, shorts.c_str(), longs, nullptr)) != -1) {
        const std::string value = optarg != nullptr ? optarg : "";
        switch (c) {
        // A repeated option replaces the earlier value, and only the last one meets the checks
        // after the loop.
        case opt_area: options.area = value; break;
        case opt_name: options.name = value; break;
        case opt_mode: options.mode = or_bad_option(parse_mode(value)); break;
        case opt_owner:
            options.owner = or_bad_option(parse_id("--owner", "user", value, getpwnam, &passwd::pw_uid));
            options.owner_name = value;
            break;
        case opt_group:
            options.group = or_bad_option(parse_id("--group", "group", value, getgrnam, &group::gr_gid));
            options.group_name = value;
            break;
        case opt_faults: {
            const Result<> parsed = options.faults.parse(value);
            if (!parsed.ok()) {
                bad_option("--faults \"" + value + "\" refused: " + parsed.error().message + " " +
                           sim_driver::kFaultsExpected);
            }
            break;
        }
        case 'f': options.foreground = true; break;
        case 'v': options.verbose = true; break;
        case opt_help:
            // Anything after --help is refused, even an option: "--help -v" ends with status 2,
            // while "-v --help" prints the usage.
            if (optind != argc) {
                bad_option("--help takes no operands");
            }
            std::fputs(usage().c_str(), stdout);
            std::exit(0);
        case opt_version:
            if (optind != argc) {
                bad_option("--version takes no operands");
            }
            std::printf("devcfg-node %s\n", DEVCFG_VERSION);
            std::exit(0);
        // A value can be missing only at the end of the command line, so the last argument read is
        // the option itself.
        case ':': bad_option(std::string("option ") + argv[optind - 1] + " needs a value");
        default:
            // A short option is named by optopt (it may stand inside a group such as -fx).
            bad_option("unknown option " + (optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                        : std::string(argv[optind - 1])));
        }
    }
    if (optind != argc) {
        bad_option(std::string("unexpected operand \"") + argv[optind] + "\"");
    }
    if (!good_name(options.name)) {
        bad_option("--name \"" + options.name +
                   "\" refused: NAME is up to 64 letters, digits, '_', '-' or '.', not starting with '.'");
    }
    // Must come before absolute_area, which would turn an empty path into the current folder's.
    if (options.area.empty()) {
        bad_option("--area refused: the file name is empty");
    }
    options.area = absolute_area(options.area);
    // Checked in its absolute form, the one the session will use.
    const Result<> usable = sim_driver::area_store::check_path(options.area);
    if (!usable.ok()) {
        bad_option("--area refused: " + usable.error().message);
    }
}

}  // namespace devcfg_node
