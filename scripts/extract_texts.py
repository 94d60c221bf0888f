#!/usr/bin/env python3
"""Usage: extract_texts.py SOURCE_ROOT OUTPUT [FOLDER]...

Finds the texts that the program shows through its translator: the string literals given to `translate`,
`translate_fmt`, the forms' short `tr_` and `tx`, and the marker `ZORV_TX` in the C++ sources under each FOLDER of
SOURCE_ROOT. Writes them as a JSON array of {"text", "file", "line", "col"} objects, in file and position order, for
the build to turn into the program's originals.
"""
import json
import pathlib
import re
import sys

CALL = re.compile(r"\b(?:translate|translate_fmt|tr_|tx|ZORV_TX)\s*\(\s*")
SIMPLE_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "0": "\0", "a": "\a",
                  "b": "\b", "f": "\f", "v": "\v", "?": "?"}


def read_literal(source, at):
    """The text of the adjacent string literals that begin at `at`, and where they end; None if none begins there."""
    parts = []
    while True:
        match = re.compile(r'\s*(?:u8)?"').match(source, at)
        raw = re.compile(r'\s*(?:u8)?R"([^(\s]*)\(').match(source, at)
        if raw:
            end = source.index(")" + raw.group(1) + '"', raw.end())
            parts.append(source[raw.end():end])
            at = end + len(raw.group(1)) + 2
            continue
        if not match:
            break
        at = match.end()
        text = []
        while source[at] != '"':
            if source[at] == "\\":
                code = source[at + 1]
                if code in SIMPLE_ESCAPES:
                    text.append(SIMPLE_ESCAPES[code])
                    at += 2
                elif code == "x":
                    digits = re.compile(r"[0-9A-Fa-f]+").match(source, at + 2).group(0)
                    text.append(chr(int(digits, 16)))
                    at += 2 + len(digits)
                elif code in "uU":
                    size = 4 if code == "u" else 8
                    text.append(chr(int(source[at + 2:at + 2 + size], 16)))
                    at += 2 + size
                else:
                    text.append(code)
                    at += 2
            else:
                text.append(source[at])
                at += 1
        parts.append("".join(text))
        at += 1
    if not parts:
        return None, at
    joined = "".join(parts)
    # Byte escapes spell UTF-8: turn the bytes back into characters.
    try:
        joined = joined.encode("latin-1").decode("utf-8")
    except (UnicodeEncodeError, UnicodeDecodeError):
        pass
    return joined, at


def strip_comments(source):
    """Blanks out comments, keeping line and column positions and the strings intact."""
    out = list(source)
    i = 0
    while i < len(source):
        if source.startswith("//", i):
            end = source.find("\n", i)
            end = len(source) if end < 0 else end
            out[i:end] = " " * (end - i)
            i = end
        elif source.startswith("/*", i):
            end = source.find("*/", i + 2) + 2
            out[i:end] = [c if c == "\n" else " " for c in source[i:end]]
            i = end
        elif source[i] == '"':
            j = i + 1
            while j < len(source) and source[j] != '"':
                j += 2 if source[j] == "\\" else 1
            i = j + 1
        elif source[i] == "'" and i > 0 and not source[i - 1].isalnum():
            j = i + 1
            while j < len(source) and source[j] != "'":
                j += 2 if source[j] == "\\" else 1
            i = j + 1
        else:
            i += 1
    return "".join(out)


def captures_of(path, name):
    source = strip_comments(path.read_text(encoding="utf-8"))
    found = []
    for call in CALL.finditer(source):
        text, _ = read_literal(source, call.end())
        if not text:
            continue
        line = source.count("\n", 0, call.end()) + 1
        col = call.end() - (source.rfind("\n", 0, call.end()) + 1) + 1
        found.append({"text": text, "file": name, "line": line, "col": col})
    return found


def main(argv):
    root = pathlib.Path(argv[1])
    captures = []
    for folder in argv[3:]:
        for path in sorted((root / folder).rglob("*.[ch]pp")):
            captures.extend(captures_of(path, path.relative_to(root).as_posix()))
    pathlib.Path(argv[2]).write_text(json.dumps(captures, ensure_ascii=True, indent=0) + "\n", encoding="ascii")


if __name__ == "__main__":
    main(sys.argv)
