// The texts of the statement log: the three entry layouts, whole, with named
// holes for base::fill, colours included ({green}, {reset}, ... are the
// codes of base::colour). {where} is the statement's code position, {ms} its
// duration, {rows} its row count, {sql} its text with the values inlined,
// {error} its failure text and {threshold} the slow limit in milliseconds.
#pragma once

#include <string_view>

namespace stmtlog::msg {

inline constexpr std::string_view kNormalEntry =
    "{green}{where}\n{reset}{yellow}[{ms}ms] {blueBold}[rows:{rows}]{reset} {sql}";
inline constexpr std::string_view kSlowEntry =
    "{green}{where} {yellow}SLOW SQL >= {threshold}ms\n{reset}{redBold}[{ms}ms] {yellow}[rows:{rows}]{magenta} "
    "{sql}{reset}";
inline constexpr std::string_view kFailureEntry =
    "{redBold}{where} {magentaBold}{error}\n{reset}{yellow}[{ms}ms] {blueBold}[rows:{rows}]{reset} {sql}";

// The failure text of a single-row fetch that found no row.
inline constexpr std::string_view kRecordNotFound = "record not found";

// Two errors of the same statement as one failure text.
inline constexpr std::string_view kTwoErrors = "{first}; {second}";

}  // namespace stmtlog::msg
