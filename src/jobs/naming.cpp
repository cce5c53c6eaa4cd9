/*
 * Shapes the texts a user typed into folder names, and checks the ones that must be refused rather
 * than reshaped. The shaping runs in a fixed order: clean the text, cut it by characters, trim its
 * end, then let `finish` apply the byte limit and the device-name mark. A later step can undo an
 * earlier one, as a cut may expose a trailing blank, so a cut is followed by a trim wherever the
 * cut text ends the name.
 */
#include "jobs/naming.hpp"

#include <ctime>

#include <unicode/utf8.h>

#include "rename/clean_name.hpp"
#include "rename/name_cut.hpp"
#include "util/text.hpp"

namespace vedeve::jobs {

namespace {

constexpr std::size_t kJobFolderChars = 120;
constexpr std::size_t kCardNameChars = 60;

// Trailing White_Space, then trailing ".", then trailing White_Space: exFAT and Windows drop a
// trailing dot or blank silently, which would make the folder another one than planned.
std::string trim_name_end(std::string_view text) {
    // Traced on "Smith .. ": the first trim gives "Smith ..", the loop gives "Smith ", and the
    // last trim gives "Smith".
    std::string out = rename::trim_white_space_end(text);
    while (!out.empty() && out.back() == '.') out.pop_back();
    return rename::trim_white_space_end(out);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Device names that Windows and exFAT tools refuse as a file name, whatever their extension.
bool is_reserved(std::string_view folder) {
    // Only the part before the first dot counts, without blanks around it: "nul .txt" gives "nul"
    // and matches NUL.
    const auto stem_text = util::trim_white_space(folder.substr(0, folder.find('.')));
    std::string stem;
    for (char c : stem_text) stem += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    // Exactly one digit may follow, so "COM1" is reserved and "COM10" is not.
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && is_ascii_digit(stem[3]);
}

// `base` cut so that it, its device-name "_" and `suffix` fit in one path component.
std::string finish(std::string_view base, std::string_view suffix) {
    const bool reserved = is_reserved(base);
    // Room is what the suffix and the mark leave over: with a limit of 255, " (2)" leaves 251
    // bytes, or 250 for a device name. The subtraction is unsigned, so the suffix must stay
    // shorter than the limit.
    const std::size_t room = rename::kMaxNameBytes - suffix.size() - (reserved ? 1 : 0);
    std::string out = base.size() > room ? trim_name_end(rename::cut_bytes(base, room)) : std::string(base);
    if (reserved) out += '_';
    out += suffix;
    return out;
}

std::string local_date_today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    const auto n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return std::string(buf, n);
}

}  // namespace

std::optional<std::string> job_folder_name(std::string_view job_number, std::string_view job_name) {
    const std::string name = rename::clean_name(job_name);
    if (name.empty()) return std::nullopt;
    const std::string number = rename::clean_name(job_number);
    const std::string joined = number.empty() ? name : number + " " + name;
    return finish(trim_name_end(rename::cut_chars(joined, kJobFolderChars)), "");
}

// For a marked device name the "_" is taken off and `finish` puts it back, so that a cut shortens
// the name and not its mark: "con_" with " (2)" becomes "con_ (2)".
std::string with_suffix(std::string_view folder, std::string_view suffix) {
    // A device name keeps its "_" right after the (possibly cut) name, before the suffix.
    if (folder.ends_with('_') && is_reserved(folder.substr(0, folder.size() - 1)))
        return finish(folder.substr(0, folder.size() - 1), suffix);
    return finish(folder, suffix);
}

std::string folder_name(std::string_view label, std::string_view job_id) {
    return folder_name_on(local_date_today(), label, job_id);
}

std::string folder_name_on(std::string_view date, std::string_view label, std::string_view job_id) {
    std::string cleaned = rename::clean_name(label);
    if (cleaned.empty()) cleaned = "Vedeve";
    const std::string id6(rename::cut_chars(job_id, 6));
    // A ten-byte date and a six-byte id make 10 + 1 + 2 + 6 + 1 = 20, which leaves 235 bytes for
    // the label. The cut label needs no trim because the name ends in ")".
    const std::size_t fixed = date.size() + 1 + 2 + id6.size() + 1;  // "{date} " and " ({id6})"
    const std::size_t room = rename::kMaxNameBytes > fixed ? rename::kMaxNameBytes - fixed : 0;
    const std::string_view cut = rename::cut_bytes(cleaned, room);
    return std::string(date) + " " + std::string(cut) + " (" + id6 + ")";
}

Result<std::string> validate_subfolder(std::string_view name) {
    std::string trimmed = util::trim_white_space(name);
    // The limit of 64 counts bytes, so accented letters use it up faster. The test for empty must
    // come first, because back() needs at least one character.
    bool ok = !trimmed.empty() && trimmed.size() <= 64 && trimmed != "." && trimmed != ".." && trimmed.back() != '.';
    const auto* p = reinterpret_cast<const uint8_t*>(trimmed.data());
    const auto n = static_cast<int32_t>(trimmed.size());
    for (int32_t i = 0; ok && i < n;) {
        UChar32 c;
        // Moves `i` past a whole code point, so a multi-byte character is judged once. Ill-formed
        // bytes give a negative value, which must not reach the cast below.
        U8_NEXT(p, i, n, c);
        if (c >= 0 && rename::is_refused_in_name(static_cast<char32_t>(c))) ok = false;
    }
    if (!ok) return fail("\"" + trimmed + "\" can't be used as a folder name");
    return trimmed;
}

Result<void> validate_card(const std::optional<CardSubfolders>& card) {
    // A card without a number passes: `plan_layout` picks one for it.
    if (!card || !card->number) return {};
    if (*card->number == 0 || *card->number > 9999) return fail("Card number must be 1\u20139999");
    return {};
}

std::optional<std::string> shaped_card_name(const std::optional<std::string>& name) {
    std::string shaped = trim_name_end(rename::cut_chars(rename::clean_name(name.value_or("")), kCardNameChars));
    if (shaped.empty()) return std::nullopt;
    return shaped;
}

std::string card_folder_name(const std::optional<std::string>& name, std::uint32_t number) {
    if (auto shaped = shaped_card_name(name)) return *shaped;
    return "Card " + std::to_string(number);
}

}  // namespace vedeve::jobs
