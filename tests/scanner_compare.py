"""A small program that reads pages with both table readers and compares them.

Built once per test module from the runtime's sources with g++ (the test is skipped where
it is missing). Modes, each over page files:
  (none)      the document reader's tables against the scanner's, for every page
  --plain     the same, for pages that `regular_markup` finds written plainly
              (any other page answers IRREGULAR)
  --class     the document reader's class table against `plain_class_table`'s
  --dump      the scanner's tables of one page, printed
Each compared page answers SAME, DIFF (with both readings) or IRREGULAR.
"""

import shutil
import subprocess
from pathlib import Path

import pytest

RUNTIME = Path(__file__).resolve().parents[1] / "src" / "runtime"

SOURCE = r'''
#include "htmlscan.hpp"
#include <fstream>
#include <iostream>
#include <sstream>
using namespace rt::html;
static std::string show(const Cell &c) {
    std::string t;
    for (auto &x : c.tags) t += x + ",";
    std::string a;
    for (auto &kv : c.attrs) a += kv.first + "=" + kv.second + ";";
    return (c.header ? "th[" : "td[") + c.text + "|" + c.own_text + "|" + c.link_text + "|" + c.link_href +
           "|" + t + "|" + a + "|" + std::to_string(c.colspan) + "/" + std::to_string(c.rowspan) + "]";
}
static std::string dump(const std::vector<Table> &ts) {
    std::ostringstream o;
    for (auto &t : ts) {
        o << "table " << t.position << " ";
        for (auto &kv : t.attrs) o << kv.first << "=" << kv.second << ";";
        o << "\n";
        for (auto &r : t.rows) {
            o << (r.in_head ? " head" : " row");
            for (auto &kv : r.attrs) o << " " << kv.first << "=" << kv.second;
            o << "\n";
            for (auto &c : r.cells) o << "  " << show(c) << "\n";
        }
    }
    return o.str();
}
static std::string dump(const ClassTable &t) {
    std::ostringstream o;
    o << t.table << t.head << t.body << "\n";
    for (auto &h : t.header) o << "[" << h << "]";
    o << "\n";
    for (auto &r : t.rows) {
        for (auto &c : r) o << "[" << c << "]";
        o << "\n";
    }
    return o.str();
}
static std::string read_file(const char *path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
static void verdict(const char *path, const std::string &a, const std::string &b, const char *other) {
    if (a == b) std::cout << "SAME " << path << "\n";
    else std::cout << "DIFF " << path << "\n--- document reader\n" << a << "--- " << other << "\n" << b;
}
int main(int argc, char **argv) {
    std::string mode = argc > 1 && argv[1][0] == '-' ? argv[1] : "";
    if (mode == "--dump") {
        std::cout << dump(scan_tables(read_file(argv[2])));
        return 0;
    }
    for (int i = mode.empty() ? 1 : 2; i < argc; ++i) {
        std::string s = read_file(argv[i]);
        if (mode == "--class") {
            ClassTable plain;
            if (!plain_class_table(s, "tbl", plain)) std::cout << "IRREGULAR " << argv[i] << "\n";
            else verdict(argv[i], dump(class_table(s, "tbl")), dump(plain), "plain");
        } else if (mode == "--plain" && !regular_markup(s)) {
            std::cout << "IRREGULAR " << argv[i] << "\n";
        } else {
            verdict(argv[i], dump(read_tables(s)), dump(scan_tables(s)), "scanner");
        }
    }
}
'''


def build(directory):
    """The compare program built in `directory`; skips the test where it cannot be built."""
    if not shutil.which("g++"):
        pytest.skip("needs g++")
    directory = Path(directory)
    (directory / "compare.cpp").write_text(SOURCE)
    exe = directory / "compare"
    sources = ("htmltable.cpp", "htmlscan.cpp", "htmlregular.cpp", "htmldom.cpp", "htmltoken.cpp")
    subprocess.run(["g++", "-O1", "-std=c++20", f"-I{RUNTIME}", str(directory / "compare.cpp"),
                    *(str(RUNTIME / f) for f in sources), "-o", str(exe)], check=True, capture_output=True)
    return exe
