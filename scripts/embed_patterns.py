#!/usr/bin/env python3
"""Usage: embed_patterns.py OUTPUT.cpp

Writes the expressions that mark a page as holding an embedded player as a C++ table: those with which the installed
download engine finds players of outside services in a page, then a few players of our own choosing, then the
generic video and audio elements and player set-ups. With no engine package importable, only the last two groups.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from extractor_patterns import cpp_text  # noqa: E402

OWN = [
    r"onPLAYReady",
    r"data-mychannels-type=",
    r"(?xs)kWidget\.(?:thumb)?[Ee]mbed",
    r"""LimelightPlayer\.doLoad(Media|Channel|ChannelList)\(["\'](?P<id>[a-z0-9]{32})""",
]

GENERIC = [
    r"(?s)(<((?:(?:amp|dl8(?:-live)?)-)?(video|audio|video-js))[^>]*>)",
    r"(?s)(<(?P<tag>(?:(?:amp|dl8(?:-live)?)-)?(video|audio|video-js))(?:\s+[^>]*)?>)(.*?)</(?P=tag)",
    r"""(?s)jwplayer\((?P<quote>[\'"])[^\'" ]+(?P=quote)\)(?!</script>).*?\.setup\s*\((?P<options>[^)]+)\)""",
    r"(?s)\bvideojs\s*\(.+?\.src\s*\(\s*((?:\[.+?\]|{.+?}))\s*\)\s*;",
]


def engine_patterns():
    try:
        from yt_dlp.extractor import gen_extractor_classes
    except ImportError:
        return []
    found = []
    for extractor in gen_extractor_classes():
        for pattern in getattr(extractor, "_EMBED_REGEX", None) or []:
            if isinstance(pattern, str) and pattern and pattern not in found:
                found.append(pattern)
    return found


def main():
    table = []
    for pattern in engine_patterns() + OWN + GENERIC:
        if pattern not in table:
            table.append(pattern)
    lines = ["// Generated at build time from the installed engine; do not edit.",
             '#include "downloader/radar/radar.embed_patterns.hpp"', "", "namespace zorv {", "",
             "std::span<const std::string_view> embed_pattern_texts() {",
             "    static constexpr std::string_view table[] = {"]
    lines += ["        " + cpp_text(p) + "," for p in table]
    lines += ["    };", "    return table;", "}", "", "}  // namespace zorv", ""]
    with open(sys.argv[1], "w", encoding="utf-8") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    main()
