// tickora.endpoints.dividends: a symbol's dividend summary and dividend
// history from its page on the outside stock-analysis site.
#include "rt.hpp"
#include "company_rows.hpp"

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

TICKORA_MODULE_STATE("tickora.endpoints.dividends")

namespace {

const char *const kSummaryLabels[] = {"Dividend Yield",   "Annual Dividend", "Ex-Dividend Date",
                                      "Payout Frequency", "Payout Ratio",    "Dividend Growth"};
const char *const kHistoryHeaders[] = {"Ex-Dividend Date", "Cash Amount", "Record Date", "Pay Date"};
constexpr Py_ssize_t kHistoryWidth = 4;

namespace dom = rt::dom;

// What the module's set-up bound as get_html. While it is still there, the
// page is read with the C++ document reader; a caller that replaced it gets
// the documented reading through BeautifulSoup.
PyObject *own_get_html = nullptr;

nb::object text_of(nb::handle el) { return el.attr("get_text")("strip"_a = true); }

// The dividend page of a checked symbol, read by `read` (given the document,
// the GIL released) where the document reader is sure of it: true then, false
// when it is left to BeautifulSoup (page.soup), nothing when there is no page
// (logged). A page too large or too deeply nested to read ends the call.
template <typename Read>
std::optional<bool> read_dividend_page(nb::handle normalized, company_rows::Page &page, Read &&read) {
    nb::object url = G("get_dividend_url")(normalized);
    bool got;
    if (is_own("get_html", own_get_html)) {
        got = company_rows::load(page, url, log);
    } else {
        page.soup = G("get_html")(url);
        got = rt::truthy(page.soup);
    }
    if (got) {
        switch (company_rows::read_doc(page, log, read)) {
        case company_rows::Outcome::read:
            return true;
        case company_rows::Outcome::soup:
            return false;
        case company_rows::Outcome::unreadable:
            rt::raise(PyExc_ValueError, company_rows::kUnreadable);
        case company_rows::Outcome::no_page:
            break;
        }
    }
    log("error", rt::cat("Failed to fetch dividend page for ", normalized));
    return std::nullopt;
}

// Tidies the frame, indexed by the symbol, so the rows and their JSON records
// carry the symbol they belong to.
nb::object finish(nb::object df, nb::handle normalized, nb::handle format) {
    df = G("beautify_dataframe")(df, normalized);
    if (rt::is_json(format)) return G("to_json")(df);
    return df;
}

nb::object symbol_index(nb::handle normalized, size_t n) {
    nb::list values;
    for (size_t i = 0; i < n; ++i) values.append(normalized);
    return G("pd").attr("Index")(values, "name"_a = "SYMBOL");
}

// The summary: each label's value from the first card text that begins with
// it (the label removed, the rest stripped); labels in their order.
template <typename Text> std::vector<std::pair<int, std::string>> summary_of(const std::vector<Text> &cards) {
    std::vector<std::pair<int, std::string>> found;
    for (int k = 0; k < (int) std::size(kSummaryLabels); ++k) {
        std::string_view label(kSummaryLabels[k]);
        for (const std::string &text : cards) {
            if (text.compare(0, label.size(), label) != 0) continue;
            std::string rest;
            size_t i = 0;
            while (true) {
                size_t at = text.find(label, i);
                rest.append(text, i, at == std::string::npos ? std::string::npos : at - i);
                if (at == std::string::npos) break;
                i = at + label.size();
            }
            found.emplace_back(k, std::string(dom::strip(rest)));
            break;
        }
    }
    return found;
}

// The card texts of the page read by the document reader (GIL released).
std::vector<std::string> read_cards(const dom::Document &doc) {
    dom::Walk w(doc);
    auto divs = w.selection({{.classes = {"grid"}}, {.name = "div"}});
    std::vector<std::string> cards;
    for (uint32_t div : w.select(divs, 0)) {
        std::string text = w.text(div);
        if (!text.empty()) cards.push_back(std::move(text));
    }
    return cards;
}

// The history rows of the page read by the document reader (GIL released):
// the first table's body rows with a cell, each cut or padded to the columns.
std::vector<std::vector<std::optional<std::string>>> read_history(const dom::Document &doc) {
    dom::Walk w(doc);
    std::vector<std::vector<std::optional<std::string>>> rows;
    uint32_t table = w.select_one(w.selection({{.name = "table"}}), 0);
    if (!table) return rows;
    auto trs = w.selection({{.name = "tbody"}, {.name = "tr"}});
    auto tds = w.selection({{.name = "td"}});
    for (uint32_t tr : w.select(trs, table)) {
        std::vector<std::optional<std::string>> cells;
        for (uint32_t td : w.select(tds, tr, (size_t) kHistoryWidth)) cells.push_back(w.text(td));
        if (cells.empty()) continue;
        cells.resize((size_t) kHistoryWidth);
        rows.push_back(std::move(cells));
    }
    return rows;
}

nb::object get_dividend_info(nb::handle symbol, nb::handle format) {
    try {
        nb::object normalized = G("validate_symbol")(symbol);
        log("info", rt::cat("Fetching dividend summary for ", normalized));
        company_rows::Page page;
        std::vector<std::pair<int, std::string>> summary;
        std::optional<bool> read = read_dividend_page(
            normalized, page, [&](const dom::Document &doc) { summary = summary_of(read_cards(doc)); });
        if (!read) return nb::none();
        if (!*read) {
            std::vector<std::string> cards;
            for (nb::handle div : page.soup.attr("select")(".grid div")) {
                nb::object text = text_of(div);
                if (rt::truthy(text)) cards.push_back(rt::to_string(nb::str(text)));
            }
            summary = summary_of(cards);
        }
        if (summary.empty()) {
            log("warning", rt::cat("No dividend summary parsed for ", normalized));
            return nb::none();
        }
        nb::dict data;
        for (const auto &[k, value] : summary) {
            nb::list column;
            column.append(rt::pystr(value));
            data[kSummaryLabels[k]] = column;
        }
        nb::object df = G("pd").attr("DataFrame")(data, "index"_a = symbol_index(normalized, 1));
        return finish(df, normalized, format);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching dividend summary for ", symbol, ": ", e.value()));
        return nb::none();
    }
}

nb::object get_dividend_history(nb::handle symbol, nb::handle format) {
    try {
        nb::object normalized = G("validate_symbol")(symbol);
        log("info", rt::cat("Fetching dividend history for ", normalized));
        // Every row is cut or padded to the four named columns, so one ragged
        // row never costs the whole history.
        company_rows::Page page;
        std::vector<std::vector<std::optional<std::string>>> rows;
        std::optional<bool> read =
            read_dividend_page(normalized, page, [&](const dom::Document &doc) { rows = read_history(doc); });
        if (!read) return nb::none();
        nb::list columns[kHistoryWidth];
        size_t n = 0;
        if (*read) {
            for (const auto &row : rows)
                for (Py_ssize_t c = 0; c < kHistoryWidth; ++c) columns[c].append(company_rows::py(row[(size_t) c]));
            n = rows.size();
        } else {
            nb::object table = page.soup.attr("select_one")("table");
            if (!table.is_none()) {
                for (nb::handle tr : table.attr("select")("tbody tr")) {
                    nb::list cells;
                    for (nb::handle td : tr.attr("select")("td")) {
                        if (rt::len(cells) == kHistoryWidth) break;
                        cells.append(text_of(td));
                    }
                    Py_ssize_t have = rt::len(cells);
                    if (have == 0) continue;
                    for (Py_ssize_t c = 0; c < kHistoryWidth; ++c)
                        columns[c].append(c < have ? nb::object(cells[c]) : nb::none());
                    ++n;
                }
            }
        }
        if (n == 0) {
            log("warning", rt::cat("No dividend history found for ", normalized));
            return nb::none();
        }
        nb::dict data;
        for (Py_ssize_t c = 0; c < kHistoryWidth; ++c) data[kHistoryHeaders[c]] = columns[c];
        nb::object df = G("pd").attr("DataFrame")(data, "index"_a = symbol_index(normalized, n));
        return finish(df, normalized, format);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching dividend history for ", symbol, ": ", e.value()));
        return nb::none();
    }
}

const char *DOC_INFO =
    "Get dividend summary information for a stock symbol.\n\n"
    "Returns the key dividend metrics: dividend yield, annual dividend, ex-dividend date,\n"
    "payout frequency, payout ratio and dividend growth, as the dividend site shows them.\n\n"
    "Args:\n"
    "    symbol: Stock symbol (e.g., 'OGDC')\n"
    "    format: 'dataframe' or 'json'\n\n"
    "Returns:\n"
    "    DataFrame with dividend summary (one row) or JSON dict/list, None if failed\n"
    "    (indexed by SYMBOL; one column per metric found on the page)";

const char *DOC_HISTORY =
    "Get dividend history table for a stock symbol.\n\n"
    "Parses the dividend history rows including ex-dividend date, cash amount,\n"
    "record date and pay date; a cell missing from a row is a missing value.\n\n"
    "Args:\n"
    "    symbol: Stock symbol (e.g., 'OGDC')\n"
    "    format: 'dataframe' or 'json'\n\n"
    "Returns:\n"
    "    DataFrame of dividend history or JSON list, None if failed\n"
    "    (indexed by SYMBOL)";

}  // namespace

TICKORA_MODULE_INIT(dividends, m) {
    m.doc() =
        "Dividends endpoint for Tickora library.\n\n"
        "Note: dividend records use their own column naming (the dividend site's labels, such as\n"
        "'Dividend Yield' or 'Cash Amount', tidied to upper case), which differs from the\n"
        "conventions used elsewhere in the library: read the columns off the returned frame\n"
        "rather than assuming the standard names.";
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union", "List"});
    rt::bind_logger(m);
    rt::from_import(m, "tickora.core.fetch", {"get_html"});
    rt::from_import(m, "tickora.core.utils", {"validate_symbol", "beautify_dataframe"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});
    rt::from_import(m, "tickora.endpoints.constants", {"get_dividend_url"});

    m.def("get_dividend_info", &get_dividend_info, "symbol"_a.none(), "format"_a.none() = "dataframe",
          nb::sig("def get_dividend_info(symbol: str, format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          DOC_INFO);
    m.def("get_dividend_history", &get_dividend_history, "symbol"_a.none(), "format"_a.none() = "dataframe",
          nb::sig("def get_dividend_history(symbol: str, format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          DOC_HISTORY);
    own_get_html = m.attr("get_html").ptr();
    Py_INCREF(own_get_html);
    nb::list all;
    all.append("get_dividend_info");
    all.append("get_dividend_history");
    rt::set(m, "__all__", all);
}
