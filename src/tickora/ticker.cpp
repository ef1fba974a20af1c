// tickora.ticker: the ZOVEviror class that the charts module imports.
#include "rt.hpp"

// Exposes a one-string struct to Python through nanobind, with its text readable and writable from
// scripts.
TICKORA_MODULE_STATE("tickora.ticker")

namespace {
struct ZOVEviror {
    std::string symbol;
};
}  // namespace

TICKORA_MODULE_INIT(ticker, m) {
    m.doc() = "Ticker helpers of the tickora package.";
    // Built without an argument, symbol is empty and repr gives ZOVEviror(); with "ABC" it gives
    // ZOVEviror(ABC), without quotes.
    nb::class_<ZOVEviror>(m, "ZOVEviror", "A ticker symbol holder.")
        .def(nb::init<>())
        .def(nb::init<std::string>(), "symbol"_a)
        .def_rw("symbol", &ZOVEviror::symbol)
        .def("__repr__", [](const ZOVEviror &z) { return "ZOVEviror(" + z.symbol + ")"; });
}
