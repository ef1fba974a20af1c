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

}  // namespace rt::html
