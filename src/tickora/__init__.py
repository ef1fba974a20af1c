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
    # company market data
    "get_quote": "tickora.endpoints.company",
    "get_quote_batch": "tickora.endpoints.company",
    "get_snapshot": "tickora.endpoints.snapshot",
    # company fundamentals, dividends, announcements and financial reports
    "get_firmratios": "tickora.endpoints.firmratios",
    "get_dividend_info": "tickora.endpoints.dividends",
    "get_dividend_history": "tickora.endpoints.dividends",
    "get_announcements": "tickora.endpoints.announcements",
    "get_reports": "tickora.endpoints.reports",
    # listings and compliance
    "get_cleanroster": "tickora.endpoints.cleanroster",
    "get_symbols_by_sector": "tickora.endpoints.cleanroster",
    "get_symbols_by_index": "tickora.endpoints.cleanroster",
    "get_large_cap_stocks": "tickora.endpoints.cleanroster",
    "get_sector_summary_from_listings": "tickora.endpoints.cleanroster",
    "get_flaggedroster": "tickora.endpoints.flaggedroster",
    "get_all_listings_combined": "tickora.endpoints.flaggedroster",
    "get_compliance_summary": "tickora.endpoints.flaggedroster",
    "get_non_compliant_by_reason": "tickora.endpoints.flaggedroster",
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

# The market facade and the statistics are reached through their modules:
# tickora.market.top_performers(), tickora.analysis.stats.returns(df).
_SUBMODULES = {"market": "tickora.market", "analysis": "tickora.analysis"}

__all__ = sorted(_EXPORTS)


def __getattr__(name):
    if name in _SUBMODULES:
        return _import_module(_SUBMODULES[name])
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module 'tickora' has no attribute {name!r}")
    value = getattr(_import_module(module), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_EXPORTS) | set(_SUBMODULES))
