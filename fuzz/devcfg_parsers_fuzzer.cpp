// libFuzzer target for devcfg's parsers of outside input: the area image that decode reads and
// the descriptions that encode reads (the JSON that decode --json prints, and the line format).
// The first byte of an input picks the parser (its value modulo 4): 0 the image, 1 JSON, 2
// lines, 3 the choice between the two that encode makes; for an image, its value divided by 4,
// modulo 3, picks how the JSON is rewritten on its way to encode.
// Whatever the bytes, each parser either refuses them with a message or gives a result
// that comes back unchanged through the other side:
// - an image: every slot that the codec would build byte for byte from its own view (its
//   state, name, count byte and values) comes back with the same 64 bytes through
//   decode --json and encode, also when another JSON writer rewrites the JSON between them;
// - a description: the image encode builds from it decodes and encodes again to the same
//   2048 bytes.
// And the slot view of every block of an image judges it as the model of the format
// (tests/doubles/block_model.h) says a slot read does: state, result, name, count and values.
#include "block_model.h"
#include "description.h"
#include "printers.h"
#include "slot_view.h"

#include <algorithm>
#include <json/json.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

using namespace devcfg_tool;

namespace {

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "devcfg parsers: %s\n", what);
    std::abort();
}

// The description of a slot as encode reads it from decode --json, built straight from a view.
SlotDescription description_of(const SlotView &v)
{
    SlotDescription d;
    d.given = true;
    d.empty = v.state == SlotState::empty;
    d.name.assign(reinterpret_cast<const char *>(v.name), static_cast<size_t>(v.name_length));
    d.count = v.count;
    d.values.assign(v.values, v.values + v.value_count);
    return d;
}

// The view of `block` against the model: the state and result of a slot read, the name field up
// to its first zero, the count byte and the entries from entry 0.
void check_view(const uint8_t *block, const SlotView &v)
{
    const devcfg_test::ModelSlotRead m = devcfg_test::model_slot_read(block);
    bool zero = true;
    for (int i = 0; i < DEVCFG_BLOCK_SIZE; ++i) {
        zero = zero && block[i] == 0;
    }
    if (!devcfg_test::model_allows_result(m, v.result)) {
        finding("the slot view's result is not the slot read's");
    }
    const SlotState state = zero                                      ? SlotState::empty
                            : !m.checksum_matches                     ? SlotState::checksum_mismatch
                            : !m.header_valid                         ? SlotState::bad_header
                            : v.result > 0                            ? SlotState::ok
                                                                      : SlotState::no_entry_0;
    if (v.state != state) {
        finding("the slot view's state is not the one a slot read gives");
    }
    if (zero) {
        return;
    }
    const uint8_t *name = block + 2;
    const int name_length = static_cast<int>(std::find(name, name + DEVCFG_NAME_LEN, 0) - name);
    if (v.name_length != name_length || std::memcmp(v.name, name, name_length) != 0 || v.count != block[17]) {
        finding("the slot view's name or count byte is not the block's");
    }
    if ((!m.entries.open && v.value_count != m.entries.count) || v.value_count < m.entries.count) {
        finding("the slot view holds other entries than the block");
    }
    for (int i = 0; i < m.entries.count; ++i) {
        if (v.values[i] != m.entries.values[i]) {
            finding("the slot view's values are not the block's entries");
        }
    }
}

bool buildable(SlotState state) { return state == SlotState::ok || state == SlotState::empty || state == SlotState::no_entry_0; }

// How the JSON of decode --json reaches encode: as decode prints it, or rewritten by another
// JSON writer (jsoncpp's own: keys sorted, indented, with non-ASCII characters as \u escapes
// or as raw UTF-8), as any standard tool may rewrite it.
enum class Rewrite { none, escaped, utf8 };

std::string rewritten(const std::string &json, Rewrite how)
{
    if (how == Rewrite::none) {
        return json;
    }
    Json::CharReaderBuilder reader_builder;
    const std::unique_ptr<Json::CharReader> reader(reader_builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors)) {
        finding(("jsoncpp cannot read decode --json: " + errors).c_str());
    }
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = how == Rewrite::utf8;
    return Json::writeString(writer, root);
}

// The image side: decode, keep the slots the codec would build as they stand, print the JSON of
// those (rewritten as `how` says) and encode it again.
void image_round_trip(const uint8_t *image, Rewrite how)
{
    const Result<AreaView> parsed = parse_area_image(image, DEVCFG_IMAGE_SIZE);
    if (!parsed.ok()) {
        finding("a 2048-byte image was refused");
    }
    const AreaView &view = *parsed;
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        check_view(image + slot * DEVCFG_BLOCK_SIZE, view.slots[slot]);
    }
    bool canonical[DEVCFG_SLOT_COUNT] = {};
    AreaView kept = view;
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        const uint8_t *block = image + slot * DEVCFG_BLOCK_SIZE;
        uint8_t rebuilt[DEVCFG_BLOCK_SIZE];
        if (buildable(view.slots[slot].state)) {
            build_block(description_of(view.slots[slot]), rebuilt);
            canonical[slot] = std::memcmp(rebuilt, block, DEVCFG_BLOCK_SIZE) == 0;
        }
        if (!canonical[slot]) {
            const uint8_t zero[DEVCFG_BLOCK_SIZE] = {};
            kept.slots[slot] = view_slot(zero);
        }
    }
    const Result<AreaDescription> description = parse_json_description(rewritten(area_json(kept), how));
    if (!description.ok()) {
        finding(("decode --json of buildable slots was refused: " + description.error().message).c_str());
    }
    uint8_t encoded[DEVCFG_IMAGE_SIZE];
    build_area(*description, encoded);
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        if (canonical[slot] &&
            std::memcmp(encoded + slot * DEVCFG_BLOCK_SIZE, image + slot * DEVCFG_BLOCK_SIZE, DEVCFG_BLOCK_SIZE) != 0) {
            finding("a buildable slot changed through decode --json and encode");
        }
    }
    // The whole image as decode --json prints it: refused only for a slot that cannot be built
    // (when every slot was kept, that is the JSON just read).
    bool all_buildable = true;
    bool all_kept = true;
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        all_buildable = all_buildable && buildable(view.slots[slot].state);
        all_kept = all_kept && canonical[slot];
    }
    if (all_kept) {
        return;
    }
    const Result<AreaDescription> whole = parse_json_description(area_json(view));
    if (all_buildable && !whole.ok()) {
        finding(("decode --json of an image of buildable slots was refused: " + whole.error().message).c_str());
    }
    if (!whole.ok() && whole.error().message.empty()) {
        finding("a refusal without a reason");
    }
}

// The description side: a description that is accepted gives an image that decodes and
// encodes again to the same bytes.
void description_round_trip(std::string_view text, Result<AreaDescription> (*parse)(std::string_view))
{
    const Result<AreaDescription> description = parse(text);
    if (!description.ok()) {
        if (description.error().message.empty()) {
            finding("a refusal without a reason");
        }
        return;
    }
    uint8_t image[DEVCFG_IMAGE_SIZE];
    build_area(*description, image);
    const Result<AreaView> view = parse_area_image(image, sizeof(image));
    if (!view.ok()) {
        finding("an encoded image was refused");
    }
    const Result<AreaDescription> again = parse_json_description(area_json(*view));
    if (!again.ok()) {
        finding(("decode --json of an encoded image was refused: " + again.error().message).c_str());
    }
    uint8_t image_again[DEVCFG_IMAGE_SIZE];
    build_area(*again, image_again);
    if (std::memcmp(image, image_again, sizeof(image)) != 0) {
        finding("an encoded image changed through decode --json and encode");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte picks the parser (and, for an image, the rewriting of its JSON); the rest
    // is its input.
    const uint8_t mode = data[0] % 4;
    const Rewrite how = static_cast<Rewrite>(data[0] / 4 % 3);
    ++data;
    --size;
    if (mode == 0) {
        // An image file of any size is parsed; the first 2048 bytes, padded with zeros, are
        // taken through the round trip.
        const Result<AreaView> parsed = parse_area_image(data, size);
        if (parsed.ok() != (size == DEVCFG_IMAGE_SIZE) || (!parsed.ok() && parsed.error().message.empty())) {
            finding("an image of the wrong size was accepted, or refused without a reason");
        }
        uint8_t image[DEVCFG_IMAGE_SIZE] = {};
        std::memcpy(image, data, size < sizeof(image) ? size : sizeof(image));
        image_round_trip(image, how);
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    description_round_trip(text, mode == 1 ? parse_json_description : mode == 2 ? parse_line_description : parse_description);
    return 0;
}
