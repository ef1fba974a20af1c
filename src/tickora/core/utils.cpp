// tickora.core.utils: helpers shared by the endpoint modules (tidying,
// symbol validation, period spans, rounding, sector names, progress bars).
#include "utils_internal.hpp"

#include <algorithm>
#include <cstring>

// Turns the loose values that callers pass in (symbols, period codes, numbers, iterables) into
// forms the endpoint modules can use. The functions do not call one another; what they share is
// the module's globals, read through G at call time, so the initialiser at the end has to bind
// datetime, timedelta and numbers first. A bad symbol or period raises ValueError, while a value
// that cannot be rounded, or a missing tqdm, hands the input back.
TICKORA_MODULE_STATE("tickora.core.utils")

nb::object utils::global(const char *name) { return G(name); }

namespace {

// Counted in bytes after stripping; accepted symbols are pure ASCII, so bytes equal characters.
// The error text and the docstring repeat this number and must change with it.
constexpr size_t kMaxSymbolLength = 20;

// Plain ASCII ranges, independent of the locale: the bytes of accented or other non-ASCII letters
// fall outside them and are refused.
bool is_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Letters and digits, with '.' or '-' only between them: the symbol goes
// into portal URL paths, so nothing else may pass.
bool is_valid_symbol(std::string_view s) {
    // The empty test has to come first, because front() and back() are undefined on an empty view.
    if (s.empty() || s.size() > kMaxSymbolLength) return false;
    // Rejects "-ABC", "ABC." and the path parts "." and ".."; neighbours inside are not compared,
    // so "A.-B" passes.
    if (!is_alnum(s.front()) || !is_alnum(s.back())) return false;
    for (char c : s)
        if (!is_alnum(c) && c != '.' && c != '-') return false;
    return true;
}

// Strips, checks, then upper-cases, so " ogdc " gives "OGDC". Callers should use the returned
// text, since the argument itself stays as it was.
nb::object validate_symbol(nb::handle symbol) {
    const char *expected = " (expected letters and digits, with '.' or '-' inside, up to 20 characters)";
    // Tested before strip is called, so None or a number ends in the same ValueError as malformed
    // text instead of an AttributeError.
    if (!PyUnicode_Check(symbol.ptr())) rt::raise(PyExc_ValueError, rt::cat("Invalid symbol: ", rt::repr(symbol), expected));
    std::string s = rt::to_string(symbol.attr("strip")());
    if (!is_valid_symbol(s)) rt::raise(PyExc_ValueError, rt::cat("Invalid symbol: ", rt::repr(symbol), expected));
    // Shifting single bytes is enough here, as the check above has let through ASCII only.
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = (char) (c - 'a' + 'A');
    return rt::pystr(s);
}

// Each row sets exactly one of days and months and leaves the other 0; format_period chooses its
// branch by whether days is non-zero.
struct PeriodSpan {
    const char *code;
    int days;
    int months;
};
// Years are held as months so that one calculation serves both. The order here is also the order
// of the codes in the error message.
const PeriodSpan kPeriods[] = {
    {"1d", 1, 0},  {"5d", 5, 0},   {"1mo", 0, 1},  {"3mo", 0, 3},
    {"6mo", 0, 6}, {"1y", 0, 12},  {"2y", 0, 24},  {"5y", 0, 60},
};

// The month must be 1 to 12, since it indexes the table directly. By the century rule 2000 has 29
// days in February and 1900 has 28.
int days_in_month(long year, long month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// (start, end) of a period code, ending now; months and years are calendar
// months back from today (the day is clamped to the shorter month).
nb::object format_period(nb::handle period) {
    // Stays null for an unknown code and for anything that is not text, so both reach the same
    // error.
    const PeriodSpan *span = nullptr;
    if (PyUnicode_Check(period.ptr())) {
        std::string code = rt::to_string(period);
        for (const auto &p : kPeriods)
            if (code == p.code) span = &p;
    }
    if (!span) {
        std::string valid;
        for (const auto &p : kPeriods) valid += (valid.empty() ? "" : ", ") + std::string(p.code);
        rt::raise(PyExc_ValueError, rt::cat("Invalid period: ", rt::repr(period), " (valid periods: ", valid, ")"));
    }
    // Read once, so that start is worked out from the very moment returned as end.
    nb::object end = G("datetime").attr("now")();
    nb::object start;
    if (span->days) {
        start = end - G("timedelta")("days"_a = span->days);
    } else {
        long year = nb::cast<long>(end.attr("year")), month = nb::cast<long>(end.attr("month"));
        long day = nb::cast<long>(end.attr("day"));
        // Counting months from year 0 makes the borrow across years plain division. January 2025
        // less 3 months is 24300 + 0 - 3 = 24297, which gives year 2024, remainder 9, hence month
        // 10.
        long total = year * 12 + (month - 1) - span->months;
        long y = total / 12, mo = total % 12 + 1;
        // Without the clamp, replace would raise for a day the month lacks: 31 March 2024 less one
        // month becomes 29 February.
        long d = std::min<long>(day, days_in_month(y, mo));
        // All three parts are set in one call, so no invalid date arises in between; the time of
        // day is kept.
        start = end.attr("replace")("year"_a = y, "month"_a = mo, "day"_a = d);
    }
    return nb::make_tuple(start, end);
}

// round(value, decimals) for real numbers and decimals; anything else
// (text, None, booleans, complex numbers) comes back unchanged.
nb::object round_numeric_values(nb::handle value, nb::handle decimals) {
    // Python's bool is a subclass of int and would otherwise count as Real, turning True into 1.
    if (PyBool_Check(value.ptr())) return nb::borrow(value);
    nb::object numbers = G("numbers");
    bool real = rt::isinstance(value, numbers.attr("Real"));
    // Decimal is registered as a Number but neither as Real nor as Complex, so this test admits it
    // while still keeping complex values out.
    bool other = !real && rt::isinstance(value, numbers.attr("Number")) &&
                 !rt::isinstance(value, numbers.attr("Complex"));
    if (!real && !other) return nb::borrow(value);
    return G("round")(value, decimals);
}

// PSX sector codes as the portal lists them on its sector summary.
const char *const kSectors[][2] = {
    {"0801", "AUTOMOBILE ASSEMBLER"},
    {"0802", "AUTOMOBILE PARTS & ACCESSORIES"},
    {"0803", "CABLE & ELECTRICAL GOODS"},
    {"0804", "CEMENT"},
    {"0805", "CHEMICAL"},
    {"0806", "CLOSE - END MUTUAL FUND"},
    {"0807", "COMMERCIAL BANKS"},
    {"0808", "ENGINEERING"},
    {"0809", "FERTILIZER"},
    {"0810", "FOOD & PERSONAL CARE PRODUCTS"},
    {"0811", "GLASS & CERAMICS"},
    {"0812", "INSURANCE"},
    {"0813", "INV. BANKS / INV. COS. / SECURITIES COS."},
    {"0814", "JUTE"},
    {"0815", "LEASING COMPANIES"},
    {"0816", "LEATHER & TANNERIES"},
    {"0818", "MISCELLANEOUS"},
    {"0819", "MODARABAS"},
    {"0820", "OIL & GAS EXPLORATION COMPANIES"},
    {"0821", "OIL & GAS MARKETING COMPANIES"},
    {"0822", "PAPER, BOARD & PACKAGING"},
    {"0823", "PHARMACEUTICALS"},
    {"0824", "POWER GENERATION & DISTRIBUTION"},
    {"0825", "REFINERY"},
    {"0826", "SUGAR & ALLIED INDUSTRIES"},
    {"0827", "SYNTHETIC & RAYON"},
    {"0828", "TECHNOLOGY & COMMUNICATION"},
    {"0829", "TEXTILE COMPOSITE"},
    {"0830", "TEXTILE SPINNING"},
    {"0831", "TEXTILE WEAVING"},
    {"0832", "TOBACCO"},
    {"0833", "TRANSPORT"},
    {"0834", "VANASPATI & ALLIED INDUSTRIES"},
    {"0835", "WOOLLEN"},
    {"0836", "REAL ESTATE INVESTMENT TRUST"},
    {"0837", "EXCHANGE TRADED FUNDS"},
    {"0838", "PROPERTY"},
};

// Codes stay text to keep their leading zero. The table skips 0817, so a code cannot be worked out
// from its position.
nb::dict get_sector_code_to_name_map() {
    nb::dict out;
    for (const auto &s : kSectors) out[s[0]] = s[1];
    return out;
}

// tqdm is imported on each call rather than at module load, which keeps it an optional dependency.
nb::object progress(nb::handle iterable, nb::kwargs kwargs) {
    nb::object tqdm;
    try {
        tqdm = rt::import_from("tqdm", "tqdm");
    } catch (nb::python_error &e) {
        // Only a failed import falls back to the bare iterable, with kwargs unused; any other
        // error raised while tqdm loads goes on to the caller.
        if (!e.matches(PyExc_ImportError)) throw;
        return nb::borrow(iterable);
    }
    return tqdm(iterable, **kwargs);
}

}  // namespace

TICKORA_MODULE_INIT(utils, m) {
    m.doc() = "Helpers shared by the tickora endpoint modules.";

    rt::import_as(m, "numbers", "numbers");
    rt::from_import(m, "datetime", {"datetime", "timedelta"});
    // One tidying step for the whole library: the public one of the tables module.
    rt::from_import(m, "tickora.format.tables", {"beautify_dataframe"});

    // none() lets None reach the function, so the caller gets its ValueError rather than a
    // TypeError from argument matching.
    m.def("validate_symbol", &validate_symbol, "symbol"_a.none(), nb::sig("def validate_symbol(symbol)"),
          "Normalise a stock symbol or index code for use in portal URLs.\n\n"
          "Surrounding spaces are dropped and letters upper-cased; the result must be 1 to 20\n"
          "letters and digits, with '.' or '-' allowed between them.\n\n"
          "Args:\n"
          "    symbol: A symbol such as 'ogdc' or an index code such as 'KSE100'.\n\n"
          "Returns:\n"
          "    The normalised symbol, such as 'OGDC'.\n\n"
          "Raises:\n"
          "    ValueError: The symbol is not text of that form.");

    m.def("format_period", &format_period, "period"_a.none(), nb::sig("def format_period(period)"),
          "Start and end of a period code, ending now.\n\n"
          "Args:\n"
          "    period: One of '1d', '5d', '1mo', '3mo', '6mo', '1y', '2y', '5y'; months and years\n"
          "        count calendar months back from today.\n\n"
          "Returns:\n"
          "    A (start, end) pair of datetimes; end is the current local time.\n\n"
          "Raises:\n"
          "    ValueError: An unknown period code.");

    m.def("round_numeric_values", &round_numeric_values, "value"_a.none(), "decimals"_a.none() = 2,
          nb::sig("def round_numeric_values(value, decimals=2)"),
          "Round a number to the given number of decimals.\n\n"
          "Args:\n"
          "    value: A number; anything else (text, None, booleans) is returned unchanged.\n"
          "    decimals: Decimal places to keep.\n\n"
          "Returns:\n"
          "    The rounded number, or the value unchanged.");

    m.def("get_sector_code_to_name_map", &get_sector_code_to_name_map,
          nb::sig("def get_sector_code_to_name_map()"),
          "Names of the PSX sectors by their numeric codes.\n\n"
          "Returns:\n"
          "    A new dictionary such as {'0801': 'AUTOMOBILE ASSEMBLER', ...}.");

    m.def("progress", &progress, "iterable"_a.none(), "kwargs"_a,
          nb::sig("def progress(iterable, **kwargs)"),
          "Wrap an iterable in a tqdm progress bar when tqdm is installed.\n\n"
          "Args:\n"
          "    iterable: The items to iterate over.\n"
          "    **kwargs: Passed to tqdm (such as desc or total).\n\n"
          "Returns:\n"
          "    The tqdm wrapper, or the iterable itself without tqdm.");

    // Adds get_psx_gaugeboard_codes, which imports its fetcher and URL only when called, so
    // neither is needed while this module loads.
    utils::register_gaugeboard_codes(m);
}
