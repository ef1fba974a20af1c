// Fast table scanner for large, machine-written pages.
//
// Gives the same tables -> rows -> cells as rt::html::read_tables, but reads the
// page with a small single-pass tokenizer instead of building a libxml2 tree:
// about ten times faster on a page with hundreds of rows. It understands what
// the portal's pages use: comments, doctype, script and style skipped, quoted
// and unquoted attributes, character references, omitted </td>, </th> and
// </tr>, nested tables. It does not repair badly broken markup the way
// libxml2 does; use read_tables for pages where that matters.
// Pure C++, touches no Python object, so it can run with the GIL released.
#pragma once

#include "htmltable.hpp"

namespace rt::html {

std::vector<Table> scan_tables(std::string_view html);

// The markup with the colspan and rowspan values of its cells written as
// browsers read them (colspan 1 to 1000, rowspan 0 to 65534, unreadable 1),
// a rowspan never reaching past the rows that follow it in the markup. For
// readers that expand spans as written, such as pandas.read_html. Returns
// false and leaves `out` alone when nothing needs rewriting.
bool clamp_spans(std::string_view html, std::string &out);

// The markup without the attributes of a start tag past its first
// kMaxAttributes (libxml2 checks attribute names pairwise, which is quadratic
// in their number). Returns false and leaves `out` alone when no tag has more.
bool trim_attributes(std::string_view html, std::string &out);

}  // namespace rt::html
