// tickora.endpoints.sectors: the sector summary and one sector's constituents,
// both from the portal's sector-summary page.
#include "htmldom_py.hpp"
#include "rt.hpp"
#include "symbolcell.hpp"

#include <string>
#include <utility>
#include <vector>

// Turns the tables of one web page, or the matching JSON feed, into pandas frames. The two public
// getters fetch the page, have it parsed, check for an empty result, tidy the frame and convert it
// to JSON on request. Constituents have one shared reader, read_constituents, which works on
// either of two tree types with the same methods. Helpers such as the fetcher and the tidying step
// are looked up as module globals, so module set-up must have bound them first. Python errors that
// rt::is_exception accepts are logged and become None; others pass to the caller.
TICKORA_MODULE_STATE("tickora.endpoints.sectors")

namespace {

nb::object fetch_page() {
    // Both getters come through here with the same URL, timeout and ttl, so a change to these
    // values affects the summary and the constituents alike.
    return G("fetch_html")(G("SECTOR_SUMMARY_URL"), "timeout"_a = 30.0, "ttl"_a = 300);
}

// A missing or empty sector_code keeps the whole summary; any other code narrows it to the rows
// whose index equals the upper-cased code. A value without an upper method raises inside the try
// and so ends as a logged error and None.
nb::object get_sector_summary(nb::object sector_code, nb::object format) {
    try {
        log("info", "Fetching sector summary data");
        nb::object html = fetch_page();
        // This global is the parser that set-up imports from tickora.core.parsers. The C++
        // function of the same name further down is bound to Python as _parse_sector_summary_html,
        // with a leading underscore, and is not what this lookup finds.
        nb::object df = G("parse_sector_summary_html")(html);
        if (rt::none_or_empty(df)) {
            log("warning", "No sector data parsed");
            return nb::none();
        }
        if (rt::truthy(sector_code)) {
            // One sector's row of the summary, found by its code.
            nb::object code = sector_code.attr("upper")();
            // Calling __eq__ by name gives pandas' element-by-element mask, where a plain C++
            // comparison would give a single bool. Indexing loc with a mask keeps a DataFrame even
            // for one match, which the empty test and the tidying below rely on.
            nb::object mask = df.attr("index").attr("__eq__")(code);
            df = df.attr("loc")[mask];
            if (rt::truthy(df.attr("empty"))) {
                log("warning", rt::cat("No data found for sector ", sector_code));
                return nb::none();
            }
        }
        df = G("beautify_dataframe")(df);
        log("info", rt::cat("Successfully fetched sector summary data: ", (long) rt::len(df), " sectors"));
        if (rt::is_json(format)) return G("to_json")(df);
        return df;
    } catch (nb::python_error &e) {
        // Errors that rt::is_exception refuses must go on to the caller; swallowing them here
        // would turn them into an ordinary None result.
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching sector summary data: ", e.value()));
        return nb::none();
    }
}


// ------------------------------------------------------------ private parsers

std::string upper(std::string s) {
    // The cast to unsigned char matters because std::toupper is undefined for negative values,
    // which bytes of non-ASCII text can be where char is signed. The string came in by value, so
    // the caller's copy keeps its case.
    for (auto &c : s) c = (char) std::toupper((unsigned char) c);
    return s;
}

// Reads the page's first table with pandas, normalises its headers, indexes it by sector code and
// converts the figure columns to numbers. A page without tables, an empty table or an error gives
// None. A table lacking some expected columns still gives a frame, without those columns.
nb::object parse_sector_summary_html(nb::object soup) {
    try {
        nb::list tables = nb::list(soup.attr("find_all")("table"));
        if (rt::len(tables) == 0) {
            log("warning", "No tables found in sector summary HTML");
            return nb::none();
        }
        nb::object table = tables[0];
        nb::object pd = rt::import("pandas");
        nb::object StringIO = rt::import_from("io", "StringIO");
        // Both read_html calls take this same markup, so a column label found in the first reading
        // names the same column in the second.
        nb::object markup = rt::clamp_spans(rt::pystr(rt::str(table)));
        nb::object frames = pd.attr("read_html")(StringIO(markup));
        if (rt::len(frames) == 0) {
            log("warning", "No data extracted from sector summary table");
            return nb::none();
        }
        // Sector codes are text ("0801"): read that column again without
        // number conversion so the leading zero stays.
        nb::dict as_text;
        // The label is stripped and upper-cased for the comparison but stored as pandas gave it,
        // because converters are matched by the frame's own label. A header " Sector Code "
        // therefore passes the test and is still found in the second reading. Labels that are not
        // text are passed over.
        for (nb::handle c : frames[0].attr("columns"))
            if (nb::isinstance<nb::str>(c) && upper(rt::str(c.attr("strip")())) == "SECTOR CODE")
                as_text[c] = nb::borrow(reinterpret_cast<PyObject *>(&PyUnicode_Type));
        if (rt::len(as_text) > 0) frames = pd.attr("read_html")(StringIO(markup), "converters"_a = as_text);
        nb::object df = frames[0];
        if (rt::truthy(df.attr("empty"))) {
            log("warning", "Empty DataFrame extracted from sector summary table");
            return nb::none();
        }
        nb::list names;
        // Normalising comes before the renaming, whose keys are upper case without outer spaces:
        // "Advance " becomes "ADVANCE" here and "ADVANCES" below. A label that is not text has no
        // strip method, so such a table ends in the catch with None.
        for (nb::handle c : df.attr("columns")) names.append(c.attr("strip")().attr("upper")());
        df.attr("columns") = names;
        nb::dict mapping;
        mapping["SECTOR CODE"] = "SECTOR_CODE";
        mapping["SECTOR NAME"] = "SECTOR_NAME";
        mapping["ADVANCE"] = "ADVANCES";
        mapping["DECLINE"] = "DECLINES";
        mapping["UNCHANGE"] = "UNCHANGED";
        mapping["TURNOVER"] = "TURNOVER";
        mapping["MARKET CAP. (B)"] = "MARKET_CAP";
        // Names in the mapping that the table lacks are ignored by rename, and columns outside the
        // mapping keep their names.
        df = df.attr("rename")("columns"_a = mapping);
        // Without a code column the frame keeps pandas' default row numbers as its index and is
        // still returned.
        if (rt::has_column(df, "SECTOR_CODE")) df = df.attr("set_index")("SECTOR_CODE");
        // The two columns with large figures are turned to text first, since the str methods need
        // text and pandas may already have read them as numbers. A cell "1,234 567" becomes
        // "1234567" and then a number. Text that is still no number becomes NaN through "coerce"
        // rather than failing the whole parse.
        for (const char *col : {"ADVANCES", "DECLINES", "UNCHANGED", "TURNOVER", "MARKET_CAP"}) {
            if (!rt::has_column(df, col)) continue;
            nb::object values = df[col];
            std::string c(col);
            if (c == "TURNOVER" || c == "MARKET_CAP")
                values = values.attr("astype")(nb::str("str"))
                             .attr("str").attr("replace")(",", "", "regex"_a = false)
                             .attr("str").attr("replace")(" ", "", "regex"_a = false);
            nb::dict kw;
            kw[col] = pd.attr("to_numeric")(values, "errors"_a = "coerce");
            df = df.attr("assign")(**kw);
        }
        log("info", rt::cat("Successfully parsed sector summary HTML: ", (long) rt::len(df), " sectors"));
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error parsing sector summary HTML: ", e.value()));
        return nb::none();
    }
}

// Codes whose table is the oil and gas one; only these may fall back on a
// table that merely mentions oil and gas.
bool is_oil_gas_code(const std::string &upper_code) {
    // The argument must already be upper case: "O&GMCs" matches here only as "O&GMCS", unlike the
    // position table in read_constituents, which holds the mixed-case spelling.
    return upper_code == "0820" || upper_code == "O&GMCS" || upper_code == "OIL & GAS";
}

// The page as the constituents reader walks it: BeautifulSoup's tree of it
// (the documented reading) or the document reader's (SoupTree, DocTree).
// Tables, rows and cells are numbered by the tree; texts are Python str.
struct SoupTree {
    // rows_ and cells_ hold the table and row asked for last, so calls must run in order: rows(t),
    // then cells(r), then cell_text(c) or symbol(). A later cells(r) replaces what the earlier one
    // found.
    nb::list tables_, rows_, cells_;
    // Must be set after construction and before symbol() is called. It takes a cell and returns a
    // mapping from which "symbol" and "tags" are read.
    nb::object cell_reader;
    explicit SoupTree(nb::handle soup) : tables_(soup.attr("find_all")("table")) {}
    Py_ssize_t tables() const { return rt::len(tables_); }
    nb::object table_text(Py_ssize_t i) const { return tables_[i].attr("get_text")(); }
    // The texts of the table's first row's th and td cells; false when it has no row.
    bool header(Py_ssize_t t, std::vector<std::string> &texts) const {
        // The first tr at any depth is also row 0 of rows(t), which is why the reader can start
        // its data rows at 1.
        nb::object row = tables_[t].attr("find")("tr");
        if (row.is_none()) return false;
        for (nb::handle cell : row.attr("find_all")(nb::list(nb::make_tuple("th", "td"))))
            texts.push_back(rt::to_string(cell.attr("get_text")("strip"_a = true)));
        return true;
    }
    Py_ssize_t rows(Py_ssize_t t) {
        rows_ = nb::list(tables_[t].attr("find_all")("tr"));
        return rt::len(rows_);
    }
    Py_ssize_t cells(Py_ssize_t r) {
        // Header cells are left out, so a row made up of th cells counts zero cells and the reader
        // skips it.
        cells_ = nb::list(rows_[r].attr("find_all")("td"));
        return rt::len(cells_);
    }
    nb::object cell_text(Py_ssize_t c) const { return cells_[c].attr("get_text")("strip"_a = true); }
    std::pair<nb::object, nb::object> symbol() const {
        // Reads the first cell of the current row, so cells(r) must have returned at least 1
        // beforehand.
        nb::object info = cell_reader(cells_[0]);
        return {info["symbol"], info["tags"]};
    }
};

// The same walk over the document reader's node array, with nodes held as indices instead of
// Python objects. It keeps a reference to the document, which must outlive the tree. The order of
// calls is that of SoupTree: rows, then cells, then the texts or the symbol of that row.
struct DocTree {
    const rt::dom::Document &doc;
    rt::dom::SymbolCellReader reader;
    std::vector<uint32_t> tables_, rows_, cells_;
    explicit DocTree(const rt::dom::Document &d) : doc(d), reader(d) {
        for (uint32_t k = 1; k < d.nodes.size(); ++k)
            if (d.is(k, "table")) tables_.push_back(k);
    }
    Py_ssize_t tables() const { return (Py_ssize_t) tables_.size(); }
    nb::object table_text(Py_ssize_t i) const { return rt::pystr(doc.text(tables_[(size_t) i])); }
    // Collects descendants at every depth in document order, as find_all does. A node's
    // descendants lie between its own index and its end, which is exclusive: for a node 5 whose
    // end is 9, nodes 6, 7 and 8 are tested.
    std::vector<uint32_t> below(uint32_t i, std::initializer_list<std::string_view> names) const {
        std::vector<uint32_t> out;
        for (uint32_t k = i + 1; k < doc.nodes[i].end; ++k)
            for (auto n : names)
                if (doc.is(k, n)) out.push_back(k);
        return out;
    }
    bool header(Py_ssize_t t, std::vector<std::string> &texts) const {
        uint32_t row = doc.find(tables_[(size_t) t], "tr");
        // Index 0 stands for "not found", which is also why the table scan in the constructor
        // starts at 1.
        if (!row) return false;
        for (uint32_t cell : below(row, {"th", "td"})) texts.push_back(doc.stripped_text(cell));
        return true;
    }
    Py_ssize_t rows(Py_ssize_t t) {
        rows_ = below(tables_[(size_t) t], {"tr"});
        return (Py_ssize_t) rows_.size();
    }
    Py_ssize_t cells(Py_ssize_t r) {
        cells_ = below(rows_[(size_t) r], {"td"});
        return (Py_ssize_t) cells_.size();
    }
    nb::object cell_text(Py_ssize_t c) const { return rt::pystr(doc.stripped_text(cells_[(size_t) c])); }
    std::pair<nb::object, nb::object> symbol() const {
        rt::dom::SymbolCell cell = reader.read(cells_[0]);
        return {cell.symbol, cell.tags};
    }
};

// Picks the sector's table, names its columns from the first row, collects the remaining rows and
// converts the figures. The table is chosen by known position first, then by an exact-case text
// search, then by a search ignoring case. Tree may be any type with the methods of SoupTree and
// DocTree, so the two must keep the same behaviour for both paths to give the same frame.
template <typename Tree> nb::object read_constituents(Tree &tree, nb::object sector_code) {
    try {
        Py_ssize_t n = tree.tables();
        if (n == 0) {
            log("warning", "No tables found in sector constituents HTML");
            return nb::none();
        }
        nb::dict sector_table_mapping;
        const std::pair<const char *, int> entries[] = {{"0801", 1},  {"0802", 2},   {"0803", 3},
                                                        {"0804", 4},  {"0805", 5},   {"0820", 20},
                                                        {"O&GMCs", 20}, {"OIL & GAS", 20}};
        for (auto &kv : entries) sector_table_mapping[kv.first] = nb::int_(kv.second);
        // The lookup is exact, including case: "O&GMCs" gives 20, while "o&gmcs" gives None and is
        // left to the text searches.
        nb::object position = sector_table_mapping.attr("get")(sector_code);
        Py_ssize_t table = -1;
        // A position counts only if the page has that many tables. With 15 tables, code "0820"
        // asks for table 20, so table stays -1 and the search below takes over.
        if (!position.is_none() && nb::cast<Py_ssize_t>(position) < n) table = nb::cast<Py_ssize_t>(position);
        // An empty or blank code names no sector; a content search would take any table.
        bool empty_code = nb::isinstance<nb::str>(sector_code) && rt::len(sector_code.attr("strip")()) == 0;
        if (table < 0 && !empty_code) {
            // Both searches skip table 0, the one the summary parser reads: it lists the sectors
            // themselves, so their codes would match there first. Among the rest, the first table
            // containing the code wins.
            for (Py_ssize_t i = 1; i < n; ++i) {
                nb::object text = tree.table_text(i);
                if (rt::contains(text, sector_code)) {
                    table = i;
                    break;
                }
            }
        }
        if (table < 0) {
            // This warning ends only the exact-case search; unless the code is blank, a second
            // search with both sides upper-cased follows.
            log("warning", rt::cat("No table found for sector code ", sector_code));
            if (!empty_code) {
                nb::object code_upper = sector_code.attr("upper")();
                bool oil_gas = is_oil_gas_code(rt::str(code_upper));
                for (Py_ssize_t i = 1; i < n; ++i) {
                    nb::object text = tree.table_text(i).attr("upper")();
                    // For "o&gmcs" the upper-cased code may not appear in any table, yet a table
                    // whose text holds both "OIL" and "GAS" is accepted because the code is an oil
                    // and gas one. For any other code the text must contain the code itself.
                    if (rt::contains(text, code_upper) ||
                        (oil_gas && rt::contains(text, nb::str("OIL")) && rt::contains(text, nb::str("GAS")))) {
                        table = i;
                        log("info", rt::cat("Found sector table at index ", (long) i, " by content search"));
                        break;
                    }
                }
            }
        }
        if (table < 0) {
            log("warning", rt::cat("Could not find table for sector ", sector_code, " even after content search"));
            return nb::none();
        }

        nb::object pd = rt::import("pandas");
        std::vector<std::string> header_texts;
        // False means the table has no row at all. A first row without cells returns true with no
        // texts, and the default column names below then apply.
        if (!tree.header(table, header_texts)) {
            log("warning", "No header row found in sector constituents table");
            return nb::none();
        }
        std::vector<std::string> column_names;
        for (const std::string &text : header_texts) {
            std::string t = upper(text);
            // Tested first so that "% Change" and "Change (%)" both become "%CHANGE", while a
            // plain "Change" falls through and stays "CHANGE". Every header adds exactly one name,
            // which keeps names and cells aligned by position.
            if (t.find("CHANGE") != std::string::npos && t.find('%') != std::string::npos)
                column_names.push_back("%CHANGE");
            else if (t == "NAME")
                column_names.push_back("COMPANY_NAME");
            else
                column_names.push_back(t);
        }
        if (column_names.empty())
            // The second cell holds the company name, stored as COMPANY_NAME
            // as a named header would be.
            column_names = {"SYMBOL", "COMPANY_NAME", "LDCP",   "OPEN",    "HIGH",
                            "LOW",    "CURRENT",      "CHANGE", "%CHANGE", "VOLUME"};

        Py_ssize_t rows = tree.rows(table);
        // Row 0 is the header, so a count of 1 means there is no data.
        if (rows <= 1) {
            log("warning", "No data rows found in sector constituents table");
            return nb::none();
        }
        nb::list clean_symbols, tags_list, data_rows;
        bool any_tags = false;
        for (Py_ssize_t r = 1; r < rows; ++r) {
            // Has to come before symbol() and cell_text(), which read the cells this call stores.
            Py_ssize_t nc = tree.cells(r);
            if (nc == 0) continue;
            auto [symbol, tags] = tree.symbol();
            // Skipping happens before anything is appended, so clean_symbols, tags_list and
            // data_rows keep one entry per accepted row. They are joined by position later, and an
            // entry missing from one would shift or reject the column.
            if (!rt::truthy(symbol)) continue;
            clean_symbols.append(symbol);
            if (rt::len(tags) > 0) {
                // Several tags become one text, so tags "A" and "B" are stored as "A,B".
                tags_list.append(nb::str(",").attr("join")(tags));
                any_tags = true;
            } else {
                tags_list.append(nb::none());
            }
            nb::dict row;
            // Cell 0 is the symbol and is kept apart. Cells beyond the last column name are
            // dropped, and a row with fewer cells leaves its later columns missing in the frame.
            for (Py_ssize_t i = 1; i < nc; ++i)
                if ((size_t) i < column_names.size()) row[rt::pystr(column_names[(size_t) i])] = tree.cell_text(i);
            // A non-empty second cell is stored as COMPANY_NAME whatever its header says. Under a
            // header "Company" the text therefore appears twice, as COMPANY and as COMPANY_NAME.
            if (nc >= 2) {
                nb::object second = tree.cell_text(1);
                if (rt::truthy(second)) row["COMPANY_NAME"] = second;
            }
            data_rows.append(row);
        }
        if (rt::len(data_rows) == 0) {
            log("warning", "No valid data rows extracted from sector constituents table");
            return nb::none();
        }
        nb::object df = pd.attr("DataFrame")(data_rows);
        // Pandas refuses to insert a column that already exists; the row loop starts at cell 1, so
        // the symbol column's own header has not created one.
        df.attr("insert")(0, "SYMBOL", clean_symbols);
        // The TAG column exists only when some row has tags; rows without them then hold None.
        if (any_tags) df["TAG"] = tags_list;
        if (!rt::has_column(df, "COMPANY_NAME") && rt::has_column(df, "NAME")) {
            nb::dict kw;
            kw["COMPANY_NAME"] = df["NAME"];
            df = df.attr("assign")(**kw);
        }
        nb::dict column_mapping;
        column_mapping["CHANGE (%)"] = "%CHANGE";
        column_mapping["NAME"] = "COMPANY_NAME";
        df = df.attr("rename")("columns"_a = column_mapping);
        if (rt::has_column(df, "SYMBOL")) df = df.attr("set_index")("SYMBOL");
        for (const char *col : {"LDCP", "OPEN", "HIGH", "LOW", "CURRENT", "CHANGE", "%CHANGE", "VOLUME"}) {
            if (!rt::has_column(df, col)) continue;
            // Thousands separators are removed from every figure: 1,234.50 is a price.
            nb::object values = df[col].attr("astype")(nb::str("str"))
                                    .attr("str").attr("replace")(",", "", "regex"_a = false);
            // The sign is cut off without rescaling: "-0.52%" becomes -0.52, in percentage points
            // and not as a fraction.
            if (std::string(col) == "%CHANGE")
                values = values.attr("str").attr("replace")("%", "", "regex"_a = false);
            values = values.attr("str").attr("replace")(" ", "", "regex"_a = false);
            nb::dict kw;
            // A cell that is not a number, such as a lone dash, becomes NaN instead of ending the
            // parse.
            kw[col] = pd.attr("to_numeric")(values, "errors"_a = "coerce");
            df = df.attr("assign")(**kw);
        }
        log("info", rt::cat("Successfully parsed sector constituents HTML for ", sector_code, ": ",
                            (long) rt::len(df), " stocks"));
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error parsing sector constituents HTML: ", e.value()));
        return nb::none();
    }
}

// Has its own catch because building the tree and importing the cell reader can fail before
// read_constituents is entered, for instance when soup has no find_all. The cell reader is fetched
// on every call, so a replacement in tickerscan takes effect here.
nb::object parse_sector_constituents_html(nb::object soup, nb::object sector_code) {
    try {
        SoupTree tree(soup);
        tree.cell_reader = rt::import_from("tickora.core.tickerscan", "parse_symbol_from_td");
        return read_constituents(tree, sector_code);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error parsing sector constituents HTML: ", e.value()));
        return nb::none();
    }
}

// What the module's set-up bound as _parse_sector_constituents_html, and the
// cell reader of tickora.core.tickerscan.
PyObject *own_parser = nullptr, *own_cell_reader = nullptr;

// Takes one of two routes to the same kind of frame, then handles the result as the summary getter
// does. Failures already logged by a parser arrive here as None and are reported once more with
// the sector code.
nb::object get_sector_constituents(nb::object sector_code, nb::object format) {
    try {
        log("info", rt::cat("Fetching constituents for sector ", sector_code));
        nb::object html = fetch_page();
        nb::object df = nb::none();
        // A page too large or nested too deep for BeautifulSoup to stay
        // bounded gives no constituents.
        // While the module's parser and the cell reader of tickerscan are in
        // place, the page is read by the document reader; otherwise the
        // documented reading takes BeautifulSoup's tree of the page as the
        // document reader reads it (rows without end tags are rows).
        bool own = G("_parse_sector_constituents_html").ptr() == own_parser &&
                   rt::import_from("tickora.core.tickerscan", "parse_symbol_from_td").ptr() == own_cell_reader;
        // An empty Reading has no doc, so the branch for the BeautifulSoup tree is taken both when
        // a function has been replaced and when read_page yields no document.
        rt::dom::Reading page = own ? rt::dom::read_page(html) : rt::dom::Reading{};
        if (page.doc) {
            // The tree refers to the document owned by page, so it must not outlive page; the
            // frame built from it is made of Python objects and can.
            DocTree tree(*page.doc);
            df = read_constituents(tree, sector_code);
        } else {
            rt::dom::ClosedPage closed = rt::dom::closed_page(html);
            // When the page is refused, df stays None and the check below reports it and returns
            // None.
            if (closed.documented_ok) {
                nb::object BeautifulSoup = rt::import_from("bs4", "BeautifulSoup");
                nb::object soup = BeautifulSoup(closed.text, "html.parser");
                // Called through the module global, not directly, so that a replaced parser is the
                // one that runs.
                df = G("_parse_sector_constituents_html")(soup, sector_code);
            }
        }
        if (rt::none_or_empty(df)) {
            log("warning", rt::cat("No constituents data parsed for sector ", sector_code));
            return nb::none();
        }
        df = G("beautify_dataframe")(df);
        log("info", rt::cat("Successfully fetched constituents for sector ", sector_code, ": ", (long) rt::len(df),
                            " companies"));
        if (rt::is_json(format)) return G("to_json")(df);
        return df;
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error fetching constituents for sector ", sector_code, ": ", e.value()));
        return nb::none();
    }
}

// Shared by the two JSON parsers: builds a frame from the "data" entry, fills in absent columns
// and sets the index. It has no catch of its own; its callers turn errors into None.
nb::object feed_frame(nb::object data, const char *what, nb::object sector_code,
                      std::initializer_list<const char *> required, const char *index, const char *missing_label) {
    nb::str data_key("data");
    if (!rt::contains(data, data_key)) {
        log("warning", rt::cat("No 'data' key found in ", what, " response"));
        return nb::none();
    }
    nb::object df = G("pd").attr("DataFrame")(data[data_key]);
    // An object that is not valid means "no sector to add" and differs from Python's None, which
    // is valid and would be stored. The column is added before the check for missing ones, so
    // constituents never report SECTOR_CODE as missing.
    if (sector_code.is_valid()) df["SECTOR_CODE"] = sector_code;
    nb::list missing = rt::missing_columns(df, required);
    if (rt::len(missing) > 0) {
        log("warning", rt::cat("Missing columns in ", missing_label, " data: ", missing));
        rt::add_none_columns(df, missing);
    }
    // Both callers list their index column among the required ones, so it exists by now; if the
    // feed lacked it, the index consists of the None values just added.
    if (rt::has_column(df, index)) df = df.attr("set_index")(index);
    return df;
}

nb::object parse_sector_summary_data(nb::object data) {
    try {
        // The empty nb::object() tells feed_frame that there is no sector code to write, so
        // SECTOR_CODE has to come from the feed itself or be filled with None.
        return feed_frame(data, "sector summary", nb::object(),
                          {"SECTOR_CODE", "SECTOR_NAME", "ADVANCES", "DECLINES", "TURNOVER"}, "SECTOR_CODE",
                          "sector");
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error parsing sector summary data: ", e.value()));
        return nb::none();
    }
}

nb::object parse_sector_constituents_data(nb::object data, nb::object sector_code) {
    try {
        // The given code is written to every row and replaces any SECTOR_CODE the feed carries.
        return feed_frame(data, "sector constituents", sector_code, {"SYMBOL", "SECTOR_CODE", "CURRENT", "VOLUME"},
                          "SYMBOL", "constituents");
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        log("error", rt::cat("Error parsing sector constituents data: ", e.value()));
        return nb::none();
    }
}

const char *SUMMARY_DOC =
    "Get sector summary data.\n"
    "\n"
    "Args:\n"
    "    sector_code: Optional sector code to get constituents; a code such as \"0801\"\n"
    "        gives that sector's row of the summary.\n"
    "    format: 'dataframe' (default) or 'json'.\n"
    "\n"
    "Returns:\n"
    "    DataFrame with one row per sector, its JSON dict (list of records), or None on failure.\n"
    "\n"
    "Columns:\n"
    "    SECTOR_CODE (index): sector code as text, such as \"0801\"\n"
    "    SECTOR_NAME: sector name\n"
    "    ADVANCES: number of advancing symbols\n"
    "    DECLINES: number of declining symbols\n"
    "    UNCHANGED: number of unchanged symbols\n"
    "    TURNOVER: traded volume\n"
    "    MARKET_CAP: market capitalisation (billions)\n"
    "\n"
    "Example:\n"
    "    >>> df = get_sector_summary()\n"
    "    >>> print(df.head())\n";

const char *CONSTITUENTS_DOC =
    "Get constituents of one sector.\n"
    "\n"
    "Args:\n"
    "    sector_code: Sector code such as \"0801\", or a short sector name as the portal\n"
    "        writes it, such as \"O&GMCs\".\n"
    "    format: 'dataframe' (default) or 'json'.\n"
    "\n"
    "Returns:\n"
    "    DataFrame indexed by SYMBOL, its JSON dict (list of records), or None on failure.\n"
    "\n"
    "Columns:\n"
    "    SYMBOL (index), COMPANY_NAME, LDCP, OPEN, HIGH, LOW, CURRENT, CHANGE, %CHANGE,\n"
    "    VOLUME (as the page's table gives them), and TAG when some row carries tags.\n"
    "\n"
    "Example:\n"
    "    >>> df = get_sector_constituents(\"0801\")\n"
    "    >>> print(df.head())\n";

}  // namespace

// Binds the globals that the functions above look up by name, then the functions themselves. The
// names given here, such as "pd", "fetch_html" and "to_json", must match those passed to G.
TICKORA_MODULE_INIT(sectors, m) {
    m.doc() = "Sector summary and sector constituents from the portal's sector-summary page.";
    // The JSON parsers reach pandas through this global, while the HTML parsers import it
    // themselves; replacing pd in the module therefore changes only the former.
    rt::import_as(m, "pandas", "pd");
    rt::from_import(m, "typing", {"Optional", "Dict", "Any", "Union"});
    rt::setup_quiet_logger(m);
    rt::from_import(m, "tickora.core.fetchers", {"fetch_html", "fetch_json"});
    rt::from_import(m, "tickora.core.parsers", {"parse_sector_summary_html"});
    rt::from_import(m, "tickora.endpoints.constants", {"SECTOR_SUMMARY_URL"});
    rt::from_import(m, "tickora.core.utils", {"beautify_dataframe"});
    rt::from_import(m, "tickora.format.wireshape", {"to_json"});

    m.def("get_sector_summary", &get_sector_summary, "sector_code"_a.none() = nb::none(),
          "format"_a.none() = "dataframe",
          nb::sig("def get_sector_summary(sector_code: Optional[str] = None, format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          SUMMARY_DOC);
    m.def("get_sector_constituents", &get_sector_constituents, "sector_code"_a.none(),
          "format"_a.none() = "dataframe",
          nb::sig("def get_sector_constituents(sector_code: str, format: str = 'dataframe') -> "
                  "Optional[Union[pd.DataFrame, Dict[str, Any]]]"),
          CONSTITUENTS_DOC);
    m.def("_parse_sector_summary_html", &parse_sector_summary_html, "soup"_a.none(),
          nb::sig("def _parse_sector_summary_html(soup) -> Optional[pd.DataFrame]"),
          "Parse the sector summary page (a parsed document) into a frame indexed by SECTOR_CODE.\n"
          "\n"
          "Returns:\n"
          "    Parsed DataFrame or None if failed");
    m.def("_parse_sector_constituents_html", &parse_sector_constituents_html, "soup"_a.none(),
          "sector_code"_a.none(),
          nb::sig("def _parse_sector_constituents_html(soup, sector_code: str) -> Optional[pd.DataFrame]"),
          "Parse one sector's constituents table of the sector summary page.\n"
          "\n"
          "Args:\n"
          "    soup: BeautifulSoup object of the HTML page\n"
          "    sector_code: Sector code such as \"0801\" or a short name such as \"O&GMCs\"\n"
          "\n"
          "Returns:\n"
          "    DataFrame indexed by SYMBOL, or None if failed");
    // Must follow the binding just above, since it records that very object. The extra reference
    // is never released, so the address cannot be reused by another object and the pointer
    // comparison in get_sector_constituents stays meaningful.
    own_parser = m.attr("_parse_sector_constituents_html").ptr();
    Py_INCREF(own_parser);
    // Recorded for the same comparison: once tickerscan's function is replaced, the pointers
    // differ and pages go through the BeautifulSoup route, which calls the replacement.
    own_cell_reader = rt::import_from("tickora.core.tickerscan", "parse_symbol_from_td").ptr();
    Py_INCREF(own_cell_reader);
    m.def("_parse_sector_summary_data", &parse_sector_summary_data, "data"_a.none(),
          nb::sig("def _parse_sector_summary_data(data: Dict[str, Any]) -> Optional[pd.DataFrame]"),
          "Parse sector summary JSON data into DataFrame.\n"
          "\n"
          "Returns:\n"
          "    Parsed DataFrame or None if failed");
    m.def("_parse_sector_constituents_data", &parse_sector_constituents_data, "data"_a.none(),
          "sector_code"_a.none(),
          nb::sig("def _parse_sector_constituents_data(data: Dict[str, Any], sector_code: str) -> "
                  "Optional[pd.DataFrame]"),
          "Parse sector constituents JSON data into DataFrame.\n"
          "\n"
          "Returns:\n"
          "    Parsed DataFrame or None if failed");
}
