/*
 * Checks how a card's folder name is chosen: a stored name wins, even an empty one; without it,
 * the card's number and any non-empty card name form it.
 */
#include <gtest/gtest.h>

#include "pipeline/card_folder.hpp"

using namespace vedeve;

TEST(StoredCardFolder, PrefersStoredNameThenCardName) {
    using O = std::optional<std::string>;
    EXPECT_EQ(pipeline::stored_card_folder(1, O("Ceremony"), O("")), "");
    EXPECT_EQ(pipeline::stored_card_folder(1, O("x"), O("Card 1")), "Card 1");
    EXPECT_EQ(pipeline::stored_card_folder(2, O("Ceremony"), std::nullopt), "Card 2 Ceremony");
    EXPECT_EQ(pipeline::stored_card_folder(3, O(""), std::nullopt), "Card 3");
    EXPECT_EQ(pipeline::stored_card_folder(4, std::nullopt, std::nullopt), "Card 4");
}
