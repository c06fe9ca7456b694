// devcfg: reads and writes device-configuration slots through libcfgdevparam, and decodes
// area images offline with its block codec.
//
// The tool is stricter than the library on purpose: the library keeps the first 14 bytes of a
// name and drops values past the seventh, so the tool refuses such input instead of letting
// anything be lost without a word.
#include "cfgdevparam.h"

#include <android/log.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kExitFailed = 1;    // the library call failed
constexpr int kExitBadInput = 2;  // bad command line or image file

const char kUsage[] =
    "usage: devcfg [-v|-q] read [--json] SLOT\n"
    "       devcfg [-v|-q] write SLOT NAME [VALUE...]\n"
    "       devcfg [-v|-q] decode [--json] FILE\n"
    "  SLOT is 0..31, NAME at most 14 bytes, at most 7 VALUEs, each a signed 32-bit integer.\n"
    "  -v shows every library log line, -q only errors. Options may stand anywhere; after --\n"
    "  every argument is an operand (a NAME that starts with '-').\n";

// Thrown for input the tool refuses; main prints it as one line (an empty one as the usage)
// and exits kExitBadInput.
struct BadInput {
    std::string message;
};

struct Options {
    int log_priority = ANDROID_LOG_INFO;
    bool json = false;
    bool help = false;
    std::vector<std::string> args;  // the command and its operands
};

Options parse_options(int argc, char **argv)
{
    Options o;
    bool verbose = false;
    bool quiet = false;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Negative values such as -5 are operands, not options.
        const bool option_like = !options_end && a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9');
        if (!option_like) {
            o.args.push_back(a);
        } else if (a == "--") {
            options_end = true;
        } else if (a == "-v") {
            verbose = true;
        } else if (a == "-q") {
            quiet = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "-h" || a == "--help") {
            o.help = true;
        } else {
            throw BadInput{"unknown option " + a};
        }
    }
    if (verbose && quiet) {
        throw BadInput{"-v and -q exclude each other"};
    }
    o.log_priority = verbose ? ANDROID_LOG_DEBUG : quiet ? ANDROID_LOG_ERROR : ANDROID_LOG_INFO;
    return o;
}

// The whole of `text` as a signed 32-bit integer: optional minus sign and decimal digits.
bool parse_int32(const std::string &text, int32_t &out)
{
    const char *end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, out);
    return !text.empty() && r.ec == std::errc() && r.ptr == end;
}

int parse_slot(const std::string &text)
{
    int32_t slot = 0;
    if (!parse_int32(text, slot) || slot < 0 || slot >= DEVCFG_SLOT_COUNT) {
        throw BadInput{"slot must be an integer from 0 to 31, not '" + text + "'"};
    }
    return slot;
}

std::string result_meaning(int result)
{
    switch (result) {
    case DEVCFG_ERR_GENERAL: return "-1: the transfer failed or the slot holds no valid block";
    case DEVCFG_ERR_CHECKSUM: return "-2: checksum mismatch in the slot";
    default: return std::to_string(result);
    }
}

void print_values(const std::vector<int> &values, const char *separator)
{
    for (size_t i = 0; i < values.size(); ++i) {
        std::printf("%s%d", i == 0 ? "" : separator, values[i]);
    }
}

int cmd_read(const Options &o)
{
    if (o.args.size() != 2) {
        throw BadInput{"read takes one SLOT"};
    }
    const int slot = parse_slot(o.args[1]);
    devcfg_intparams params{};
    const int n = read_dev_params(slot, &params);
    if (n < 0) {
        std::fprintf(stderr, "devcfg: reading slot %d failed (result %s)\n", slot, result_meaning(n).c_str());
        return kExitFailed;
    }
    const std::vector<int> values(params.values, params.values + n);
    if (o.json) {
        std::printf("{\"slot\": %d, \"values\": [", slot);
        print_values(values, ", ");
        std::printf("]}\n");
    } else {
        print_values(values, " ");
        std::printf("\n");
    }
    return 0;
}

int cmd_write(const Options &o)
{
    if (o.json) {
        throw BadInput{"--json applies to read and decode only"};
    }
    if (o.args.size() < 3) {
        throw BadInput{"write takes SLOT NAME [VALUE...]"};
    }
    const int slot = parse_slot(o.args[1]);
    const std::string &name = o.args[2];
    if (name.size() > DEVCFG_NAME_LEN) {
        throw BadInput{"name '" + name + "' is " + std::to_string(name.size()) + " bytes, at most 14 fit"};
    }
    if (o.args.size() - 3 > DEVCFG_MAX_INTPARAMS) {
        throw BadInput{"at most 7 values fit in a slot, not " + std::to_string(o.args.size() - 3)};
    }
    std::vector<int> values;
    for (size_t i = 3; i < o.args.size(); ++i) {
        int32_t v = 0;
        if (!parse_int32(o.args[i], v)) {
            throw BadInput{"value '" + o.args[i] + "' is not a signed 32-bit integer"};
        }
        values.push_back(v);
    }
    const int result = write_dev_params(slot, name.c_str(), static_cast<int>(values.size()), values.data());
    if (result < 0) {
        std::fprintf(stderr, "devcfg: writing slot %d failed (result %d: a transfer failed)\n", slot, result);
        return kExitFailed;
    }
    return 0;
}

// The name field up to its first zero byte, as the inside of a quoted string: printable
// ASCII as it is, '"' and '\' with a backslash before them, every other byte as \xHH in the
// table and as \u00HH in JSON (each byte stands for the code point of the same number).
std::string escaped_name(const uint8_t *block, bool json)
{
    std::string out;
    for (int i = 0; i < DEVCFG_NAME_LEN; ++i) {
        const uint8_t c = block[DEVCFG_NAME_OFFSET + i];
        if (c == 0) {
            break;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char code[8];
            std::snprintf(code, sizeof(code), json ? "\\u%04X" : "\\x%02X", c);
            out += code;
        }
    }
    return out;
}

struct SlotView {
    const char *state;
    std::string name;
    int count;
    std::vector<int> values;
};

// What a slot holds, examined in the order a slot read uses: checksum, then header.
SlotView view_slot(const uint8_t *block, bool json)
{
    SlotView v{};
    bool empty = true;
    for (int i = 0; i < DEVCFG_BLOCK_SIZE; ++i) {
        empty = empty && block[i] == 0;
    }
    if (empty) {
        v.state = "empty";
        return v;
    }
    if (calculate_crc8(block, DEVCFG_CRC_OFFSET) != block[DEVCFG_CRC_OFFSET]) {
        v.state = "checksum mismatch";
    } else if (analysis_param_header(block) != 0) {
        v.state = "bad header";
    } else {
        v.state = "ok";
    }
    v.name = escaped_name(block, json);
    v.count = block[DEVCFG_COUNT_OFFSET];
    int value = 0;
    for (int i = 0; i < DEVCFG_MAX_INTPARAMS && read_devcfg_intparam(block, i, &value) == 0; ++i) {
        v.values.push_back(value);
    }
    return v;
}

// The whole of an area image file, which must hold exactly DEVCFG_IMAGE_SIZE bytes.
std::vector<uint8_t> load_image(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        throw BadInput{path + ": " + std::strerror(errno)};
    }
    std::vector<uint8_t> image;
    uint8_t chunk[DEVCFG_IMAGE_SIZE];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
        image.insert(image.end(), chunk, chunk + n);
    }
    const bool failed = std::ferror(f) != 0;
    const int error = errno;
    std::fclose(f);
    if (failed) {
        throw BadInput{path + ": " + std::strerror(error)};
    }
    if (image.size() != DEVCFG_IMAGE_SIZE) {
        throw BadInput{path + ": " + std::to_string(image.size()) + " bytes, an area image is exactly 2048"};
    }
    return image;
}

int cmd_decode(const Options &o)
{
    if (o.args.size() != 2) {
        throw BadInput{"decode takes one FILE"};
    }
    const std::vector<uint8_t> image = load_image(o.args[1]);
    if (!o.json) {
        std::printf("%-4s  %-17s  %-18s  %5s  %s\n", "SLOT", "STATE", "NAME", "COUNT", "VALUES");
    } else {
        std::printf("{\"slots\": [\n");
    }
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        const SlotView v = view_slot(image.data() + slot * DEVCFG_BLOCK_SIZE, o.json);
        if (o.json) {
            std::printf("  {\"slot\": %d, \"state\": \"%s\", \"name\": \"%s\", \"count\": %d, \"values\": [", slot, v.state,
                        v.name.c_str(), v.count);
            print_values(v.values, ", ");
            std::printf("]}%s\n", slot + 1 < DEVCFG_SLOT_COUNT ? "," : "");
        } else if (std::strcmp(v.state, "empty") == 0) {
            std::printf("%4d  %s\n", slot, v.state);
        } else {
            std::printf("%4d  %-17s  %-18s  %5d", slot, v.state, ("\"" + v.name + "\"").c_str(), v.count);
            if (!v.values.empty()) {
                std::printf("  ");
                print_values(v.values, " ");
            }
            std::printf("\n");
        }
    }
    if (o.json) {
        std::printf("]}\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        const Options o = parse_options(argc, argv);
        if (o.help) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (o.args.empty()) {
            throw BadInput{};  // just the usage
        }
        __android_log_set_minimum_priority(o.log_priority);
        const std::string &command = o.args[0];
        if (command == "read") {
            return cmd_read(o);
        }
        if (command == "write") {
            return cmd_write(o);
        }
        if (command == "decode") {
            return cmd_decode(o);
        }
        throw BadInput{"unknown command '" + command + "'"};
    } catch (const BadInput &e) {
        if (e.message.empty()) {
            std::fputs(kUsage, stderr);
        } else {
            std::fprintf(stderr, "devcfg: %s\n", e.message.c_str());
        }
        return kExitBadInput;
    }
}
