// The column names that tidying gives a frame's labels: the lower-case label
// looked up in the mapping below, else the label in upper case.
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

}  // namespace rt
