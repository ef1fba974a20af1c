// tickora.analysis.stats: statistics over price frames that the caller passes in.
//
// Every statistic starts from the returns series of a frame's price column and
// is one pandas or numpy call on whole series. The per-frame functions also
// take a dict of symbol to frame and answer with a dict of results. Nothing is
// fetched, cached or logged; nothing is caught.
#include "rt.hpp"

TICKORA_MODULE_STATE("tickora.analysis.stats")

namespace {

// Price column candidates, tried list after list, in order.
const char *const kPsxColumns[] = {"LDCP", "CURRENT", "CLOSE", "Close"};
const char *const kStandardColumns[] = {"CLOSE", "Close", "close"};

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

nb::object get_price_column(nb::object df, nb::object column) {
    nb::object columns = df.attr("columns");
    if (!column.is_none()) {
        if (rt::contains(columns, column)) return column;
        rt::raise(PyExc_ValueError, rt::cat("Column '", column, "' not found in DataFrame. Available columns: ",
                                            rt::repr(nb::list(columns))));
    }
    nb::list psx_columns, standard_columns;
    for (const char *c : kPsxColumns) psx_columns.append(nb::str(c));
    for (const char *c : kStandardColumns) standard_columns.append(nb::str(c));
    for (nb::handle c : psx_columns)
        if (rt::contains(columns, c)) return nb::borrow(c);
    for (nb::handle c : standard_columns)
        if (rt::contains(columns, c)) return nb::borrow(c);
    nb::object expected = binop(psx_columns, standard_columns, PyNumber_Add);
    rt::raise(PyExc_ValueError, rt::cat("No close price column found. Available columns: ",
                                        rt::repr(nb::list(columns)), ". Expected one of: ", rt::repr(expected)));
}

nb::object returns(nb::object df, nb::object column) {
    if (is_mapping(df)) return per_entry(df, "returns", nb::make_tuple(column));
    nb::object label = G("_get_price_column")(df, column);
    nb::object prices = df[label].attr("ffill")().attr("bfill")();
    nb::object changes = prices.attr("pct_change")();
    nb::object defined = changes.attr("dropna")();
    // A one-row frame (or one without any price) keeps its undefined changes
    // rather than answering an empty series.
    if (rt::truthy(defined.attr("empty")) && !rt::truthy(changes.attr("empty"))) return changes;
    return defined;
}

// ------------------------------------------------------------- pairwise

// The two returns series joined on their common row labels.
nb::object aligned_returns(nb::handle df1, nb::handle df2, nb::handle column) {
    nb::object r1 = series_of(df1, column);
    nb::object r2 = series_of(df2, column);
    nb::list both;
    both.append(r1);
    both.append(r2);
    return G("pd").attr("concat")(both, "axis"_a = 1, "join"_a = "inner");
}

nb::object correlation(nb::object df1, nb::object df2, nb::object column) {
    nb::object aligned = aligned_returns(df1, df2, column);
    if (rt::len(aligned) < 2) return nan();
    nb::object iloc = aligned.attr("iloc");
    nb::object all = nb::slice(nb::none(), nb::none(), nb::none());
    return iloc[nb::make_tuple(all, 0)].attr("corr")(iloc[nb::make_tuple(all, 1)]);
}

nb::object beta(nb::object df_stock, nb::object df_market, nb::object column) {
    nb::object aligned = aligned_returns(df_stock, df_market, column);
    if (rt::len(aligned) < 2) return nan();
    nb::object iloc = aligned.attr("iloc");
    nb::object all = nb::slice(nb::none(), nb::none(), nb::none());
    nb::object stock = iloc[nb::make_tuple(all, 0)].attr("to_numpy")();
    nb::object market = iloc[nb::make_tuple(all, 1)].attr("to_numpy")();
    nb::object np = G("np");
    // Sample covariance over sample variance: both with divisor n - 1, so a
    // stock that moves exactly with the market has beta 1.
    nb::object covariance = np.attr("cov")(stock, market)[nb::make_tuple(0, 1)];
    nb::object market_variance = np.attr("var")(market, "ddof"_a = 1);
    if (rt::truthy(compare(market_variance, nb::int_(0), Py_EQ))) return nan();
    return binop(covariance, market_variance, PyNumber_TrueDivide);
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
                                           " to be a mapping of {symbol: DataFrame}, got ",
                                           nb::object(nb::handle((PyObject *) Py_TYPE(value.ptr())).attr("__name__")), "."));
    nb::list offending;
    for (nb::handle item : value.attr("items")())
        if (!rt::isinstance(item[1], frame_cls)) offending.append(item[0]);
    if (rt::len(offending) > 0) {
        nb::object shown = nb::handle(offending).attr("__getitem__")(nb::slice(nb::none(), nb::int_(5), nb::none()));
        rt::raise(PyExc_TypeError, rt::cat(func_name, "(): ", param_name,
                                           " values must be DataFrames; these are not: ", rt::repr(shown)));
    }
    return nb::none();
}

nb::object correlation_matrix(nb::object df_dict, nb::object column) {
    G("_require_frame_mapping")(df_dict, "correlation_matrix", "df_dict");
    if (rt::len(df_dict) < 2) rt::raise(PyExc_ValueError, "Need at least 2 stocks to calculate correlation matrix");
    nb::dict by_symbol;
    nb::object returns_fn = G("returns");
    for (nb::handle item : df_dict.attr("items")()) by_symbol[item[0]] = returns_fn(item[1], column);
    return G("pd").attr("DataFrame")(by_symbol).attr("corr")();
}

// ------------------------------------------------ volatility, risk, moments

nb::object volatility(nb::object df, nb::object window, nb::object column) {
    if (is_mapping(df)) return per_entry(df, "volatility", nb::make_tuple(window, column));
    // Rows without a full window of returns stay missing: their risk is unknown.
    return series_of(df, column).attr("rolling")(window).attr("std")();
}

// The returns series when it has at least `minimum` values, else None.
nb::object long_enough(nb::handle df, nb::handle column, Py_ssize_t minimum) {
    nb::object r = series_of(df, column);
    return rt::len(r) < minimum ? nb::none() : r;
}

nb::object skewness(nb::object df, nb::object column) {
    if (is_mapping(df)) return per_entry(df, "skewness", nb::make_tuple(column));
    nb::object r = long_enough(df, column, 3);
    return r.is_none() ? nan() : r.attr("skew")();
}

nb::object kurtosis(nb::object df, nb::object column) {
    if (is_mapping(df)) return per_entry(df, "kurtosis", nb::make_tuple(column));
    nb::object r = long_enough(df, column, 4);
    return r.is_none() ? nan() : r.attr("kurtosis")();
}

nb::object var(nb::object df, nb::object confidence_level, nb::object column) {
    if (is_mapping(df)) return per_entry(df, "var", nb::make_tuple(confidence_level, column));
    nb::object r = long_enough(df, column, 10);
    if (r.is_none()) return nan();
    return G("np").attr("percentile")(r, binop(confidence_level, nb::int_(100), PyNumber_Multiply));
}

nb::object cvar(nb::object df, nb::object confidence_level, nb::object column) {
    if (is_mapping(df)) return per_entry(df, "cvar", nb::make_tuple(confidence_level, column));
    nb::object r = long_enough(df, column, 10);
    if (r.is_none()) return nan();
    nb::object threshold = G("var")(df, confidence_level, column);
    return r[compare(r, threshold, Py_LE)].attr("mean")();
}

nb::object autocorrelation(nb::object df, nb::object lag, nb::object column) {
    if (is_mapping(df)) return per_entry(df, "autocorrelation", nb::make_tuple(lag, column));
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
          nb::sig("def correlation(df1: pd.DataFrame, df2: pd.DataFrame, column: str = None) -> float"),
          "Calculate correlation between two stock return series.\n\n"
          "Args:\n"
          "    df1: First price DataFrame.\n"
          "    df2: Second price DataFrame.\n"
          "    column: Price column of both; detected frame by frame when None.\n\n"
          "Returns:\n"
          "    Pearson correlation of the returns on their common dates; NaN with fewer than\n"
          "    2 common dates.\n\n"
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
          "    labels; each pair over the dates both have.\n\n"
          "Raises:\n"
          "    TypeError: df_dict is not a dict of DataFrames.\n"
          "    ValueError: fewer than 2 entries.\n\n"
          "Example:\n"
          "    >>> from tickora.analysis.stats import correlation_matrix\n"
          "    >>> correlation_matrix({'OGDC': ogdc, 'PPL': ppl, 'MARI': mari})\n");
    m.def("beta", &beta, "df_stock"_a.none(), "df_market"_a.none(), "column"_a.none() = nb::none(),
          nb::sig("def beta(df_stock: pd.DataFrame, df_market: pd.DataFrame, column: str = None) -> float"),
          "Calculate beta (systematic risk) of a stock relative to market.\n\n"
          "Args:\n"
          "    df_stock: The stock's price DataFrame.\n"
          "    df_market: The market's (an index's) price DataFrame.\n"
          "    column: Price column of both; detected frame by frame when None.\n\n"
          "Returns:\n"
          "    Sample covariance of the returns on their common dates over the sample variance\n"
          "    of the market's; NaN with fewer than 2 common dates or a market that never moves.\n\n"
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
}
