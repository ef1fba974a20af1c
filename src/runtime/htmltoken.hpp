// HTML's tokenizer rules, written once for every reader of pages here (the
// document reader, the table scanner and the check that decides which pages
// the scanner may read): what '<' opens, what a comment is, where raw text
// ends, how a tag's attributes read and where a tag cut short by the end of
// the page leaves off, and the character references with the full table of
// html.entities.html5.
// Pure C++, touches no Python object, so it can run with the GIL released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rt::html::token {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Appends s with its character references decoded, as HTML's tokenizer reads
// them in text or (`attribute`) in an attribute value: every name of the
// table, the legacy ones also without ';' (in an attribute not when '=' or a
// letter or digit follows), numeric ones as HTML maps them, any other '&' as
// it stands.
void decode(std::string_view s, std::string &out, bool attribute);

// Elements without content (lower-case names).
bool is_void(std::string_view name);

// Elements whose content is raw text up to their own end tag (script, style,
// xmp, iframe, noembed, noframes, noscript, title, textarea; plaintext to the
// end of the page).
bool raw_text(std::string_view name);
// Of those, the ones whose references are decoded, and the ones shown.
inline bool escapable_raw_text(std::string_view n) { return n == "title" || n == "textarea"; }
inline bool shown_raw_text(std::string_view n) { return n == "xmp" || n == "title" || n == "textarea"; }

// Where the raw text of element `name` (lower case) that starts at s[i] ends:
// the index of the "</" of its end tag, s.size() when the page ends first.
size_t raw_text_end(std::string_view s, size_t i, std::string_view name);

// What the '<' at s[k] opens.
enum class Markup {
    text,       // nothing: the '<' is text
    start_tag,  // "<" and a letter
    end_tag,    // "</" and a letter
    nothing,    // "</>", read as nothing
    comment,    // "<!", "<?" or "</" and another character: a comment or the like
};
inline Markup markup_at(std::string_view s, size_t k) {
    if (k + 1 >= s.size()) return Markup::text;
    char c = s[k + 1];
    if (is_alpha(c)) return Markup::start_tag;
    if (c == '!' || c == '?') return Markup::comment;
    if (c != '/' || k + 2 >= s.size()) return Markup::text;
    if (is_alpha(s[k + 2])) return Markup::end_tag;
    return s[k + 2] == '>' ? Markup::nothing : Markup::comment;
}

// The index after the comment or the like that starts at s[i] (markup_at
// gives Markup::comment): "<!--" to "-->" (or "--!>", "<!-->", "<!--->"),
// anything else ("<!doctype ...>", "<?x>", "</ x>", "<!x>") to the next '>';
// s.size() when the page ends inside it.
size_t comment_end(std::string_view s, size_t i);

// One step through a tag from s[i], after its name: the next attribute, or
// the tag's end. Names run to white space, '/', '>' or '=' (an '=' first is
// part of the name); a value is quoted, or runs to white space or '>'; a '/'
// not before '>' is nothing. `end` when the page ends inside the tag (the tag
// is then no tag at all).
struct TagItem {
    std::string_view name, value;  // as written: not lowered, references not decoded
    bool has_value = false;
};
enum class Step { attribute, close, self_close, end };
// On `attribute` i is past it and `item` holds it; on `close` and
// `self_close` i is past the '>'.
Step tag_step(std::string_view s, size_t &i, TagItem &item);

}  // namespace rt::html::token
