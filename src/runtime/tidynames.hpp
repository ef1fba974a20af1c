// The column names that tidying gives a frame's labels: the lower-case label
// looked up in the mapping below, else the label in upper case; and the
// columns whose figures it reads.
#pragma once

#include "rt.hpp"

namespace rt {

inline constexpr const char *kColumnMapping[][2] = {
    {"symbol", "SYMBOL"},         {"current", "CURRENT"},     {"open", "OPEN"},
    {"high", "HIGH"},             {"low", "LOW"},             {"close", "CLOSE"},
    {"volume", "VOLUME"},         {"change", "CHANGE"},       {"percent_change", "%CHANGE"},
    {"sector", "SECTOR"},         {"price", "PRICE"},         {"bid", "BID"},
    {"ask", "ASK"},               {"pe_ratio", "PE_RATIO"},   {"market_cap", "MARKET_CAP"},
    {"turnover", "TURNOVER"},     {"advances", "ADVANCES"},   {"declines", "DECLINES"},
    {"unchanged", "UNCHANGED"},   {"weight", "WEIGHT"},       {"contribution", "CONTRIBUTION"},
    {"timestamp", "TIMESTAMP"},   {"date", "DATE"},
};

// The tidy name of a label: label.lower() and label.upper() are both called,
// then the mapping's entry for the lower-case form, or the upper-case form.
inline nb::object tidy_name(nb::handle label) {
    nb::object lower = label.attr("lower")();
    nb::object upper = label.attr("upper")();
    if (PyUnicode_Check(lower.ptr()))
        for (const auto &entry : kColumnMapping)
            if (PyUnicode_CompareWithASCIIString(lower.ptr(), entry[0]) == 0) return nb::str(entry[1]);
    return upper;
}

// The columns that tidying reads as figures; of them, the percentages are
// rounded to 2 decimals and VOLUME becomes whole numbers.
inline constexpr const char *kFigureColumns[] = {"CURRENT", "OPEN",   "HIGH",    "LOW",   "CLOSE",
                                                 "VOLUME",  "CHANGE", "%CHANGE", "PRICE", "BID",
                                                 "ASK",     "PE_RATIO", "WEIGHT", "CONTRIBUTION"};
inline constexpr const char *kPercentageColumns[] = {"%CHANGE", "WEIGHT", "CONTRIBUTION"};

// Whether tidying leaves a column of this name as it stands: its tidy name is
// the name itself and tidying reads no figures from it. Conservative: false
// for any name that is not ASCII.
inline bool tidy_as_is(std::string_view name) {
    std::string lower(name);
    for (char &c : lower) {
        if ((unsigned char) c >= 0x80) return false;
        if (c >= 'A' && c <= 'Z') c = (char) (c - 'A' + 'a');
        else if (c >= 'a' && c <= 'z') return false;  // its upper-case form differs
    }
    for (const auto &entry : kColumnMapping)
        if (lower == entry[0]) return name == entry[1];
    for (const char *figures : kFigureColumns)
        if (name == figures) return false;
    return true;
}

}  // namespace rt
