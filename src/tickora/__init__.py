"""tickora: structured access to the Pakistan Stock Exchange data portal.

Every data function is importable from the top level, for example
``tickora.get_quotewall()``. The modules behind them load on first use, so
``import tickora`` stays cheap and never imports the charting libraries.
"""

from importlib import import_module as _import_module

__version__ = "0.1.0"

# public name -> module that defines it
_EXPORTS = {
    "get_quotewall": "tickora.endpoints.quotewall",
    "get_symbol_quote": "tickora.endpoints.quotewall",
    "get_performers": "tickora.endpoints.performers",
    "get_top_gainers": "tickora.endpoints.performers",
    "get_top_losers": "tickora.endpoints.performers",
    "get_most_active": "tickora.endpoints.performers",
    "get_sector_summary": "tickora.endpoints.sectors",
    "get_sector_constituents": "tickora.endpoints.sectors",
    "get_orderbook": "tickora.endpoints.bookdepth",
    "get_symbol_orderbook": "tickora.endpoints.bookdepth",
    "get_symbols": "tickora.endpoints.bookdepth",
    "get_gaugeboard": "tickora.endpoints.gaugeboard",
    "get_index_overview": "tickora.endpoints.gaugeboard",
    "get_homepage_gaugeboard": "tickora.endpoints.gaugeboard",
    "get_gaugeprofile": "tickora.endpoints.gaugeprofile",
    "get_all_gaugeboard_detailed": "tickora.endpoints.gaugeprofile",
    "get_index_comparison": "tickora.endpoints.gaugeprofile",
    "get_basketmembers": "tickora.endpoints.basketmembers",
    "get_index": "tickora.endpoints.indices",
    "get_all_indices": "tickora.endpoints.indices",
    "get_historical_data": "tickora.endpoints.historical",
    "get_multiple_symbols": "tickora.endpoints.historical",
    "get_intraday": "tickora.endpoints.pricetrail",
    "get_history": "tickora.endpoints.pricetrail",
    # charts: price chart, chart data, technical analysis
    "create_price_chart": "tickora.endpoints.charts",
    "get_chart_data": "tickora.endpoints.charts",
    "create_technical_analysis_chart": "tickora.endpoints.charts",
    # comparison and correlation charts
    "create_multi_symbol_chart": "tickora.endpoints.charts",
    "create_index_comparison_chart": "tickora.endpoints.charts",
    "create_sector_performance_chart": "tickora.endpoints.charts",
    "create_correlation_heatmap": "tickora.endpoints.charts",
    "create_sector_correlation_heatmap": "tickora.endpoints.charts",
    "create_index_correlation_heatmap": "tickora.endpoints.charts",
    "create_rolling_correlation_chart": "tickora.endpoints.charts",
}

__all__ = sorted(_EXPORTS)


def __getattr__(name):
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module 'tickora' has no attribute {name!r}")
    value = getattr(_import_module(module), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_EXPORTS))
