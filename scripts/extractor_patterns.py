#!/usr/bin/env python3
"""Usage: extractor_patterns.py OUTPUT.cpp

Writes the address patterns of the installed download engine's site extractors as a C++ table, the catch-all
extractor left out. With no engine package importable, the table is empty.
"""
import sys


def patterns():
    try:
        from yt_dlp.extractor import gen_extractor_classes
    except ImportError:
        return []
    found = []
    for extractor in gen_extractor_classes():
        if extractor.ie_key() == "Generic":
            continue
        valid = getattr(extractor, "_VALID_URL", None)
        for pattern in (valid if isinstance(valid, (list, tuple)) else [valid]):
            if isinstance(pattern, str) and pattern and pattern not in found:
                found.append(pattern)
    return found


def cpp_text(text):
    # Octal escapes take at most three digits, so no following character can join them.
    return '"' + "".join(c if c.isprintable() and c.isascii() and c not in '"\\?' else
                         "".join("\\%03o" % b for b in c.encode()) for c in text) + '"'


def main():
    lines = ["// Generated at build time from the installed engine; do not edit.",
             '#include "downloader/engine/driver/ydl_wrapper.extractors.hpp"', "", "namespace zorv {", "",
             "std::span<const std::string_view> extractor_patterns() {",
             "    static constexpr std::string_view table[] = {"]
    found = patterns()
    lines += ["        " + cpp_text(p) + "," for p in found] or ['        "",']
    lines += ["    };", "    return std::span<const std::string_view>(table, %d);" % len(found), "}", "",
              "}  // namespace zorv", ""]
    with open(sys.argv[1], "w", encoding="utf-8") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    main()
