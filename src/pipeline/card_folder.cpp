/*
 * Builds a card's folder name from its stored values alone; the first usable one wins.
 */
#include "pipeline/card_folder.hpp"

namespace vedeve::pipeline {

std::string stored_card_folder(std::uint32_t card_number, const std::optional<std::string>& card_name,
                               const std::optional<std::string>& card_folder_name) {
    if (card_folder_name) return *card_folder_name;
    // Card 2 named "B" gives "Card 2 B"; an empty name falls through, leaving no trailing space.
    if (card_name && !card_name->empty()) return "Card " + std::to_string(card_number) + " " + *card_name;
    return "Card " + std::to_string(card_number);
}

}  // namespace vedeve::pipeline
