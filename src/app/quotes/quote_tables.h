// Fixed tables of the quote rows: the sort weights of the index symbols and
// their futures, the letter mirror of descending text keys, and the colour
// ramp of percentage changes. The session exposes them beside its account
// tags; they live here because the quote rows below the session read them.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace app {

// Symbol -> sort weight: the small-cap, S&P, Nasdaq and Dow families first,
// then the index funds (18 symbols).
const std::unordered_map<std::string, int>& FUT_ORD();

// The lower-case letters and the same reversed.
inline constexpr std::string_view ATOZ = "abcdefghijklmnopqrstuvwxyz";
inline constexpr std::string_view ZTOA = "zyxwvutsrqponmlkjihgfedcba";
// Byte -> byte: each lower-case letter to its mirror ("a" <-> "z"), every
// other byte to itself.
const std::array<char, 256>& ATOZTOA_TABLE();

// The background ramp of changes, deep red through yellow and green, then
// cyan through black to green.
inline constexpr size_t COLOR_COUNT = 50;
const std::vector<std::string>& MONEY_COLORS();

}  // namespace app
