// tickora.endpoints.dividends: a symbol's dividend summary and dividend
// history from its page on the outside stock-analysis site.
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.endpoints.dividends")

namespace {

const char *const kSummaryLabels[] = {"Dividend Yield",   "Annual Dividend", "Ex-Dividend Date",
                                      "Payout Frequency", "Payout Ratio",    "Dividend Growth"};
const char *const kHistoryHeaders[] = {"Ex-Dividend Date", "Cash Amount", "Record Date", "Pay Date"};
constexpr Py_ssize_t kHistoryWidth = 4;

nb::object text_of(nb::handle el) { return el.attr("get_text")("strip"_a = true); }

// The dividend page of a checked symbol, or None after logging the failure.
nb::object fetch_page(nb::handle normalized) {
    nb::object soup = G("get_html")(G("get_dividend_url")(normalized));
    if (!rt::truthy(soup)) {
        log("error", rt::cat("Failed to fetch dividend page for ", normalized));
        return nb::none();
    }
    return soup;
}

// Tidies the frame under the symbol: the SYMBOL column becomes the index, so
// the rows and their JSON records carry the symbol they belong to.
nb::object finish(nb::object df, nb::handle normalized, nb::handle format) {
    df["SYMBOL"] = normalized;
    df = G("beautify_dataframe")(df, normalized);
    if (rt::is_json(format)) return G("to_json")(df);
    return df;
}

nb::object get_dividend_info(nb::handle symbol, nb::handle format) {
    try {
        nb::object normalized = G("validate_symbol")(symbol);
        log("info", rt::cat("Fetching dividend summary for ", normalized));
        nb::object soup = fetch_page(normalized);
        if (soup.is_none()) return nb::none();

        nb::list info_cards;
        for (nb::handle div : soup.attr("select")(".grid div")) {
            nb::object text = text_of(div);
            if (rt::truthy(text)) info_cards.append(text);
        }
        nb::dict summary;
        for (const char *label : kSummaryLabels) {
            nb::str key(label);
            for (nb::handle text : info_cards) {
                if (!rt::truthy(text.attr("startswith")(key))) continue;
                summary[key] = text.attr("replace")(key, "").attr("strip")();
                break;
            }
        }
        if (rt::len(summary) == 0) {
            log("warning", rt::cat("No dividend summary parsed for ", normalized));
            return nb::none();
        }
        nb::list records;
        records.append(summary);
        return finish(G("pd").attr("DataFrame")(records), normalized, format);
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
        nb::object soup = fetch_page(normalized);
        if (soup.is_none()) return nb::none();

        // Every row is cut or padded to the four named columns, so one ragged
        // row never costs the whole history.
        nb::list rows;
        nb::object table = soup.attr("select_one")("table");
        if (!table.is_none()) {
            for (nb::handle tr : table.attr("select")("tbody tr")) {
                nb::list cells;
                for (nb::handle td : tr.attr("select")("td")) {
                    if (rt::len(cells) == kHistoryWidth) break;
                    cells.append(text_of(td));
                }
                if (rt::len(cells) == 0) continue;
                while (rt::len(cells) < kHistoryWidth) cells.append(nb::none());
                rows.append(cells);
            }
        }
        if (rt::len(rows) == 0) {
            log("warning", rt::cat("No dividend history found for ", normalized));
            return nb::none();
        }
        nb::list headers;
        for (const char *h : kHistoryHeaders) headers.append(h);
        return finish(G("pd").attr("DataFrame")(rows, "columns"_a = headers), normalized, format);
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
    nb::list all;
    all.append("get_dividend_info");
    all.append("get_dividend_history");
    rt::set(m, "__all__", all);
}
