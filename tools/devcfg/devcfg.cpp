// devcfg: reads and writes device-configuration slots through libcfgdevparam, backs up,
// restores, erases and provisions the whole area with the library's own transfer, and decodes
// and builds area images offline with its block codec.
//
// The tool is stricter than the library on purpose: the library keeps the first 14 bytes of a
// name and drops values past the seventh, so the tool refuses such input instead of letting
// anything be lost without a word.
//
// Every command is one row of kCommands: its name, operands, options, what it does and its
// handler. The usage, `devcfg help [CMD]`, `CMD --help` and the checks of a command line are
// all made from that table (and the bash completion and the man page are tested against it).
#include "area_lock.h"
#include "commands.h"
#include "description.h"
#include "device.h"
#include "files.h"
#include "messages.h"
#include "operands.h"
#include "start_run.h"
#include "version.h"

#include <android/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

using namespace devcfg_tool;
using devcfg_base::Error;
using devcfg_base::Result;

namespace {

enum class Opt { none, verbose, quiet, wait, help, version, json, long_form, no_empty, force, output, dry_run };

struct OptionInfo {
    Opt id;
    const char *spellings[2];  // the second is nullptr when there is one
    const char *argument;      // the value it takes, or nullptr
    const char *help;
};

// Every option. -vv is -v given twice (-vvv three times, as --verbose given three times).
const OptionInfo kOptions[] = {
    {Opt::verbose, {"-v", "--verbose"}, nullptr, "the library's info lines on stderr too; -vv its debug lines too"},
    {Opt::quiet, {"-q", "--quiet"}, nullptr, "the library's error lines only (the default)"},
    {Opt::wait, {"--wait", nullptr}, "SECONDS", "wait at most SECONDS (0 to 3600, default 5) for the area's lock"},
    {Opt::json, {"--json", nullptr}, nullptr, nullptr},  // each command says what it prints
    {Opt::long_form, {"-l", "--long"}, nullptr, nullptr},
    {Opt::no_empty, {"--no-empty", nullptr}, nullptr, nullptr},
    {Opt::force, {"--force", nullptr}, nullptr, nullptr},
    {Opt::output, {"-o", "--output"}, "FILE", nullptr},
    {Opt::dry_run, {"--dry-run", nullptr}, nullptr, nullptr},
    {Opt::help, {"-h", "--help"}, nullptr, "this help"},
    {Opt::version, {"--version", nullptr}, nullptr, "the version"},
};

const OptionInfo &option_info(Opt id)
{
    for (const OptionInfo &info : kOptions) {
        if (info.id == id) {
            return info;
        }
    }
    return kOptions[0];  // not reached: every Opt has a row
}

// "--json", or "-o FILE".
std::string option_text(const OptionInfo &info)
{
    return std::string(info.spellings[0]) + (info.argument != nullptr ? std::string(" ") + info.argument : "");
}

struct CommandOption {
    Opt id;
    const char *help;
};

constexpr size_t kNoLimit = static_cast<size_t>(-1);
constexpr size_t kMaxCommandOptions = 3;

int cmd_help(const Options &o);

struct Command {
    const char *name;
    const char *operands;  // as the usage shows them; VALUE... repeats its word
    size_t min_operands;
    size_t max_operands;    // kNoLimit: any number
    bool device;            // talks to the device, so -v and -q apply
    bool prints_result;     // what it prints is what it is run for: a closed stdout is refused
    CommandOption options[kMaxCommandOptions];  // its own options (Opt::none: none)
    const char *summary;    // what it does, for help
    int (*run)(const Options &);
    const char *name_form = nullptr;  // its operands when the first is name:NAME, if they differ
};

const Command kCommands[] = {
    {"read", "SLOT", 1, 1, true, true,
     {{Opt::json, "print a JSON object as decode --json prints a slot, and the reason when it fails"},
      {Opt::long_form, "print NAME=VALUE...: the name before the values"}},
     "Prints the values that a slot read returns (the name too with -l); when the read fails, says why.", cmd_read},
    {"write", "SLOT NAME VALUE...", 2, kNoLimit, true, false, {},
     "Stores 1 to 7 values under a NAME of at most 14 bytes, then fetches the slot to verify it;\n"
     "name:NAME sets the values of the one slot that holds NAME.",
     cmd_write, "name:NAME VALUE..."},
    {"erase", "SLOT", 1, 1, true, false, {}, "Clears a slot to 64 zero bytes, keeps the other 31, and verifies the area.", cmd_erase},
    {"list", "", 0, 0, true, true,
     {{Opt::json, "print the JSON document that decode --json prints"}, {Opt::no_empty, "leave the empty slots out"},
      {Opt::long_form, "print NAME=VALUE... for each slot that is not empty, as read -l prints it"}},
     "Prints every slot of the device from one fetch, as decode prints an area image.", cmd_list},
    {"dump", "FILE", 1, 1, true, false, {}, "Writes the device's 2048 bytes to FILE (- for standard output).", cmd_dump},
    {"restore", "FILE", 1, 1, true, false, {{Opt::force, "send slots that a slot read would refuse, as they are"}},
     "Sends an area image back to the device, prints each slot that changes, and verifies it.", cmd_restore},
    {"apply", "DESC", 1, 1, true, false, {{Opt::dry_run, "print the slots that would change; send nothing"}},
     "Sets the slots a description names, keeps the others as the device holds them: one fetch,\n"
     "one send, and a fetch to verify.",
     cmd_apply},
    // (export checks its own output, - or FILE, as dump does.)
    {"export", "CONF", 1, 1, true, false,
     {{Opt::json, "print one JSON object: each KEY and its slot's object as read --json prints it"},
      {Opt::output, "write FILE, replaced in one step as dump replaces it, not standard output"}},
     "Prints KEY=VALUES for each slot that CONF lists and a slot read accepts, all from one fetch, the\n"
     "values as read prints them; says on stderr which listed slots it could not export, and why\n"
     "(exit status 3).",
     cmd_export},
    {"decode", "FILE", 1, 1, false, true,
     {{Opt::json, "print a JSON object per slot: slot, state, result, name, count, values"},
      {Opt::no_empty, "leave the empty slots out"}},
     "Prints each slot of an area image: state, name, count byte and values.", cmd_decode},
    {"encode", "DESC", 1, 1, false, false, {{Opt::output, "write the image to FILE, not to standard output"}},
     "Builds an area image from a description with the library's codec.", cmd_encode},
    {"help", "[CMD]", 0, 1, false, true, {}, "Prints the usage, or what CMD does and takes.", cmd_help},
};

const char kNotes[] =
    "  SLOT is 0..31 (for read, write, erase and a CONF also name:NAME, the one slot that holds\n"
    "  NAME), NAME at most 14 bytes, 1 to 7 VALUEs, each a signed 32-bit integer.\n"
    "  FILE is a 2048-byte area image, DESC a description (JSON as decode --json prints it, or\n"
    "  lines SLOT NAME VALUE...), CONF the slots to export (lines SLOT KEY, a KEY of 1 to 14\n"
    "  letters, digits, '_', '-' and '.'); - is standard input or output. The library's errors\n"
    "  go to stderr; -v (--verbose) adds its info lines, -vv its debug lines (-q, --quiet:\n"
    "  errors only, the default). Options may stand anywhere; after -- every argument is an\n"
    "  operand.\n"
    "  What a command does and takes: devcfg help CMD, or devcfg CMD --help.\n"
    "  Exit status: 0 done, 1 the operation failed, 2 bad input, 3 an export left slots out.\n";

const Command *find_command(const std::string &name)
{
    for (const Command &c : kCommands) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

// "devcfg [-v|-vv|-q] [--wait SECONDS] read [--json] SLOT", with `operands` (c.operands, or
// c.name_form).
std::string synopsis(const Command &c, const char *operands)
{
    std::string out = "devcfg ";
    if (c.device) {
        out += "[-v|-vv|-q] [" + option_text(option_info(Opt::wait)) + "] ";
    }
    out += c.name;
    for (const CommandOption &option : c.options) {
        if (option.id != Opt::none) {
            out += " [" + option_text(option_info(option.id)) + "]";
        }
    }
    return *operands != '\0' ? out + " " + operands : out;
}

// Its synopsis lines, each beginning with `first` or, after the first, as many spaces.
std::string synopses(const Command &c, const std::string &first)
{
    std::string out = first + synopsis(c, c.operands) + "\n";
    if (c.name_form != nullptr) {
        out += std::string(first.size(), ' ') + synopsis(c, c.name_form) + "\n";
    }
    return out;
}

std::string usage()
{
    std::string out;
    for (const Command &c : kCommands) {
        out += synopses(c, out.empty() ? "usage: " : "       ");
    }
    return out + "       devcfg --version | --help\n" + kNotes;
}

std::string option_row(const OptionInfo &info, const char *help)
{
    std::string names = option_text(info);
    if (info.spellings[1] != nullptr) {
        names += std::string(", ") + info.spellings[1];
    }
    char row[256];
    std::snprintf(row, sizeof(row), "  %-16s %s\n", names.c_str(), help);
    return row;
}

std::string command_help(const Command &c)
{
    std::string out = synopses(c, "usage: ") + c.summary + "\noptions:\n";
    for (const CommandOption &option : c.options) {
        if (option.id != Opt::none) {
            out += option_row(option_info(option.id), option.help);
        }
    }
    for (Opt global : {Opt::verbose, Opt::quiet, Opt::wait}) {
        if (c.device) {
            out += option_row(option_info(global), option_info(global).help);
        }
    }
    return out + option_row(option_info(Opt::help), option_info(Opt::help).help);
}

bool takes(const Command &c, Opt id)
{
    for (const CommandOption &option : c.options) {
        if (option.id == id) {
            return true;
        }
    }
    return false;
}

bool given(const Options &o, Opt id)
{
    switch (id) {
    case Opt::json: return o.json;
    case Opt::long_form: return o.long_form;
    case Opt::no_empty: return o.no_empty;
    case Opt::force: return o.force;
    case Opt::output: return o.has_output;
    case Opt::dry_run: return o.dry_run;
    default: return false;  // the global options apply everywhere
    }
}

// Fills `o`; fails with what is wrong with the command line. An unknown option is left in
// `unknown` for main, which points to the help of the command.
Result<> parse_options(int argc, char **argv, Options *o, std::string *unknown)
{
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Negative values such as -5 are operands, not options.
        const bool option_like = !options_end && a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9');
        if (!option_like) {
            o->args.push_back(a);
            continue;
        }
        if (a == "--") {
            options_end = true;
            continue;
        }
        // -v, -vv, -vvv...: -v given once for each v (as --verbose given as often).
        const bool v_cluster = a.find_first_not_of('v', 1) == std::string::npos;
        // --name=VALUE, as GNU tools take it, for a long option.
        const size_t equals = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
        const std::string name = equals == std::string::npos ? a : a.substr(0, equals);
        Opt id = v_cluster ? Opt::verbose : Opt::none;
        const OptionInfo *found = nullptr;
        for (const OptionInfo &info : kOptions) {
            for (const char *spelling : info.spellings) {
                if (spelling != nullptr && name == spelling) {
                    id = info.id;
                    found = &info;
                }
            }
        }
        if (found != nullptr && equals != std::string::npos && found->argument == nullptr) {
            return Error{name + " takes no value, not '" + shown(a.substr(equals + 1)) + "'"};
        }
        // The value of an option that takes one: after '=', or the next argument.
        std::string value;
        if (found != nullptr && found->argument != nullptr) {
            if (equals != std::string::npos) {
                value = a.substr(equals + 1);
            } else if (i + 1 == argc) {
                return Error{name + " needs " + (id == Opt::output ? "a FILE" : found->argument)};
            } else {
                value = argv[++i];
            }
        }
        switch (id) {
        case Opt::none:
            if (unknown->empty()) {
                *unknown = a;
            }
            break;
        case Opt::verbose: o->verbosity += v_cluster ? static_cast<int>(a.size()) - 1 : 1; break;
        case Opt::quiet: o->quiet = true; break;
        case Opt::help: o->help = true; break;
        case Opt::version: o->version = true; break;
        case Opt::json: o->json = true; break;
        case Opt::long_form: o->long_form = true; break;
        case Opt::no_empty: o->no_empty = true; break;
        case Opt::force: o->force = true; break;
        case Opt::dry_run: o->dry_run = true; break;
        case Opt::wait: {
            int32_t seconds = -1;
            if (!parse_int32(value, &seconds) || seconds < 0 || seconds > kMaxLockWaitSeconds || value[0] == '-' || value[0] == '+') {
                return Error{"--wait takes a whole number of seconds from 0 to " + std::to_string(kMaxLockWaitSeconds) + ", not '" + shown(value) + "'"};
            }
            o->has_wait = true;
            o->wait_seconds = seconds;
            break;
        }
        case Opt::output:
            o->has_output = true;
            o->output = value;
            if (o->output.empty()) {
                return Error{name + " needs a FILE, not an empty name"};
            }
            break;
        }
    }
    if (o->verbosity > 0 && o->quiet) {
        return Error{"-v and -q exclude each other"};
    }
    return {};
}

// Fails for -v, -q or --wait given to `c`: they apply to the commands that talk to the
// device, and the others refuse them (with --help too).
Result<> check_device_options(const Command &c, const Options &o)
{
    if (c.device || (o.verbosity == 0 && !o.quiet && !o.has_wait)) {
        return {};
    }
    std::string list;
    for (const Command &other : kCommands) {
        list += other.device ? std::string(list.empty() ? "" : ", ") + other.name : "";
    }
    const bool logs = o.verbosity > 0 || o.quiet;
    return Error{std::string(o.quiet ? "-q" : logs ? "-v" : "--wait") + " applies to the commands that talk to the device only (" + list +
                 "): " + c.name + (logs ? " logs nothing" : " takes no lock")};
}

// Fails with what is wrong with the operands and options of `c`.
Result<> check_usage(const Command &c, const Options &o)
{
    const size_t operands = o.args.size() - 1;
    if (operands < c.min_operands || (c.max_operands != kNoLimit && operands > c.max_operands)) {
        return Error{std::string(c.name) + " takes " + (c.max_operands == 0 ? "no operands" : c.operands) +
                     (c.name_form != nullptr ? std::string(" or ") + c.name_form : "")};
    }
    for (const OptionInfo &info : kOptions) {
        if (!given(o, info.id) || takes(c, info.id)) {
            continue;
        }
        std::vector<std::string> names;
        for (const Command &other : kCommands) {
            if (takes(other, info.id)) {
                names.push_back(other.name);
            }
        }
        return Error{std::string(info.spellings[0]) + " applies to " + listed(names) + " only"};
    }
    if (Result<> device_only = check_device_options(c, o); !device_only.ok()) {
        return device_only;
    }
    // read and list print one form.
    if (o.long_form && o.json) {
        return Error{"-l and --json exclude each other"};
    }
    // A FILE or DESC operand names a file, or "-": never nothing.
    const std::string word = empty_file_operand(c.operands, o.args);
    if (!word.empty()) {
        return Error{std::string(c.name) + ": an empty " + word + " names no file (- is standard input or output)"};
    }
    return {};
}

// Fails when standard output was closed at the start and `c` (or --help, --version: null)
// would print what it is run for there. dump and encode, which write FILE or -, say it of "-"
// (check_output); the commands that change the device and report on it are not held back.
Result<> check_standard_output(const Command *c, const Options &o)
{
    const bool prints_result = c == nullptr || c->prints_result || (o.dry_run && takes(*c, Opt::dry_run));
    if (!standard_output_was_closed_at_start() || !prints_result) {
        return {};
    }
    return Error{std::string(c != nullptr ? std::string(c->name) + ": " : "") +
                 "standard output is closed: what it prints would go nowhere (redirect it)"};
}

// Every command's output must have reached standard output.
int finish(int status)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        say(std::string("cannot write to standard output: ") + std::strerror(errno));
        return status == 0 ? kExitFailed : status;
    }
    return status;
}

int cmd_help(const Options &o)
{
    if (o.args.size() == 1) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    const Command *c = find_command(o.args[1]);
    if (c == nullptr) {
        return bad_input("unknown command '" + shown(o.args[1]) + "' (devcfg --help lists the commands)");
    }
    std::fputs(command_help(*c).c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    start_run();
    Options o;
    std::string unknown;
    const Result<> parsed = parse_options(argc, argv, &o, &unknown);
    const Command *command = o.args.empty() ? nullptr : find_command(o.args[0]);
    if (!unknown.empty()) {
        const std::string where = command != nullptr ? std::string("devcfg ") + command->name + " --help lists its" : "devcfg --help lists the";
        return bad_input("unknown option " + shown(unknown) + " (" + where + " options)");
    }
    if (!parsed.ok()) {
        return bad_input(parsed.error().message);
    }
    if (o.version) {
        if (o.help || !o.args.empty()) {
            return bad_input("--version takes no command or operand");
        }
        if (Result<> open = check_standard_output(nullptr, o); !open.ok()) {
            return bad_input(open.error().message);
        }
        std::printf("devcfg %s\n", DEVCFG_VERSION);
        return finish(0);
    }
    if (!o.args.empty() && command == nullptr) {
        return bad_input("unknown command '" + shown(o.args[0]) + "' (devcfg --help lists the commands)");
    }
    if (o.help) {
        if (o.args.size() > 1) {
            return bad_input("--help takes no operand but the command (devcfg help CMD says the same)");
        }
        if (Result<> fit = command != nullptr ? check_device_options(*command, o) : Result<>(); !fit.ok()) {
            return bad_input(fit.error().message);
        }
        if (Result<> open = check_standard_output(nullptr, o); !open.ok()) {
            return bad_input(open.error().message);
        }
        std::fputs(command != nullptr ? command_help(*command).c_str() : usage().c_str(), stdout);
        return finish(0);
    }
    if (command == nullptr) {
        // On stderr, each line is one of the tool's own lines.
        const std::string text = usage();  // lines that each end in a newline
        for (size_t start = 0, end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
            say(std::string_view(text).substr(start, end - start));
        }
        return kExitBadInput;
    }
    if (Result<> fit = check_usage(*command, o); !fit.ok()) {
        return bad_input(fit.error().message);
    }
    if (Result<> open = check_standard_output(command, o); !open.ok()) {
        return bad_input(open.error().message);
    }
    route_library_log(o.verbosity >= 2 ? ANDROID_LOG_DEBUG : o.verbosity == 1 ? ANDROID_LOG_INFO : ANDROID_LOG_ERROR);
    return finish(command->run(o));
}
