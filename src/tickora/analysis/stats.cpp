// tickora.analysis.stats: statistics over price frames that the caller passes in.
//
// Every statistic starts from the returns series of a frame's price column and
// is one pandas or numpy call on whole series; the correlation matrix is
// computed here, as pandas' pairwise .corr() defines it. The per-frame
// functions also take a dict of symbol to frame and answer with a dict of
// results. Nothing is fetched, cached or logged; nothing is caught.
#include "rt.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

TICKORA_MODULE_STATE("tickora.analysis.stats")

namespace {

// Price column candidates, tried list after list, in order.
const char *const kPsxColumns[] = {"LDCP", "CURRENT", "CLOSE", "Close"};
const char *const kStandardColumns[] = {"CLOSE", "Close", "close"};

// What set-up bound: the batch path over a dict is taken only while these
// globals are still the module's own (a caller's replacement is called entry
// by entry, as documented).
PyObject *own_pd = nullptr, *own_np = nullptr, *own_price_column = nullptr, *own_returns = nullptr,
         *own_volatility = nullptr, *own_var = nullptr, *own_cvar = nullptr, *own_beta = nullptr,
         *own_correlation = nullptr;

nb::object nan() { return G("np").attr("nan"); }

nb::object binop(nb::handle a, nb::handle b, PyObject *(*op)(PyObject *, PyObject *)) {
    PyObject *r = op(a.ptr(), b.ptr());
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

nb::object compare(nb::handle a, nb::handle b, int op) {
    PyObject *r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

bool is_mapping(nb::handle v) { return PyDict_Check(v.ptr()); }

nb::object name_of_type(nb::handle v) { return nb::handle((PyObject *) Py_TYPE(v.ptr())).attr("__name__"); }

nb::object all_rows() { return nb::slice(nb::none(), nb::none(), nb::none()); }

// ------------------------------------------------------------ careless input

// `value` must be a DataFrame (or, where the function has a mapping form, a dict).
void require_frame(nb::handle value, const char *func, const char *param, bool mapping_form) {
    nb::object pd = G("pd");
    if (rt::isinstance(value, pd.attr("DataFrame")) || (mapping_form && is_mapping(value))) return;
    std::string msg = rt::cat(func, "() expects ", param, " to be ",
                              mapping_form ? "a DataFrame or a dict of {symbol: DataFrame}" : "a DataFrame",
                              ", got ", name_of_type(value), ".");
    if (rt::isinstance(value, pd.attr("Series"))) msg += " Make it a frame first, e.g. prices.to_frame('CLOSE').";
    rt::raise(PyExc_TypeError, msg);
}

// TypeError naming the first five keys whose values are not frames.
template <typename Name>
[[noreturn]] void raise_offending(const Name &func, const Name &param, nb::handle offending) {
    nb::object shown = offending.attr("__getitem__")(nb::slice(nb::none(), nb::int_(5), nb::none()));
    rt::raise(PyExc_TypeError,
              rt::cat(func, "(): ", param, " values must be DataFrames; these are not: ", rt::repr(shown)));
}

// Every value of the dict is a DataFrame or a dict (which nests).
void require_frame_values(nb::handle mapping, const char *func, const char *param) {
    nb::object frame_cls = G("pd").attr("DataFrame");
    nb::list offending;
    for (nb::handle item : mapping.attr("items")()) {
        nb::object value = item[1];
        if (!is_mapping(value) && !rt::isinstance(value, frame_cls)) offending.append(item[0]);
    }
    if (rt::len(offending) > 0) raise_offending(func, param, offending);
}

// A number as a message shows it (2.5); anything else by its type's name.
std::string shown(nb::handle value) {
    nb::object np = G("np");
    if (PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()) || rt::isinstance(value, np.attr("number")))
        return rt::str(value);
    return rt::str(name_of_type(value));
}

// `column` is None or one label: a list or another unhashable value is none.
void require_label(nb::handle column, const char *func) {
    if (column.is_none() || PyObject_Hash(column.ptr()) != -1) return;
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
    PyErr_Clear();
    rt::raise(PyExc_TypeError, rt::cat(func, "() expects column to be one column label such as 'CLOSE', got ",
                                       name_of_type(column), "."));
}

// `confidence_level` is a tail probability between 0 and 1.
void require_level(nb::handle level, const char *func, const char *measure) {
    nb::object np = G("np");
    bool number = PyFloat_Check(level.ptr()) || PyLong_Check(level.ptr()) ||
                  rt::isinstance(level, np.attr("floating")) || rt::isinstance(level, np.attr("integer"));
    double x = number ? PyFloat_AsDouble(level.ptr()) : std::nan("");
    if (x == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        x = std::nan("");  // an integer too large for a float: out of range
    }
    if (x >= 0.0 && x <= 1.0) return;
    rt::raise(number ? PyExc_ValueError : PyExc_TypeError,
              rt::cat(func, "() expects confidence_level to be a fraction between 0 and 1 (0.05 for the 95% ",
                      measure, "), got ", shown(level), "."));
}

// `lag` is a whole number of rows (a negative one pairs each return with a later one).
void require_lag(nb::handle lag, const char *func) {
    if (PyLong_Check(lag.ptr()) || rt::isinstance(lag, G("np").attr("integer"))) return;
    rt::raise(PyExc_TypeError, rt::cat(func, "() expects lag to be a whole number of rows, got ", shown(lag), "."));
}

// Raises `type` with `msg`, the error being handled as its cause.
[[noreturn]] void raise_from(nb::python_error &cause, nb::handle type, const std::string &msg) {
    nb::object error = type(nb::str(msg.data(), msg.size()));
    PyException_SetCause(error.ptr(), nb::borrow(cause.value()).release().ptr());
    PyErr_SetObject(type.ptr(), error.ptr());
    throw nb::python_error();
}

// Returns are paired with another frame's by their labels: none may repeat.
// `who` names the frame (a parameter, or an entry of a dict).
void require_unique_labels(nb::handle index, const char *func, const std::string &who) {
    if (rt::truthy(index.attr("is_unique"))) return;
    nb::object repeated = index[index.attr("duplicated")()][nb::int_(0)];
    rt::raise(PyExc_ValueError,
              rt::cat(func, "(): ", who, " has repeated dates (", repeated,
                      " appears more than once); returns are paired by date, so each date must appear once."));
}

void require_unique_dates(nb::handle r, const char *func, const std::string &who) {
    require_unique_labels(r.attr("index"), func, who);
}

bool multi_columns(nb::handle columns) { return nb::cast<long>(columns.attr("nlevels")) > 1; }

// Up to five column labels, as a list display.
std::string some_labels(nb::handle labels) {
    nb::list first;
    Py_ssize_t n = 0;
    for (nb::handle label : labels) {
        if (n++ == 5) break;
        first.append(label);
    }
    return rt::repr(first) + (rt::len(labels) > 5 ? " and more" : "");
}

// The price labels that detection tries, in order.
nb::list price_labels() {
    nb::list out;
    for (const char *c : kPsxColumns) out.append(nb::str(c));
    for (const char *c : kStandardColumns) out.append(nb::str(c));
    return out;
}

// A full label of MultiIndex columns to suggest: the first whose last part is
// one of `wanted`, else the first with it as any part, else the first.
nb::object example_label(nb::handle columns, nb::handle wanted) {
    auto is_wanted = [&](nb::handle part) { return PyUnicode_Check(part.ptr()) && rt::contains(wanted, part); };
    for (nb::handle label : columns)
        if (is_wanted(label[nb::int_(-1)])) return nb::borrow(label);
    for (nb::handle label : columns)
        for (nb::handle part : label)
            if (is_wanted(part)) return nb::borrow(label);
    return columns[nb::int_(0)];
}

// The frame's column `label` as one numeric Series.
nb::object price_series(nb::handle df, nb::handle label) {
    nb::object prices = nb::borrow(df)[label];
    nb::object pd = G("pd");
    if (!rt::isinstance(prices, pd.attr("Series"))) {
        nb::object columns = df.attr("columns");
        if (!multi_columns(columns))
            rt::raise(PyExc_ValueError,
                      rt::cat("Column ", rt::repr(label), " appears ", (long) rt::len(prices.attr("columns")),
                              " times in the DataFrame; expected a single price column."));
        // The first part of labels of MultiIndex columns selects every column under it.
        nb::list levels;
        if (PyTuple_Check(label.ptr()))
            for (nb::handle part : label) levels.append(part);
        else
            levels.append(label);
        nb::object under = columns[columns.attr("get_locs")(levels)];
        rt::raise(PyExc_ValueError,
                  rt::cat("Column ", rt::repr(label), " is only part of the DataFrame's MultiIndex column labels "
                          "and selects ", (long) rt::len(under), " columns: ", some_labels(under),
                          ". Pass one full label as column, such as column=", rt::repr(example_label(under, price_labels())),
                          ", or a dict of one DataFrame per symbol."));
    }
    nb::object dtype = prices.attr("dtype");
    std::string kind = rt::str(dtype.attr("kind"));
    if (kind == "b" || kind == "M" || kind == "m" || rt::isinstance(dtype, pd.attr("StringDtype")))
        rt::raise(PyExc_TypeError,
                  rt::cat("Price column ", rt::repr(label), " holds ", dtype, " values; expected numbers."));
    return prices;
}

// The mapping form: {key: <function>(frame, *rest)} over the dict's items, in order.
nb::object per_entry(nb::handle mapping, const char *function, nb::tuple rest) {
    nb::object f = G(function);
    nb::dict out;
    for (nb::handle item : mapping.attr("items")()) {
        nb::object key = item[0], frame = item[1];
        out[key] = f(frame, *rest);
    }
    return out;
}

nb::object series_of(nb::handle df, nb::handle column) { return G("returns")(df, column); }

// ------------------------------------------------------ price column, returns

// `label in columns`, as the frame's columns answer it. When every label is
// a plain str, plain str labels are compared here: the same answer without
// an index lookup per label tried.
class ColumnLookup {
  public:
    explicit ColumnLookup(nb::handle columns) : columns_(nb::borrow(columns)) {
        if ((PyObject *) Py_TYPE(columns.ptr()) != G("pd").attr("Index").ptr()) return;
        nb::object labels = columns.attr("tolist")();
        if (!PyList_CheckExact(labels.ptr())) return;
        for (nb::handle label : labels)
            if (!PyUnicode_CheckExact(label.ptr())) return;
        labels_ = labels;
    }
    bool has(nb::handle label) const {
        if (!labels_.is_valid() || !PyUnicode_CheckExact(label.ptr())) return rt::contains(columns_, label);
        for (nb::handle own : labels_)
            if (PyUnicode_Compare(own.ptr(), label.ptr()) == 0) return true;
        return false;
    }

  private:
    nb::object columns_, labels_;
};

nb::object get_price_column(nb::object df, nb::object column) {
    require_label(column, "_get_price_column");
    nb::object columns = df.attr("columns");
    ColumnLookup lookup(columns);
    auto multi = [&] { return multi_columns(columns) && rt::len(columns) > 0; };
    if (!column.is_none()) {
        if (lookup.has(column)) return column;
        std::string why;
        if (multi()) {
            nb::list wanted;
            if (PyUnicode_Check(column.ptr())) wanted.append(column);
            why = rt::cat(": its columns are a MultiIndex, so a column is named by a full label such as ",
                          rt::repr(example_label(columns, wanted)));
        }
        rt::raise(PyExc_ValueError, rt::cat("Column '", column, "' not found in DataFrame", why,
                                            ". Available columns: ", rt::repr(nb::list(columns))));
    }
    for (const char *c : kPsxColumns)
        if (nb::str label(c); lookup.has(label)) return std::move(label);
    for (const char *c : kStandardColumns)
        if (nb::str label(c); lookup.has(label)) return std::move(label);
    nb::list psx_columns, standard_columns;
    for (const char *c : kPsxColumns) psx_columns.append(nb::str(c));
    for (const char *c : kStandardColumns) standard_columns.append(nb::str(c));
    nb::object expected = binop(psx_columns, standard_columns, PyNumber_Add);
    if (multi())
        rt::raise(PyExc_ValueError,
                  rt::cat("No single price column found: the DataFrame's columns are a MultiIndex, so a price "
                          "column is named by a full label such as ", rt::repr(example_label(columns, expected)),
                          ". Pass it as column, or a dict of one DataFrame per symbol. Available columns: ",
                          rt::repr(nb::list(columns))));
    rt::raise(PyExc_ValueError, rt::cat("No close price column found. Available columns: ",
                                        rt::repr(nb::list(columns)), ". Expected one of: ", rt::repr(expected)));
}

// The defined changes, or all of them when none is defined (a one-row frame,
// a column without a price) rather than an empty series.
nb::object defined_changes(nb::object changes) {
    nb::object defined = changes.attr("dropna")();
    if (rt::truthy(defined.attr("empty")) && !rt::truthy(changes.attr("empty"))) return changes;
    return defined;
}

nb::object returns_batch(nb::handle mapping, nb::handle column);
nb::object returns_of_plain_frame(nb::handle df, nb::handle column);

bool batch_allowed(const char *function, PyObject *own_function) {
    return is_own(function, own_function) && is_own("returns", own_returns) &&
           is_own("_get_price_column", own_price_column) && is_own("pd", own_pd) && is_own("np", own_np);
}

nb::object returns(nb::object df, nb::object column) {
    require_label(column, "returns");
    if (is_mapping(df)) {
        require_frame_values(df, "returns", "df");
        if (batch_allowed("returns", own_returns)) return returns_batch(df, column);
        return per_entry(df, "returns", nb::make_tuple(column));
    }
    require_frame(df, "returns", "df", true);
    if (batch_allowed("returns", own_returns)) {
        nb::object r = returns_of_plain_frame(df, column);
        if (r.is_valid()) return r;
    }
    nb::object label = G("_get_price_column")(df, column);
    nb::object prices = price_series(df, label).attr("ffill")().attr("bfill")();
    return defined_changes(prices.attr("pct_change")());
}

// ------------------------------------------------ statistics of one series

nb::object volatility_of(nb::handle r, nb::handle window) {
    nb::object rolling;
    try {
        rolling = r.attr("rolling")(window);
    } catch (nb::python_error &e) {
        // pandas refuses the window itself: say which argument it was.
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        nb::handle type = e.matches(PyExc_ValueError) ? PyExc_ValueError : PyExc_TypeError;
        raise_from(e, type, rt::cat("volatility() cannot use window ", rt::repr(window), ": ", e.value()));
    }
    return rolling.attr("std")();
}

nb::object var_of(nb::handle r, nb::handle percent) {
    if (rt::len(r) < 10) return nan();
    return G("np").attr("percentile")(r, percent);
}

// The mean of the returns at or below the threshold.
nb::object tail_mean(nb::handle r, nb::handle threshold) { return r[compare(r, threshold, Py_LE)].attr("mean")(); }

// Two returns series joined on their common row labels.
nb::object align_pair(nb::handle r1, nb::handle r2) {
    nb::list both;
    both.append(r1);
    both.append(r2);
    return G("pd").attr("concat")(both, "axis"_a = 1, "join"_a = "inner");
}

nb::object correlation_of(nb::handle r1, nb::handle r2) {
    nb::object aligned = align_pair(r1, r2);
    if (rt::len(aligned) < 2) return nan();
    nb::object iloc = aligned.attr("iloc");
    return iloc[nb::make_tuple(all_rows(), 0)].attr("corr")(iloc[nb::make_tuple(all_rows(), 1)]);
}

// Sample covariance over sample variance: both with divisor n - 1, so a
// stock that moves exactly with the market has beta 1.
nb::object beta_from(nb::handle stock, nb::handle market, nb::handle market_variance) {
    if (rt::truthy(compare(market_variance, nb::int_(0), Py_EQ))) return nan();
    nb::object covariance = G("np").attr("cov")(stock, market)[nb::make_tuple(0, 1)];
    return binop(covariance, market_variance, PyNumber_TrueDivide);
}

nb::object beta_of(nb::handle r_stock, nb::handle r_market) {
    nb::object aligned = align_pair(r_stock, r_market);
    if (rt::len(aligned) < 2) return nan();
    nb::object iloc = aligned.attr("iloc");
    nb::object stock = iloc[nb::make_tuple(all_rows(), 0)].attr("to_numpy")();
    nb::object market = iloc[nb::make_tuple(all_rows(), 1)].attr("to_numpy")();
    return beta_from(stock, market, G("np").attr("var")(market, "ddof"_a = 1));
}

// ----------------------------------------------------- many frames at once
//
// A dict of frames is walked in order. A plain frame whose price column holds
// float64 or integer prices over two rows or more joins the group of frames
// that have the same row index; every other entry is answered at once by the
// function itself, so an error comes from the same entry as one at a time (a
// frame that joins a group cannot fail later). Each group's prices become one
// matrix: the filling and the changes run over it in one pass without the GIL,
// and the statistic is one pandas or numpy call over the group where that is
// the same arithmetic as per series, else one call per column.

struct Member {
    Py_ssize_t entry;
    nb::object label;
    nb::object values;  // 1-D float64 array of the prices
    nb::object index;   // the frame's own row index: its results carry its labels
};

struct Group {
    nb::object index;
    Py_ssize_t rows = 0;
    bool one_at_a_time = false;  // answered entry by entry (an index with repeated labels, for the pairwise ones)
    std::vector<Member> members;
    // Filled by compute():
    nb::object changes;          // members x rows; row i holds member i's changes, the first undefined
    std::vector<char> plain;     // member's changes all defined after the first row
    std::vector<char> finite;    // member's changes all finite numbers after the first row
    nb::object tail_mask;        // rows but the first: what dropna leaves of a plain member
    nb::object tail_index;       // the group's index without its first row
    bool same_labels = false;    // equal indexes of the group hold identical labels (numbers, dates)
};

struct Batch {
    std::vector<nb::object> keys;
    std::vector<nb::object> results;  // null until answered
    std::vector<Group> groups;
    std::unordered_map<Py_ssize_t, std::vector<size_t>> by_rows;

    nb::object answer() const {
        nb::dict out;
        for (size_t i = 0; i < keys.size(); ++i) out[keys[i]] = results[i];
        return out;
    }
};

// Labels of an object index are the same kind one by one: equal labels of
// different types (0 and 0.0, 1 and True) are different labels here.
bool same_label_types(nb::handle a, nb::handle b) {
    nb::object ia = nb::steal(PyObject_GetIter(a.ptr())), ib = nb::steal(PyObject_GetIter(b.ptr()));
    if (!ia.is_valid() || !ib.is_valid()) throw nb::python_error();
    for (;;) {
        nb::object x = nb::steal(PyIter_Next(ia.ptr()));
        if (!x.is_valid() && PyErr_Occurred()) throw nb::python_error();
        nb::object y = nb::steal(PyIter_Next(ib.ptr()));
        if (!y.is_valid() && PyErr_Occurred()) throw nb::python_error();
        if (!x.is_valid() || !y.is_valid()) return !x.is_valid() && !y.is_valid();
        if (Py_TYPE(x.ptr()) != Py_TYPE(y.ptr())) return false;
    }
}

// Same labels, in the same order, of the same kind (dtype, label types, names,
// frequency): the series built on either index are equal.
bool same_index(nb::handle a, nb::handle b) {
    if (a.is(b)) return true;
    if (Py_TYPE(a.ptr()) != Py_TYPE(b.ptr())) return false;
    nb::object dtype = a.attr("dtype");
    if (!rt::eq(dtype, b.attr("dtype")) || !rt::eq(a.attr("names"), b.attr("names"))) return false;
    if (rt::hasattr(a, "freq") && !rt::eq(a.attr("freq"), b.attr("freq"))) return false;
    if (!rt::truthy(a.attr("equals")(b))) return false;
    return rt::str(dtype.attr("kind")) != "O" || same_label_types(a, b);
}

// The numpy array of the frame's one column `label`; null when the label
// selects several columns or the column is not held in a numpy array. The
// frame's own column array when pandas offers it, else the Series' values.
nb::object column_values(nb::handle frame, nb::handle label, nb::handle series_type, nb::handle np) {
    nb::object loc = frame.attr("columns").attr("get_loc")(label);
    if (!PyLong_CheckExact(loc.ptr())) return {};
    if (rt::hasattr(frame, "_get_column_array")) {
        nb::object values = frame.attr("_get_column_array")(loc);
        if ((PyObject *) Py_TYPE(values.ptr()) != np.attr("ndarray").ptr() ||
            nb::cast<long>(values.attr("ndim")) != 1)
            return {};
        return values;
    }
    nb::object prices = nb::borrow(frame)[label];
    if ((PyObject *) Py_TYPE(prices.ptr()) != series_type.ptr()) return {};
    if (!rt::isinstance(prices.attr("dtype"), np.attr("dtype"))) return {};
    return prices.attr("to_numpy")();
}

// The frame's price column when the batch can take it, else false.
bool batchable(nb::handle frame, nb::handle column, nb::handle frame_type, nb::handle series_type,
               nb::handle np, Member &member, nb::object &index) {
    if ((PyObject *) Py_TYPE(frame.ptr()) != frame_type.ptr()) return false;
    if (rt::truthy(frame.attr("attrs")) || !rt::truthy(frame.attr("flags").attr("allows_duplicate_labels")))
        return false;
    // The same column choice and errors as returns() makes first.
    nb::object label = get_price_column(nb::borrow(frame), nb::borrow(column));
    nb::object values = column_values(frame, label, series_type, np);
    if (!values.is_valid()) return false;
    nb::object dtype = values.attr("dtype");
    if (!rt::eq(dtype, np.attr("float64"))) {
        std::string kind = rt::str(dtype.attr("kind"));
        // float64 in the other byte order, and integers: divided as float64 either way
        if (!(kind == "f" && nb::cast<long>(dtype.attr("itemsize")) == 8) && kind != "i" && kind != "u")
            return false;
        values = values.attr("astype")(np.attr("float64"));
    }
    index = frame.attr("index");
    if (rt::len(index) < 2) return false;
    member.label = label;
    member.values = values;
    member.index = index;
    return true;
}

// Walks the dict. `answer(key, frame)` answers an entry one at a time; `first`
// runs once, right after the first entry that joins a group has its column
// (the pairwise functions read the other frame's returns there) and answers
// whether the batch goes on. `unique_index` keeps indexes with repeated labels
// out of the groups.
template <class Answer, class First>
Batch walk(nb::handle mapping, nb::handle column, bool unique_index, Answer answer, First first) {
    Batch b;
    nb::object pd = G("pd"), np = G("np");
    nb::object frame_type = pd.attr("DataFrame"), series_type = pd.attr("Series");
    bool batching = true, started = false;
    for (nb::handle item : mapping.attr("items")()) {
        nb::object key = item[0], frame = item[1];
        Py_ssize_t entry = (Py_ssize_t) b.keys.size();
        b.keys.push_back(key);
        b.results.emplace_back();
        Member m{entry, {}, {}, {}};
        nb::object index;
        if (!batching || !batchable(frame, column, frame_type, series_type, np, m, index)) {
            b.results[entry] = answer(key, frame);
            continue;
        }
        if (!started) {
            started = true;
            if (!first()) {
                batching = false;
                b.results[entry] = answer(key, frame);
                continue;
            }
        }
        Py_ssize_t rows = rt::len(index);
        std::vector<size_t> &candidates = b.by_rows[rows];
        Group *g = nullptr;
        // Frames of one dict mostly share one index; a few recent groups of
        // the same length are enough to find it and keep the walk linear.
        for (size_t c = candidates.size(), tried = 0; c-- > 0 && tried < 4; ++tried)
            if (same_index(b.groups[candidates[c]].index, index)) {
                g = &b.groups[candidates[c]];
                break;
            }
        if (!g) {
            candidates.push_back(b.groups.size());
            b.groups.emplace_back();
            g = &b.groups.back();
            g->index = index;
            g->rows = rows;
            g->one_at_a_time = unique_index && !rt::truthy(index.attr("is_unique"));
        }
        if (g->one_at_a_time)
            b.results[entry] = answer(key, frame);
        else
            g->members.push_back(std::move(m));
    }
    return b;
}

// Readable and writable view of a C-contiguous float64 numpy array.
struct Doubles {
    Py_buffer view{};
    explicit Doubles(nb::handle array) {
        if (PyObject_GetBuffer(array.ptr(), &view, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE | PyBUF_FORMAT) != 0)
            throw nb::python_error();
    }
    ~Doubles() { PyBuffer_Release(&view); }
    Doubles(const Doubles &) = delete;
    Doubles &operator=(const Doubles &) = delete;
    double *data() const { return static_cast<double *>(view.buf); }
};

// Read-only view of a 1-D float64 numpy array in native byte order, any stride.
struct Prices {
    Py_buffer view{};
    explicit Prices(nb::handle array) {
        if (PyObject_GetBuffer(array.ptr(), &view, PyBUF_STRIDES | PyBUF_FORMAT) != 0) throw nb::python_error();
        std::string_view format = view.format ? view.format : "B";
        const uint16_t probe = 1;
        bool little = *reinterpret_cast<const uint8_t *>(&probe) == 1;
        bool native = format == "d" || format == "=d" || format == "@d" || format == (little ? "<d" : ">d");
        if (view.ndim != 1 || view.itemsize != 8 || !native) {
            PyBuffer_Release(&view);
            rt::raise(PyExc_SystemError, "prices are not one native float64 value per row");
        }
    }
    ~Prices() { PyBuffer_Release(&view); }
    Prices(const Prices &) = delete;
    Prices &operator=(const Prices &) = delete;
    size_t size() const { return (size_t) view.shape[0]; }
    double operator[](size_t i) const {
        if (view.strides[0] == (Py_ssize_t) sizeof(double)) return static_cast<const double *>(view.buf)[i];
        double v;
        std::memcpy(&v, static_cast<const char *>(view.buf) + (Py_ssize_t) i * view.strides[0], sizeof v);
        return v;
    }
};

// Fills the missing prices forward, then the leading ones backward (without
// touching the prices), and writes the changes price / previous price - 1
// (the first undefined). Answers whether every change after the first is
// defined, and in `finite` whether each is a finite number.
bool fill_and_change(const Prices &p, double *c, size_t rows, bool &finite) {
    size_t first = 0;
    while (first < rows && std::isnan(p[first])) ++first;
    const double undefined = std::numeric_limits<double>::quiet_NaN();
    if (first == rows) {
        for (size_t i = 0; i < rows; ++i) c[i] = undefined;
        finite = rows < 2;
        return false;
    }
    double last = p[first];
    for (size_t i = 0; i < rows; ++i) {
        double v = p[i];
        c[i] = std::isnan(v) ? last : (last = v);
    }
    // Backwards, so each price is still there when the next row divides by it.
    for (size_t i = rows; i-- > 1;) c[i] = c[i] / c[i - 1] - 1.0;
    c[0] = undefined;
    bool defined = true, all_finite = true;
    for (size_t i = 1; i < rows; ++i) {
        defined &= !std::isnan(c[i]);
        all_finite &= std::isfinite(c[i]);
    }
    finite = all_finite;
    return defined;
}

void compute(Group &g) {
    nb::object np = G("np");
    size_t k = g.members.size();
    size_t rows = (size_t) g.rows;
    g.changes = np.attr("empty")(nb::make_tuple(k, rows), "dtype"_a = np.attr("float64"));
    g.plain.assign(k, 0);
    std::vector<std::unique_ptr<Prices>> prices;
    for (Member &m : g.members) {
        prices.push_back(std::make_unique<Prices>(m.values));
        if (prices.back()->size() != rows) rt::raise(PyExc_SystemError, "prices are not one value per row");
    }
    g.finite.assign(k, 0);
    {
        Doubles c(g.changes);
        nb::gil_scoped_release unlocked;
        for (size_t i = 0; i < k; ++i) {
            bool finite = false;
            g.plain[i] = fill_and_change(*prices[i], c.data() + i * rows, rows, finite) ? 1 : 0;
            g.finite[i] = finite ? 1 : 0;
        }
    }
    g.tail_mask = np.attr("ones")(rows, "dtype"_a = "bool");
    g.tail_mask[nb::int_(0)] = nb::bool_(false);
    g.tail_index = g.index[g.tail_mask];
    // Equal integers, booleans and dates are the same labels; equal floats may
    // be 0.0 and -0.0, equal objects 0 and Decimal('0.0').
    std::string kind = rt::str(g.index.attr("dtype").attr("kind"));
    g.same_labels = kind == "i" || kind == "u" || kind == "b" || kind == "M" || kind == "m";
}

// The member's own labels but the first, in an index object of its own.
nb::object member_tail_index(const Group &g, size_t i) {
    if (g.same_labels) return g.tail_index.attr("view")();
    return g.members[i].index[g.tail_mask];
}

// The changes matrix without its first column (the undefined first changes).
nb::object tail_rows(const Group &g) { return g.changes[nb::make_tuple(all_rows(), nb::slice(nb::int_(1), nb::none(), nb::none()))]; }

// The member's returns series, as returns() gives it.
nb::object member_returns(const Group &g, size_t i) {
    nb::object pd = G("pd");
    const Member &m = g.members[i];
    if (g.plain[i])
        return pd.attr("Series")(tail_rows(g)[nb::int_((Py_ssize_t) i)], "index"_a = member_tail_index(g, i),
                                 "name"_a = m.label, "copy"_a = false);
    nb::object changes = pd.attr("Series")(g.changes[nb::int_((Py_ssize_t) i)], "index"_a = m.index,
                                           "name"_a = m.label, "copy"_a = false);
    return defined_changes(changes);
}

// Positions of the plain members, and the matrix of their returns (one row each).
std::vector<size_t> plain_members(const Group &g) {
    std::vector<size_t> out;
    for (size_t i = 0; i < g.members.size(); ++i)
        if (g.plain[i]) out.push_back(i);
    return out;
}

nb::object plain_matrix(const Group &g, const std::vector<size_t> &plain) {
    nb::object tail = tail_rows(g);
    if (plain.size() == g.members.size()) return tail;
    nb::list rows;
    for (size_t i : plain) rows.append((Py_ssize_t) i);
    return tail[rows];
}

nb::object returns_batch(nb::handle mapping, nb::handle column) {
    nb::object f = G("returns");
    Batch b = walk(mapping, column, false, [&](nb::handle, nb::handle frame) { return f(frame, column); },
                   [] { return true; });
    for (Group &g : b.groups) {
        if (g.members.empty()) continue;
        compute(g);
        for (size_t i = 0; i < g.members.size(); ++i) b.results[g.members[i].entry] = member_returns(g, i);
    }
    return b.answer();
}

// One frame that the batch could take, computed as a group of one; else a
// null object (the caller takes the pandas steps).
nb::object returns_of_plain_frame(nb::handle df, nb::handle column) {
    nb::object pd = G("pd");
    Group g;
    Member m{0, {}, {}, {}};
    if (!batchable(df, column, pd.attr("DataFrame"), pd.attr("Series"), G("np"), m, g.index)) return {};
    g.rows = rt::len(g.index);
    g.members.push_back(std::move(m));
    compute(g);
    return member_returns(g, 0);
}

// A window that pandas takes as a count of rows: then it is the same for
// every series, and nothing can fail later in the batch.
bool plain_window(nb::handle window) {
    if (!PyLong_CheckExact(window.ptr())) return false;
    int overflow = 0;
    long long w = PyLong_AsLongLongAndOverflow(window.ptr(), &overflow);
    return overflow == 0 && w >= 1;
}

nb::object volatility_batch(nb::handle mapping, nb::handle window, nb::handle column) {
    nb::object f = G("volatility");
    Batch b = walk(mapping, column, false, [&](nb::handle, nb::handle frame) { return f(frame, window, column); },
                   [] { return true; });
    nb::object pd = G("pd");
    for (Group &g : b.groups) {
        if (g.members.empty()) continue;
        compute(g);
        std::vector<size_t> plain = plain_members(g);
        if (!plain.empty()) {
            // pandas rolls every column of a frame with the kernel it uses for one series.
            nb::object wide = pd.attr("DataFrame")(plain_matrix(g, plain).attr("T"), "copy"_a = false);
            nb::object rolled = volatility_of(wide, window).attr("to_numpy")().attr("T");
            for (size_t j = 0; j < plain.size(); ++j) {
                const Member &m = g.members[plain[j]];
                b.results[m.entry] = pd.attr("Series")(rolled[nb::int_((Py_ssize_t) j)],
                                                       "index"_a = member_tail_index(g, plain[j]),
                                                       "name"_a = m.label, "copy"_a = false);
            }
        }
        for (size_t i = 0; i < g.members.size(); ++i)
            if (!g.plain[i]) b.results[g.members[i].entry] = volatility_of(member_returns(g, i), window);
    }
    return b.answer();
}

// A level that numpy takes as a percentile (0 to 100 once multiplied by 100).
bool plain_level(nb::handle level, nb::object &percent) {
    if (!PyFloat_CheckExact(level.ptr()) && !PyLong_CheckExact(level.ptr())) return false;
    percent = binop(level, nb::int_(100), PyNumber_Multiply);
    double p = PyFloat_AsDouble(percent.ptr());
    if (p == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return p >= 0.0 && p <= 100.0;
}

// var (tail = false) or cvar (tail = true) over the dict.
nb::object risk_batch(nb::handle mapping, nb::handle level, nb::handle column, bool tail) {
    nb::object f = G(tail ? "cvar" : "var");
    nb::object percent;
    plain_level(level, percent);
    Batch b = walk(mapping, column, false, [&](nb::handle, nb::handle frame) { return f(frame, level, column); },
                   [] { return true; });
    nb::object np = G("np");
    for (Group &g : b.groups) {
        if (g.members.empty()) continue;
        compute(g);
        std::vector<size_t> plain = plain_members(g);
        if (!plain.empty()) {
            if (g.rows - 1 < 10) {
                for (size_t i : plain) b.results[g.members[i].entry] = nan();
            } else {
                nb::object matrix = plain_matrix(g, plain);
                // numpy interpolates each row the way it does one series.
                nb::object quantiles = np.attr("percentile")(matrix, percent, "axis"_a = 1);
                for (size_t j = 0; j < plain.size(); ++j) {
                    const Member &m = g.members[plain[j]];
                    nb::object q = quantiles[nb::int_((Py_ssize_t) j)];
                    if (!tail) {
                        b.results[m.entry] = q;
                        continue;
                    }
                    nb::object row = matrix[nb::int_((Py_ssize_t) j)];
                    nb::object picked = row[compare(row, q, Py_LE)];
                    Py_ssize_t count = rt::len(picked);
                    // The mean as pandas takes it: numpy's sum over the count.
                    b.results[m.entry] = count > 0 ? binop(picked.attr("sum")(), nb::float_((double) count),
                                                           PyNumber_TrueDivide)
                                                   : tail_mean(member_returns(g, plain[j]), q);
                }
            }
        }
        for (size_t i = 0; i < g.members.size(); ++i) {
            if (g.plain[i]) continue;
            nb::object r = member_returns(g, i);
            nb::object q = var_of(r, percent);
            b.results[g.members[i].entry] = (tail && rt::len(r) >= 10) ? tail_mean(r, q) : q;
        }
    }
    return b.answer();
}

// What a pairwise function is called and calls its two frames in messages.
struct Pair {
    const char *func, *param, *other_param;
    bool is_beta;
};

// One frame against the other; `who` names the first frame in messages.
nb::object pair_single(const Pair &p, const std::string &who, nb::handle df, nb::handle other, nb::handle column) {
    nb::object r = series_of(df, column);
    require_frame(other, p.func, p.other_param, false);
    nb::object r_other = series_of(other, column);
    require_unique_dates(r, p.func, who);
    require_unique_dates(r_other, p.func, p.other_param);
    return p.is_beta ? beta_of(r, r_other) : correlation_of(r, r_other);
}

// beta (is_beta) or correlation of each frame of the dict against `other`.
nb::object pairwise_batch(const Pair &p, nb::handle mapping, nb::handle other, nb::handle column) {
    bool is_beta = p.is_beta;
    nb::object f = G(p.func);
    nb::object r_other;
    auto answer = [&](nb::handle key, nb::handle frame) {
        if (is_mapping(frame)) return f(frame, other, column);
        return pair_single(p, rt::cat(p.param, "[", rt::repr(key), "]"), frame, other, column);
    };
    Batch b = walk(
        mapping, column, true, answer,
        [&] {
            r_other = returns(nb::borrow(other), nb::borrow(column));
            return rt::truthy(r_other.attr("index").attr("is_unique"));
        });
    nb::object pd = G("pd"), np = G("np");
    for (Group &g : b.groups) {
        if (g.members.empty()) continue;
        compute(g);
        std::vector<size_t> plain = plain_members(g);
        if (!plain.empty()) {
            size_t k = plain.size();
            nb::object wide = pd.attr("DataFrame")(plain_matrix(g, plain).attr("T"), "index"_a = g.tail_index,
                                                   "copy"_a = false);
            // The join on common labels depends on the two indexes only.
            nb::object aligned = align_pair(wide, r_other);
            nb::object iloc = aligned.attr("iloc");
            if (rt::len(aligned) < 2) {
                for (size_t i : plain) b.results[g.members[i].entry] = nan();
            } else if (is_beta) {
                nb::object stocks = iloc[nb::make_tuple(all_rows(), nb::slice(nb::none(), nb::int_((Py_ssize_t) k), nb::none()))]
                                        .attr("to_numpy")()
                                        .attr("T");
                nb::object market = iloc[nb::make_tuple(all_rows(), (Py_ssize_t) k)].attr("to_numpy")();
                nb::object market_variance = np.attr("var")(market, "ddof"_a = 1);
                for (size_t j = 0; j < k; ++j)
                    b.results[g.members[plain[j]].entry] =
                        beta_from(stocks[nb::int_((Py_ssize_t) j)], market, market_variance);
            } else {
                nb::object theirs = iloc[nb::make_tuple(all_rows(), (Py_ssize_t) k)];
                for (size_t j = 0; j < k; ++j)
                    b.results[g.members[plain[j]].entry] =
                        iloc[nb::make_tuple(all_rows(), (Py_ssize_t) j)].attr("corr")(theirs);
            }
        }
        for (size_t i = 0; i < g.members.size(); ++i) {
            if (g.plain[i]) continue;
            nb::object r = member_returns(g, i);
            b.results[g.members[i].entry] = is_beta ? beta_of(r, r_other) : correlation_of(r, r_other);
        }
    }
    return b.answer();
}

// ------------------------------------------------------------- pairwise

// correlation (or beta) of a frame, or of each frame of a dict, against the frame `other`.
nb::object pairwise(const Pair &p, PyObject *own, nb::handle df, nb::handle other, nb::handle column) {
    const char *func = p.func, *param = p.param, *other_param = p.other_param;
    require_label(column, func);
    require_frame(df, func, param, true);
    if (is_mapping(df)) {
        require_frame_values(df, func, param);
        require_frame(other, func, other_param, false);
        if (batch_allowed(func, own)) return pairwise_batch(p, df, other, column);
        return per_entry(df, func, nb::make_tuple(other, column));
    }
    return pair_single(p, param, df, other, column);
}

nb::object correlation(nb::object df1, nb::object df2, nb::object column) {
    return pairwise({"correlation", "df1", "df2", false}, own_correlation, df1, df2, column);
}

nb::object beta(nb::object df_stock, nb::object df_market, nb::object column) {
    return pairwise({"beta", "df_stock", "df_market", true}, own_beta, df_stock, df_market, column);
}

nb::object require_frame_mapping(nb::object value, nb::object func_name, nb::object param_name) {
    nb::object frame_cls = G("pd").attr("DataFrame");
    if (rt::isinstance(value, frame_cls))
        rt::raise(PyExc_TypeError,
                  rt::cat(func_name, "() expects ", param_name,
                          " to be a mapping of {symbol: DataFrame}, but got a single DataFrame. "
                          "Wrap it, e.g. {'OGDC': df}."));
    if (!is_mapping(value))
        rt::raise(PyExc_TypeError, rt::cat(func_name, "() expects ", param_name,
                                           " to be a mapping of {symbol: DataFrame}, got ", name_of_type(value), "."));
    nb::list offending;
    for (nb::handle item : value.attr("items")())
        if (!rt::isinstance(item[1], frame_cls)) offending.append(item[0]);
    if (rt::len(offending) > 0) raise_offending(func_name, param_name, offending);
    return nb::none();
}

// ------------------------------------------------------- correlation matrix
//
// Each entry's returns lie on a row set: the labels of a group's returns
// (frames that share dates), or those of a returns series computed alone.
// On one row set, the columns without a missing or infinite value are
// centred and related by one matrix product; pairs across two row sets take
// the labels both have, and their columns without a gap there are centred
// over those rows and related by one product too. Pairs with a value missing
// on the rows they share are taken one by one as pandas' .corr() takes them:
// Welford's updates over the rows where both values are finite.

// Read-only view of a C-contiguous int64 numpy array.
struct Codes {
    Py_buffer view{};
    explicit Codes(nb::handle array) {
        if (PyObject_GetBuffer(array.ptr(), &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0)
            throw nb::python_error();
        if (view.itemsize != 8) {
            PyBuffer_Release(&view);
            rt::raise(PyExc_SystemError, "label codes are not 64-bit integers");
        }
    }
    ~Codes() { PyBuffer_Release(&view); }
    Codes(const Codes &) = delete;
    Codes &operator=(const Codes &) = delete;
    const int64_t *data() const { return static_cast<const int64_t *>(view.buf); }
};

struct RowSet {
    nb::object index;                 // the row labels
    size_t n = 0;
    std::vector<size_t> entries;      // the dict's entries on these rows, in order
    std::vector<double *> x;          // their n returns each (arrays of this call's own)
    std::vector<char> finite;         // each one's returns all finite numbers
    nb::object block;                 // a group's returns as one matrix: its rows are the first x
    size_t block_rows = 0;
    const int64_t *codes = nullptr;   // label codes shared by all row sets (several row sets only)
};

// The k x k result, NaN until a pair is computed; made when first needed.
struct Cells {
    size_t k;
    nb::object matrix;
    std::unique_ptr<Doubles> view;
    double *get() {
        if (!view) {
            nb::object np = G("np");
            matrix = np.attr("full")(nb::make_tuple(k, k), np.attr("nan"), "dtype"_a = np.attr("float64"));
            view = std::make_unique<Doubles>(matrix);
        }
        return view->data();
    }
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The most cells (entries x rows of all row sets) the products over all rows take on.
const size_t kMomentCells = (size_t) 8 << 20;

// A returns' Pearson correlation with another's over paired rows, as pandas
// computes it: rows where either value is not finite are left out; NaN for
// no row, or no variance on either side.
double paired_correlation(const double *x, const double *y, const std::vector<int32_t> *rx,
                          const std::vector<int32_t> *ry, size_t m) {
    double nobs = 0, mean_x = 0, mean_y = 0, ssq_x = 0, ssq_y = 0, cov = 0;
    for (size_t i = 0; i < m; ++i) {
        double vx = x[rx ? (*rx)[i] : i], vy = y[ry ? (*ry)[i] : i];
        if (!std::isfinite(vx) || !std::isfinite(vy)) continue;
        nobs += 1;
        double dx = vx - mean_x, dy = vy - mean_y;
        mean_x += 1. / nobs * dx;
        mean_y += 1. / nobs * dy;
        ssq_x += (vx - mean_x) * dx;
        ssq_y += (vy - mean_y) * dy;
        cov += (vx - mean_x) * dy;
    }
    double divisor = std::sqrt(ssq_x * ssq_y);
    if (nobs < 1 || divisor == 0) return kNaN;
    return std::clamp(cov / divisor, -1.0, 1.0);
}

// Sums of squares of centred columns; a column of one value has no variance.
struct Centred {
    std::vector<double> ss;
    std::vector<char> constant;
    explicit Centred(size_t count) : ss(count, 0.0), constant(count, 0) {}
};

// Writes column x at rows `rows` (all m when null) to out, centred on its
// mean (with one correction pass), and notes its sum of squares as column j
// of `c`. `out` may be x itself when `rows` is null.
void centre(const double *x, const std::vector<int32_t> *rows, size_t m, double *out, Centred &c, size_t j) {
    if (rows)
        for (size_t i = 0; i < m; ++i) out[i] = x[(*rows)[i]];
    else if (out != x)
        std::memcpy(out, x, m * sizeof(double));
    bool constant = true;
    double sum = 0;
    for (size_t i = 0; i < m; ++i) {
        sum += out[i];
        constant = constant && out[i] == out[0];
    }
    double mean = sum / (double) m, correction = 0;
    for (size_t i = 0; i < m; ++i) correction += out[i] - mean;
    mean += correction / (double) m;
    double ss = 0;
    for (size_t i = 0; i < m; ++i) {
        out[i] = constant ? 0.0 : out[i] - mean;
        ss += out[i] * out[i];
    }
    c.ss[j] = ss;
    c.constant[j] = constant ? 1 : 0;
}

// The correlation of two centred columns from their product and sums of squares.
inline double from_product(double product, double ss_a, double ss_b, bool constant) {
    double divisor = std::sqrt(ss_a * ss_b);
    if (constant || divisor == 0) return kNaN;
    return std::clamp(product / divisor, -1.0, 1.0);
}

// Splits a row set's columns by whether every one of the m rows (`rows`, or
// all) holds a finite value.
void split_gaps(const RowSet &set, const std::vector<int32_t> *rows, size_t m, std::vector<size_t> &full,
                std::vector<size_t> &gaps) {
    for (size_t c = 0; c < set.x.size(); ++c) {
        const double *x = set.x[c];
        bool finite = true;
        for (size_t i = 0; i < m && finite; ++i) finite = std::isfinite(x[rows ? (*rows)[i] : i]);
        (finite ? full : gaps).push_back(c);
    }
}

// The `cols` of a row set gathered at `rows` and centred: one row each.
nb::object gathered(const RowSet &set, const std::vector<int32_t> *rows, size_t m, const std::vector<size_t> &cols,
                    Centred &c) {
    nb::object np = G("np");
    nb::object array = np.attr("empty")(nb::make_tuple(cols.size(), m), "dtype"_a = np.attr("float64"));
    Doubles a(array);
    nb::gil_scoped_release unlocked;
    for (size_t j = 0; j < cols.size(); ++j) centre(set.x[cols[j]], rows, m, a.data() + j * m, c, j);
    return array;
}

// a @ b.T (a @ a.T as one symmetric product), through numpy's BLAS.
nb::object product(nb::handle a, nb::handle b) {
    nb::object np = G("np");
    return np.attr("ascontiguousarray")(np.attr("matmul")(a, b.attr("T")));
}

// The pairs of two row sets over the m labels they share (row rs[i] of s
// with row rt_[i] of t). Runs before either row set is centred in place.
void relate_across(const RowSet &s, const RowSet &t, const std::vector<int32_t> &rs,
                   const std::vector<int32_t> &rt_, Cells &cells) {
    size_t m = rs.size(), k = cells.k;
    if (m == 0) return;  // no common label: every pair stays NaN
    double *out = cells.get();
    std::vector<size_t> full_s, gaps_s, full_t, gaps_t;
    split_gaps(s, &rs, m, full_s, gaps_s);
    split_gaps(t, &rt_, m, full_t, gaps_t);
    size_t ka = full_s.size(), kb = full_t.size();
    Centred cs(ka), ct(kb);
    auto write = [&](size_t i, size_t j, double product) {
        size_t ei = s.entries[full_s[i]], ej = t.entries[full_t[j]];
        out[ei * k + ej] = out[ej * k + ei] = from_product(product, cs.ss[i], ct.ss[j], cs.constant[i] || ct.constant[j]);
    };
    if (ka * kb * m >= (size_t) 1 << 16) {
        // A large block: numpy's matrix product of the centred columns.
        nb::object a = gathered(s, &rs, m, full_s, cs), b = gathered(t, &rt_, m, full_t, ct);
        nb::object p = product(a, b);
        Doubles pp(p);
        nb::gil_scoped_release unlocked;
        for (size_t i = 0; i < ka; ++i)
            for (size_t j = 0; j < kb; ++j) write(i, j, pp.data()[i * kb + j]);
    } else if (ka > 0 && kb > 0) {
        nb::gil_scoped_release unlocked;
        std::vector<double> a(ka * m), b(kb * m);
        for (size_t i = 0; i < ka; ++i) centre(s.x[full_s[i]], &rs, m, a.data() + i * m, cs, i);
        for (size_t j = 0; j < kb; ++j) centre(t.x[full_t[j]], &rt_, m, b.data() + j * m, ct, j);
        for (size_t i = 0; i < ka; ++i)
            for (size_t j = 0; j < kb; ++j) {
                const double *u = a.data() + i * m, *v = b.data() + j * m;
                double sum = 0;
                for (size_t r = 0; r < m; ++r) sum += u[r] * v[r];
                write(i, j, sum);
            }
    }
    // Every pair with a gap on the shared rows, one by one.
    nb::gil_scoped_release unlocked;
    auto one_by_one = [&](size_t c, size_t d) {
        size_t ei = s.entries[c], ej = t.entries[d];
        out[ei * k + ej] = out[ej * k + ei] = paired_correlation(s.x[c], t.x[d], &rs, &rt_, m);
    };
    for (size_t c : gaps_s)
        for (size_t d = 0; d < t.x.size(); ++d) one_by_one(c, d);
    for (size_t d : gaps_t)
        for (size_t c : full_s) one_by_one(c, d);
}

// The pairs of one row set. Its gap-free columns are centred in place (the
// last use of their values) and related by one symmetric product; when they
// are every entry, in order, that product becomes the result itself.
void relate_within(RowSet &s, Cells &cells) {
    size_t n = s.n, k = cells.k;
    if (n == 0) return;
    std::vector<size_t> full, gaps;
    for (size_t c = 0; c < s.x.size(); ++c) (s.finite[c] ? full : gaps).push_back(c);
    if (!gaps.empty()) {
        double *out = cells.get();
        nb::gil_scoped_release unlocked;
        std::vector<char> is_gap(s.x.size(), 0);
        for (size_t c : gaps) is_gap[c] = 1;
        for (size_t c : gaps)
            for (size_t d = 0; d < s.x.size(); ++d)
                if (!is_gap[d] || d <= c) {
                    size_t ei = s.entries[c], ej = s.entries[d];
                    out[ei * k + ej] = out[ej * k + ei] = paired_correlation(s.x[c], s.x[d], nullptr, nullptr, n);
                }
    }
    if (full.empty()) return;
    size_t f = full.size();
    Centred c(f);
    nb::object a;
    if (s.block.is_valid() && f == s.x.size() && f == s.block_rows) {
        a = s.block;
        nb::gil_scoped_release unlocked;
        for (size_t j = 0; j < f; ++j) centre(s.x[j], nullptr, n, s.x[j], c, j);
    } else {
        a = gathered(s, nullptr, n, full, c);
    }
    bool whole = f == k;
    for (size_t j = 0; j < f && whole; ++j) whole = s.entries[full[j]] == j;
    if (f == 1) {
        size_t e = s.entries[full[0]];
        cells.get()[e * k + e] = from_product(c.ss[0], c.ss[0], c.ss[0], c.constant[0]);
        return;
    }
    nb::object p = product(a, a);
    Doubles pp(p);
    double *out = whole ? pp.data() : cells.get();
    {
        nb::gil_scoped_release unlocked;
        for (size_t i = 0; i < f; ++i)
            for (size_t j = 0; j < f; ++j) {
                double value = i == j ? from_product(c.ss[i], c.ss[i], c.ss[i], c.constant[i])
                                      : from_product(pp.data()[i * f + j], c.ss[i], c.ss[j], c.constant[i] || c.constant[j]);
                out[s.entries[full[i]] * k + s.entries[full[j]]] = value;
            }
    }
    if (whole) {
        cells.matrix = p;
        cells.view = std::make_unique<Doubles>(p);
    }
}

// Many row sets, or many columns with gaps: every pair over the rows both
// have, from sums that four matrix products give at once. Each column is
// shifted by its own mean first, so the sums stay small; a pair whose
// variance over the shared rows is small against those sums (where the
// subtraction would lose digits, or no variance is left at all) is taken
// one by one instead. `position(s, i)` is row i of row set s among the
// `width` rows of all of them.
template <class Position>
void relate_by_moments(const std::vector<RowSet> &sets, size_t width, Position position, Cells &cells) {
    nb::object np = G("np");
    size_t k = cells.k;
    auto matrix = [&](double fill) {
        return np.attr("full")(nb::make_tuple(k, width), fill, "dtype"_a = np.attr("float64"));
    };
    nb::object raw = matrix(kNaN), shifted = matrix(0.0), squared = matrix(0.0), present = matrix(0.0);
    Doubles r(raw), x(shifted), x2(squared), m(present);
    {
        nb::gil_scoped_release unlocked;
        for (size_t s = 0; s < sets.size(); ++s)
            for (size_t c = 0; c < sets[s].x.size(); ++c) {
                size_t e = sets[s].entries[c];
                const double *v = sets[s].x[c];
                double sum = 0, count = 0;
                for (size_t i = 0; i < sets[s].n; ++i)
                    if (std::isfinite(v[i])) sum += v[i], count += 1;
                double shift = count > 0 ? sum / count : 0, correction = 0;
                for (size_t i = 0; i < sets[s].n; ++i)
                    if (std::isfinite(v[i])) correction += v[i] - shift;
                if (count > 0) shift += correction / count;
                for (size_t i = 0; i < sets[s].n; ++i) {
                    if (!std::isfinite(v[i])) continue;
                    size_t at = e * width + position(s, i);
                    r.data()[at] = v[i];
                    x.data()[at] = v[i] - shift;
                    x2.data()[at] = x.data()[at] * x.data()[at];
                    m.data()[at] = 1.0;
                }
            }
    }
    nb::object counts = product(present, present), cross = product(shifted, shifted),
               sums = product(shifted, present), squares = product(squared, present);
    Doubles n(counts), sxy(cross), sx(sums), sxx(squares);
    double *out = cells.get();
    nb::gil_scoped_release unlocked;
    const double kept = 1.0 / 16;  // least share of the sum of squares a variance may keep
    for (size_t i = 0; i < k; ++i)
        for (size_t j = 0; j <= i; ++j) {
            size_t ij = i * k + j, ji = j * k + i;
            double count = n.data()[ij];
            if (count < 1) continue;  // no common row: NaN
            double var_i = sxx.data()[ij] - sx.data()[ij] * sx.data()[ij] / count;
            double var_j = sxx.data()[ji] - sx.data()[ji] * sx.data()[ji] / count;
            double value;
            if (!(var_i > kept * sxx.data()[ij]) || !(var_j > kept * sxx.data()[ji]))
                value = paired_correlation(r.data() + i * width, r.data() + j * width, nullptr, nullptr, width);
            else if (i == j)
                value = 1.0;
            else
                value = std::clamp((sxy.data()[ij] - sx.data()[ij] * sx.data()[ji] / count) / std::sqrt(var_i * var_j),
                                   -1.0, 1.0);
            out[ij] = out[ji] = value;
        }
}

// A few row sets: each pair of them over their common labels (by code, of
// `width` codes in all), then each one's own pairs.
void relate_row_sets(std::vector<RowSet> &sets, size_t width, Cells &cells) {
    std::vector<int32_t> row_of(width, -1);  // code -> row of the outer row set
    for (size_t s = 0; s + 1 < sets.size(); ++s) {
        for (size_t i = 0; i < sets[s].n; ++i) row_of[(size_t) sets[s].codes[i]] = (int32_t) i;
        for (size_t t = s + 1; t < sets.size(); ++t) {
            std::vector<int32_t> rs, rt_;
            for (size_t i = 0; i < sets[t].n; ++i) {
                int32_t r = row_of[(size_t) sets[t].codes[i]];
                if (r < 0) continue;
                rs.push_back(r);
                rt_.push_back((int32_t) i);
            }
            relate_across(sets[s], sets[t], rs, rt_, cells);
        }
        for (size_t i = 0; i < sets[s].n; ++i) row_of[(size_t) sets[s].codes[i]] = -1;
    }
    for (RowSet &rs : sets) relate_within(rs, cells);
}

// The labels pandas gives the columns of a frame built from the dict.
nb::object matrix_labels(nb::handle df_dict) {
    nb::object pd = G("pd"), np = G("np");
    nb::object labels = pd.attr("Index")(nb::list(df_dict));
    std::string kind = rt::str(labels.attr("dtype").attr("kind"));
    if (kind != "i" && kind != "u") return labels;
    // Integer keys may make a RangeIndex there: ask the same constructor.
    nb::dict empty_columns;
    nb::object nothing = np.attr("empty")(0);
    for (nb::handle key : df_dict) empty_columns[key] = nothing;
    return pd.attr("DataFrame")(empty_columns).attr("columns");
}

nb::object correlation_matrix(nb::object df_dict, nb::object column) {
    G("_require_frame_mapping")(df_dict, "correlation_matrix", "df_dict");
    if (rt::len(df_dict) < 2) rt::raise(PyExc_ValueError, "Need at least 2 stocks to calculate correlation matrix");
    require_label(column, "correlation_matrix");
    nb::object pd = G("pd"), np = G("np");
    if (!(is_own("returns", own_returns) && is_own("_get_price_column", own_price_column) && is_own("pd", own_pd) &&
          is_own("np", own_np))) {
        // A caller's replacement is called frame by frame, as documented.
        nb::dict by_symbol;
        nb::object returns_fn = G("returns");
        for (nb::handle item : df_dict.attr("items")()) by_symbol[item[0]] = returns_fn(item[1], column);
        return pd.attr("DataFrame")(by_symbol).attr("corr")();
    }

    // Every entry's returns: the frames that share dates as one group each,
    // computed in one pass; any other frame on its own, in the dict's order.
    Batch b = walk(
        df_dict, column, false,
        [&](nb::handle, nb::handle frame) { return returns(nb::borrow(frame), nb::borrow(column)); },
        [] { return true; });
    size_t k = b.keys.size();
    std::vector<RowSet> sets;
    std::vector<std::unique_ptr<Doubles>> buffers;
    for (Group &g : b.groups) {
        if (g.members.empty()) continue;
        compute(g);
        buffers.push_back(std::make_unique<Doubles>(g.changes));
        RowSet &rs = sets.emplace_back();
        rs.index = g.tail_index;
        rs.n = (size_t) g.rows - 1;
        rs.block = tail_rows(g);
        rs.block_rows = g.members.size();
        for (size_t i = 0; i < g.members.size(); ++i) {
            rs.entries.push_back((size_t) g.members[i].entry);
            rs.x.push_back(buffers.back()->data() + i * (size_t) g.rows + 1);
            rs.finite.push_back(g.finite[i]);
        }
    }
    nb::object as_float = np.attr("float64");
    for (size_t e = 0; e < k; ++e) {
        if (!b.results[e].is_valid()) continue;
        nb::object r = b.results[e];
        nb::object values = np.attr("array")(r.attr("to_numpy")("dtype"_a = as_float, "na_value"_a = np.attr("nan")),
                                             "dtype"_a = as_float, "order"_a = "C");
        nb::object index = r.attr("index");
        size_t n = (size_t) rt::len(index);
        if (nb::cast<long>(values.attr("ndim")) != 1 || (size_t) rt::len(values) != n)
            rt::raise(PyExc_SystemError, "returns are not one value per row");
        buffers.push_back(std::make_unique<Doubles>(values));
        RowSet *home = nullptr;
        for (size_t s = sets.size(), tried = 0; s-- > 0 && tried < 4;)
            if (sets[s].n == n) {
                ++tried;
                if (same_index(sets[s].index, index)) {
                    home = &sets[s];
                    break;
                }
            }
        if (!home) {
            home = &sets.emplace_back();
            home->index = index;
            home->n = n;
        }
        home->entries.push_back(e);
        home->x.push_back(buffers.back()->data());
        const double *x = buffers.back()->data();
        home->finite.push_back(std::all_of(x, x + n, [](double v) { return std::isfinite(v); }) ? 1 : 0);
    }

    Cells cells{k, {}, {}};
    if (sets.size() == 1) {
        // One row set with few gaps: its product, the gaps one by one.
        size_t gaps = (size_t) std::count(sets[0].finite.begin(), sets[0].finite.end(), 0);
        if (gaps * 8 <= k || k * sets[0].n > kMomentCells) {
            relate_within(sets[0], cells);
        } else {
            relate_by_moments(sets, sets[0].n, [](size_t, size_t i) { return i; }, cells);
        }
    } else {
        // Returns are paired by label: none may repeat. The first entry
        // (in the dict's order) on a row set with a repeated label is named.
        std::vector<size_t> set_of(k);
        for (size_t s = 0; s < sets.size(); ++s)
            for (size_t e : sets[s].entries) set_of[e] = s;
        for (size_t e = 0; e < k; ++e)
            require_unique_labels(sets[set_of[e]].index, "correlation_matrix",
                                  rt::cat("df_dict[", rt::repr(b.keys[e]), "]"));
        // Equal labels of any two row sets share one code.
        nb::list rest;
        for (size_t s = 1; s < sets.size(); ++s) rest.append(sets[s].index);
        nb::object all = sets[0].index.attr("append")(rest);
        nb::object codes = np.attr("ascontiguousarray")(pd.attr("factorize")(all, "use_na_sentinel"_a = false)[nb::int_(0)],
                                                        "dtype"_a = np.attr("int64"));
        Codes code_view(codes);
        const int64_t *next = code_view.data();
        int64_t most = 0;
        for (RowSet &rs : sets) {
            rs.codes = next;
            next += rs.n;
            for (size_t i = 0; i < rs.n; ++i) most = std::max(most, rs.codes[i]);
        }
        size_t width = (size_t) most + 1;
        if (sets.size() > 8 && k * width <= kMomentCells)
            relate_by_moments(sets, width, [&](size_t s, size_t i) { return (size_t) sets[s].codes[i]; }, cells);
        else
            relate_row_sets(sets, width, cells);
    }
    cells.get();  // all NaN when nothing was computed
    nb::object labels = matrix_labels(df_dict);
    return pd.attr("DataFrame")(cells.matrix, "index"_a = labels.attr("copy")(), "columns"_a = labels,
                                "copy"_a = false);
}

// ------------------------------------------------ volatility, risk, moments

// Checks the first argument of a per-frame statistic; true for a dict.
bool mapping_argument(nb::handle df, const char *func) {
    require_frame(df, func, "df", true);
    if (!is_mapping(df)) return false;
    require_frame_values(df, func, "df");
    return true;
}

nb::object volatility(nb::object df, nb::object window, nb::object column) {
    require_label(column, "volatility");
    if (mapping_argument(df, "volatility")) {
        if (batch_allowed("volatility", own_volatility) && plain_window(window))
            return volatility_batch(df, window, column);
        return per_entry(df, "volatility", nb::make_tuple(window, column));
    }
    // Rows without a full window of returns stay missing: their risk is unknown.
    return volatility_of(series_of(df, column), window);
}

// The returns series when it has at least `minimum` values, else None.
nb::object long_enough(nb::handle df, nb::handle column, Py_ssize_t minimum) {
    nb::object r = series_of(df, column);
    return rt::len(r) < minimum ? nb::none() : r;
}

nb::object skewness(nb::object df, nb::object column) {
    require_label(column, "skewness");
    if (mapping_argument(df, "skewness")) return per_entry(df, "skewness", nb::make_tuple(column));
    nb::object r = long_enough(df, column, 3);
    return r.is_none() ? nan() : r.attr("skew")();
}

nb::object kurtosis(nb::object df, nb::object column) {
    require_label(column, "kurtosis");
    if (mapping_argument(df, "kurtosis")) return per_entry(df, "kurtosis", nb::make_tuple(column));
    nb::object r = long_enough(df, column, 4);
    return r.is_none() ? nan() : r.attr("kurtosis")();
}

nb::object var(nb::object df, nb::object confidence_level, nb::object column) {
    require_level(confidence_level, "var", "VaR");
    require_label(column, "var");
    if (mapping_argument(df, "var")) {
        nb::object percent;
        if (batch_allowed("var", own_var) && plain_level(confidence_level, percent))
            return risk_batch(df, confidence_level, column, false);
        return per_entry(df, "var", nb::make_tuple(confidence_level, column));
    }
    return var_of(series_of(df, column), binop(confidence_level, nb::int_(100), PyNumber_Multiply));
}

nb::object cvar(nb::object df, nb::object confidence_level, nb::object column) {
    require_level(confidence_level, "cvar", "CVaR");
    require_label(column, "cvar");
    if (mapping_argument(df, "cvar")) {
        nb::object percent;
        if (batch_allowed("cvar", own_cvar) && is_own("var", own_var) && plain_level(confidence_level, percent))
            return risk_batch(df, confidence_level, column, true);
        return per_entry(df, "cvar", nb::make_tuple(confidence_level, column));
    }
    nb::object r = long_enough(df, column, 10);
    if (r.is_none()) return nan();
    return tail_mean(r, G("var")(df, confidence_level, column));
}

nb::object autocorrelation(nb::object df, nb::object lag, nb::object column) {
    require_lag(lag, "autocorrelation");
    require_label(column, "autocorrelation");
    if (mapping_argument(df, "autocorrelation")) return per_entry(df, "autocorrelation", nb::make_tuple(lag, column));
    nb::object r = series_of(df, column);
    nb::object needed = binop(lag, nb::int_(2), PyNumber_Add);
    if (rt::truthy(compare(nb::int_(rt::len(r)), needed, Py_LT))) return nan();
    return r.attr("autocorr")("lag"_a = lag);
}

}  // namespace

TICKORA_MODULE_INIT(stats, m) {
    m.doc() = "Core Statistical Functions for Tickora Analysis Module\n\n"
              "Essential statistical functions for stock data: returns, volatility analysis and\n"
              "correlation metrics, value-at-risk and moment statistics. They work on pandas\n"
              "DataFrames that hold a price column and support both single-stock analysis (one\n"
              "DataFrame) and multi-stock analysis (a dict of symbol to DataFrame).\n\n"
              "All values are per period (per row of the frame); nothing is annualised.";
    rt::import_as(m, "pandas", "pd");
    rt::import_as(m, "numpy", "np");
    rt::from_import(m, "typing", {"Union", "Dict", "Optional"});

    m.def("_get_price_column", &get_price_column, "df"_a.none(), "column"_a.none() = nb::none(),
          nb::sig("def _get_price_column(df: pd.DataFrame, column: str = None) -> str"),
          "Helper function to auto-detect price column.\n\n"
          "An explicit column must be among the frame's columns. Without one, the first of\n"
          "LDCP, CURRENT, CLOSE, Close, close that the frame has.\n\n"
          "Raises:\n"
          "    ValueError: the column is not in the frame, or no price column was found.");
    m.def("returns", &returns, "df"_a.none(), "column"_a.none() = nb::none(),
          nb::sig("def returns(df: Union[pd.DataFrame, Dict[str, pd.DataFrame]], column: str = None) "
                  "-> Union[pd.Series, Dict[str, pd.Series]]"),
          "Calculate daily percentage returns.\n\n"
          "Missing prices are filled from the previous price (leading ones from the first\n"
          "price); returns are fractions (0.01 is one per cent), one per row after the first.\n\n"
          "Args:\n"
          "    df: A price DataFrame, or a dict of symbol to DataFrame.\n"
          "    column: Price column; detected when None (LDCP, CURRENT, CLOSE, Close, close).\n\n"
          "Returns:\n"
          "    Series of returns indexed like the frame (a one-row frame gives one NaN), or a\n"
          "    dict of symbol to Series for a dict.\n\n"
          "Example:\n"
          "    >>> from tickora.analysis.stats import returns\n"
          "    >>> returns(df).tail()\n");
    m.def("volatility", &volatility, "df"_a.none(), "window"_a.none() = 30, "column"_a.none() = nb::none(),
          nb::sig("def volatility(df: Union[pd.DataFrame, Dict[str, pd.DataFrame]], window: int = 30, "
                  "column: str = None) -> Union[pd.Series, Dict[str, pd.Series]]"),
          "Calculate rolling volatility (standard deviation of returns).\n\n"
          "Args:\n"
          "    df: A price DataFrame, or a dict of symbol to DataFrame.\n"
          "    window: Number of returns per rolling window.\n"
          "    column: Price column; detected when None.\n\n"
          "Returns:\n"
          "    Series of the sample standard deviation of each window of returns, NaN where\n"
          "    no full window exists yet; a dict of symbol to Series for a dict.\n\n"
          "Example:\n"
          "    >>> from tickora.analysis.stats import volatility\n"
          "    >>> volatility(df, window=20).dropna().tail()\n");
    m.def("correlation", &correlation, "df1"_a.none(), "df2"_a.none(), "column"_a.none() = nb::none(),
          nb::sig("def correlation(df1: Union[pd.DataFrame, Dict[str, pd.DataFrame]], df2: pd.DataFrame, "
                  "column: str = None) -> Union[float, Dict[str, float]]"),
          "Calculate correlation between two stock return series.\n\n"
          "Args:\n"
          "    df1: First price DataFrame, or a dict of symbol to DataFrame (each one\n"
          "        correlated with df2).\n"
          "    df2: Second price DataFrame.\n"
          "    column: Price column of both; detected frame by frame when None.\n\n"
          "Returns:\n"
          "    Pearson correlation of the returns on their common dates; NaN with fewer than\n"
          "    2 common dates. A dict of symbol to value for a dict.\n\n"
          "Example:\n"
          "    >>> from tickora.analysis.stats import correlation\n"
          "    >>> correlation(ogdc, ppl)\n");
    m.def("_require_frame_mapping", &require_frame_mapping, "value"_a.none(), "func_name"_a.none(),
          "param_name"_a.none(),
          nb::sig("def _require_frame_mapping(value, func_name: str, param_name: str) -> None"),
          "Reject anything that is not a dict of symbol to DataFrame, naming what was passed.\n\n"
          "A single DataFrame passed where a dict of them belongs would otherwise get a long way\n"
          "in before failing: its length is its row count and its items() yields columns, so the\n"
          "error finally surfaces deep inside, naming neither the function nor the mistake.\n\n"
          "Raises:\n"
          "    TypeError: a DataFrame, a value that is no dict, or a dict with values that are\n"
          "        not DataFrames (the first five such keys are named).");
    m.def("correlation_matrix", &correlation_matrix, "df_dict"_a.none(), "column"_a.none() = nb::none(),
          nb::sig("def correlation_matrix(df_dict: Dict[str, pd.DataFrame], column: str = None) -> pd.DataFrame"),
          "Calculate correlation matrix for multiple stocks.\n\n"
          "Args:\n"
          "    df_dict: Dict of symbol to price DataFrame, at least 2 entries.\n"
          "    column: Price column of all; detected frame by frame when None.\n\n"
          "Returns:\n"
          "    DataFrame of the Pearson correlations of the returns, symbols as row and column\n"
          "    labels; each pair over the dates both have (NaN with fewer than 2 of them, or\n"
          "    when either side never moves there).\n\n"
          "Raises:\n"
          "    TypeError: df_dict is not a dict of DataFrames.\n"
          "    ValueError: fewer than 2 entries, or a frame repeats a date that frames over\n"
          "        other dates are paired by.\n\n"
          "Example:\n"
          "    >>> from tickora.analysis.stats import correlation_matrix\n"
          "    >>> correlation_matrix({'OGDC': ogdc, 'PPL': ppl, 'MARI': mari})\n");
    m.def("beta", &beta, "df_stock"_a.none(), "df_market"_a.none(), "column"_a.none() = nb::none(),
          nb::sig("def beta(df_stock: Union[pd.DataFrame, Dict[str, pd.DataFrame]], df_market: pd.DataFrame, "
                  "column: str = None) -> Union[float, Dict[str, float]]"),
          "Calculate beta (systematic risk) of a stock relative to market.\n\n"
          "Args:\n"
          "    df_stock: The stock's price DataFrame, or a dict of symbol to DataFrame.\n"
          "    df_market: The market's (an index's) price DataFrame.\n"
          "    column: Price column of both; detected frame by frame when None.\n\n"
          "Returns:\n"
          "    Sample covariance of the returns on their common dates over the sample variance\n"
          "    of the market's; NaN with fewer than 2 common dates or a market that never moves.\n"
          "    A dict of symbol to value for a dict (the market's returns are read once).\n\n"
          "Example:\n"
          "    >>> from tickora.analysis.stats import beta\n"
          "    >>> beta(ogdc, kse100)\n");
    m.def("skewness", &skewness, "df"_a.none(), "column"_a.none() = nb::none(),
          nb::sig("def skewness(df: Union[pd.DataFrame, Dict[str, pd.DataFrame]], column: str = None) "
                  "-> Union[float, Dict[str, float]]"),
          "Calculate skewness of returns (measure of asymmetry).\n\n"
          "Args:\n"
          "    df: A price DataFrame, or a dict of symbol to DataFrame.\n"
          "    column: Price column; detected when None.\n\n"
          "Returns:\n"
          "    Bias-corrected sample skewness; NaN with fewer than 3 returns. A dict of symbol\n"
          "    to value for a dict.\n\n"
          "Example:\n"
          "    >>> from tickora.analysis.stats import skewness\n"
          "    >>> skewness({'OGDC': ogdc, 'PPL': ppl})\n");
    m.def("kurtosis", &kurtosis, "df"_a.none(), "column"_a.none() = nb::none(),
          nb::sig("def kurtosis(df: Union[pd.DataFrame, Dict[str, pd.DataFrame]], column: str = None) "
                  "-> Union[float, Dict[str, float]]"),
          "Calculate kurtosis of returns (measure of tail heaviness).\n\n"
          "Args:\n"
          "    df: A price DataFrame, or a dict of symbol to DataFrame.\n"
          "    column: Price column; detected when None.\n\n"
          "Returns:\n"
          "    Bias-corrected excess kurtosis (0 for a normal distribution); NaN with fewer than\n"
          "    4 returns. A dict of symbol to value for a dict.\n\n"
          "Example:\n"
          "    >>> from tickora.analysis.stats import kurtosis\n"
          "    >>> kurtosis(ogdc)\n");
    m.def("var", &var, "df"_a.none(), "confidence_level"_a.none() = 0.05, "column"_a.none() = nb::none(),
          nb::sig("def var(df: Union[pd.DataFrame, Dict[str, pd.DataFrame]], confidence_level: float = 0.05, "
                  "column: str = None) -> Union[float, Dict[str, float]]"),
          "Calculate Value at Risk (VaR) at specified confidence level.\n\n"
          "Args:\n"
          "    df: A price DataFrame, or a dict of symbol to DataFrame.\n"
          "    confidence_level: Tail probability as a fraction (0.05 gives the 95% VaR).\n"
          "    column: Price column; detected when None.\n\n"
          "Returns:\n"
          "    The returns' percentile at that level (a loss is negative); NaN with fewer than\n"
          "    10 returns. A dict of symbol to value for a dict.\n\n"
          "Example:\n"
          "    >>> from tickora.analysis.stats import var\n"
          "    >>> var(ogdc, confidence_level=0.01)\n");
    m.def("cvar", &cvar, "df"_a.none(), "confidence_level"_a.none() = 0.05, "column"_a.none() = nb::none(),
          nb::sig("def cvar(df: Union[pd.DataFrame, Dict[str, pd.DataFrame]], confidence_level: float = 0.05, "
                  "column: str = None) -> Union[float, Dict[str, float]]"),
          "Calculate Conditional Value at Risk (CVaR) - expected loss beyond VaR.\n\n"
          "Args:\n"
          "    df: A price DataFrame, or a dict of symbol to DataFrame.\n"
          "    confidence_level: Tail probability as a fraction (0.05 gives the 95% CVaR).\n"
          "    column: Price column; detected when None.\n\n"
          "Returns:\n"
          "    Mean of the returns at or below the VaR; NaN with fewer than 10 returns. A dict\n"
          "    of symbol to value for a dict.\n\n"
          "Example:\n"
          "    >>> from tickora.analysis.stats import cvar\n"
          "    >>> cvar(ogdc)\n");
    m.def("autocorrelation", &autocorrelation, "df"_a.none(), "lag"_a.none() = 1, "column"_a.none() = nb::none(),
          nb::sig("def autocorrelation(df: Union[pd.DataFrame, Dict[str, pd.DataFrame]], lag: int = 1, "
                  "column: str = None) -> Union[float, Dict[str, float]]"),
          "Calculate autocorrelation of returns at specified lag.\n\n"
          "Args:\n"
          "    df: A price DataFrame, or a dict of symbol to DataFrame.\n"
          "    lag: Number of rows between the paired returns.\n"
          "    column: Price column; detected when None.\n\n"
          "Returns:\n"
          "    Pearson correlation of the returns with themselves shifted by lag rows; NaN with\n"
          "    fewer than lag + 2 returns. A dict of symbol to value for a dict.\n\n"
          "Example:\n"
          "    >>> from tickora.analysis.stats import autocorrelation\n"
          "    >>> autocorrelation(ogdc, lag=5)\n");

    PyObject **own[] = {&own_pd, &own_np, &own_price_column, &own_returns, &own_volatility,
                        &own_var, &own_cvar, &own_beta, &own_correlation};
    const char *names[] = {"pd", "np", "_get_price_column", "returns", "volatility",
                           "var", "cvar", "beta", "correlation"};
    for (size_t i = 0; i < std::size(names); ++i) *own[i] = nb::object(m.attr(names[i])).release().ptr();
}
