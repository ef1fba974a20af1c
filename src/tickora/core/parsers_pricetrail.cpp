// Parsers of the portal's intraday and end-of-day JSON price feeds.
//
// Both feeds answer {"data": [...]}; each row is a list read by position:
//   intraday:    [epoch seconds, price, volume]
//   end-of-day:  [epoch seconds or milliseconds, close, volume, open]
// A feed may also give the series as columns (a mapping of column name to
// values, or a list of records); then the columns are read by name.
#include "parsers_internal.hpp"

namespace {

nb::object G(const char *name) { return parsers::global(name); }

nb::list names(std::initializer_list<const char *> cols) {
    nb::list out;
    for (const char *c : cols) out.append(nb::str(c));
    return out;
}

// The rows under "data", or an invalid object when the feed has none.
nb::object feed_rows(nb::handle data) {
    if (!PyDict_Check(data.ptr())) return nb::object();
    PyObject *rows = PyDict_GetItemString(data.ptr(), "data");  // borrowed
    if (!rows) return nb::object();
    return nb::borrow(rows);
}

// Row form: every item a list of at least `width` items. Returns the columns
// read by position, or false when the rows are not of that form.
bool read_rows(nb::handle rows, size_t width, std::vector<nb::list> &cols) {
    if (!PyList_Check(rows.ptr())) return false;
    Py_ssize_t n = PyList_GET_SIZE(rows.ptr());
    if (n == 0) return false;
    cols.clear();
    for (size_t k = 0; k < width; ++k) cols.emplace_back();
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *row = PyList_GET_ITEM(rows.ptr(), i);
        if (!PyList_Check(row) && !PyTuple_Check(row)) return false;
        if (PySequence_Fast_GET_SIZE(row) < (Py_ssize_t) width) return false;
        for (size_t k = 0; k < width; ++k)
            cols[k].append(nb::borrow(PySequence_Fast_GET_ITEM(row, (Py_ssize_t) k)));
    }
    return true;
}

// Column form: a frame whose column names are upper-cased.
nb::object column_frame(nb::handle pd, nb::handle rows) {
    nb::object df = pd.attr("DataFrame")(rows);
    nb::list upper;
    for (nb::handle c : df.attr("columns")) upper.append(nb::str(c).attr("upper")());
    df.attr("columns") = upper;
    return df;
}

nb::object numeric(nb::handle pd, nb::handle values) {
    return pd.attr("to_numeric")(pd.attr("Series")(values), "errors"_a = "coerce");
}

// Epoch numbers to naive Karachi wall-clock times. Values above 1e12 are
// milliseconds, the rest seconds; anything unreadable becomes NaT.
nb::object epoch_to_karachi(nb::handle pd, nb::handle values) {
    nb::object num = numeric(pd, values);
    nb::object ms = num.attr("where")(num.attr("__gt__")(1e12)).attr("__truediv__")(1000.0);
    num = ms.attr("fillna")(num);
    nb::object t = pd.attr("to_datetime")(num, "unit"_a = "s", "utc"_a = true, "errors"_a = "coerce");
    return t.attr("dt").attr("tz_convert")("Asia/Karachi").attr("dt").attr("tz_localize")(nb::none());
}

// Intraday ticks: columns TIMESTAMP (Karachi time), PRICE, VOLUME, oldest first.
nb::object parse_intraday(nb::handle data) {
    try {
        nb::object rows = feed_rows(data);
        if (!rows.is_valid()) return nb::none();
        nb::object pd = G("pd");
        nb::dict columns;
        std::vector<nb::list> cols;
        if (read_rows(rows, 3, cols)) {
            columns["TIMESTAMP"] = epoch_to_karachi(pd, cols[0]).attr("to_numpy")();
            columns["PRICE"] = numeric(pd, cols[1]).attr("to_numpy")();
            columns["VOLUME"] = numeric(pd, cols[2]).attr("to_numpy")();
        } else if (PyList_Check(rows.ptr()) && PyList_GET_SIZE(rows.ptr()) == 0) {
            columns["TIMESTAMP"] = nb::list();
            columns["PRICE"] = nb::list();
            columns["VOLUME"] = nb::list();
        } else {
            if (PyList_Check(rows.ptr()) && !PyDict_Check(PyList_GET_ITEM(rows.ptr(), 0)))
                return nb::none();
            nb::object df = column_frame(pd, rows);
            if (!rt::has_column(df, "TIMESTAMP")) return nb::none();
            columns["TIMESTAMP"] = epoch_to_karachi(pd, df["TIMESTAMP"]).attr("to_numpy")();
            for (const char *c : {"PRICE", "VOLUME"}) {
                if (!rt::has_column(df, c)) df[c] = nb::none();
                columns[c] = numeric(pd, df[c]).attr("to_numpy")();
            }
        }
        nb::object df = pd.attr("DataFrame")(columns);
        df = df.attr("sort_values")("TIMESTAMP", "kind"_a = "stable");
        return df.attr("reset_index")("drop"_a = true);
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        return nb::none();
    }
}

// End-of-day series: indexed by DATE (the trading day), columns OPEN, CLOSE,
// VOLUME, and HIGH and LOW where the feed carries them, oldest first.
nb::object parse_eod(nb::handle data) {
    try {
        nb::object rows = feed_rows(data);
        if (!rows.is_valid()) return nb::none();
        nb::object pd = G("pd");
        nb::object dates;
        nb::dict values;  // column name -> values
        std::vector<nb::list> cols;
        if (read_rows(rows, 4, cols)) {
            dates = cols[0];
            values["OPEN"] = cols[3];
            values["CLOSE"] = cols[1];
            values["VOLUME"] = cols[2];
        } else if (PyList_Check(rows.ptr()) && PyList_GET_SIZE(rows.ptr()) == 0) {
            dates = nb::list();
            for (const char *c : {"OPEN", "CLOSE", "VOLUME"}) values[c] = nb::list();
        } else {
            if (PyList_Check(rows.ptr()) && !PyDict_Check(PyList_GET_ITEM(rows.ptr(), 0)))
                return nb::none();
            nb::object df = column_frame(pd, rows);
            const char *time_col = rt::has_column(df, "TIMESTAMP") ? "TIMESTAMP"
                                   : rt::has_column(df, "DATE")    ? "DATE"
                                                               : nullptr;
            if (!time_col) return nb::none();
            dates = df[time_col];
            for (const char *c : {"OPEN", "HIGH", "LOW", "CLOSE", "VOLUME"})
                if (rt::has_column(df, c)) values[c] = df[c].attr("tolist")();
        }

        // Dates: epoch numbers become the Karachi trading day; texts are read as dates.
        nb::object num = numeric(pd, dates);
        nb::object when;
        if (rt::truthy(num.attr("notna")().attr("any")()) || rt::len(num) == 0)
            when = epoch_to_karachi(pd, dates).attr("dt").attr("normalize")();
        else
            when = pd.attr("to_datetime")(pd.attr("Series")(dates), "errors"_a = "coerce");

        nb::dict columns;
        for (const char *c : {"OPEN", "HIGH", "LOW", "CLOSE", "VOLUME"})
            if (values.contains(c)) columns[c] = numeric(pd, values[c]).attr("to_numpy")();
        nb::object index = pd.attr("DatetimeIndex")(when.attr("to_numpy")(), "name"_a = "DATE");
        nb::object df = pd.attr("DataFrame")(columns, "index"_a = index);
        if (rt::len(df.attr("columns")) == 0)
            df = pd.attr("DataFrame")("index"_a = index);
        return df.attr("sort_index")("kind"_a = "stable");
    } catch (nb::python_error &e) {
        if (!rt::is_exception(e)) throw;
        return nb::none();
    }
}

}  // namespace

void parsers::register_pricetrail(nb::module_ &m) {
    m.def("parse_pricetrail_intraday_json", &parse_intraday, "data"_a.none(),
          nb::sig("def parse_pricetrail_intraday_json(data)"),
          "Parse the intraday feed into a DataFrame.\n\n"
          "Args:\n    data: Decoded feed, {'data': [[epoch seconds, price, volume], ...]}.\n\n"
          "Returns:\n    DataFrame with TIMESTAMP (Asia/Karachi time), PRICE and VOLUME, oldest\n"
          "    first; None when the feed has no usable data.");
    m.def("parse_pricetrail_eod_json", &parse_eod, "data"_a.none(),
          nb::sig("def parse_pricetrail_eod_json(data)"),
          "Parse the end-of-day feed into a DataFrame.\n\n"
          "Args:\n    data: Decoded feed, {'data': [[timestamp, close, volume, open], ...]}; the\n"
          "    timestamp is in seconds or milliseconds since the epoch.\n\n"
          "Returns:\n    DataFrame indexed by DATE (trading day) with OPEN, CLOSE, VOLUME (and HIGH,\n"
          "    LOW when the feed carries them), oldest first; None when the feed has no usable data.");
}
