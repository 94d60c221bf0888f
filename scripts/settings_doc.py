#!/usr/bin/env python3
"""Usage: scripts/settings_doc.py      Prints the settings table of docs/user-guide.md from the declaration.

Each row: the group, the name in settings.json, the caption and hint of the settings window, and the default."""
import pathlib
import re

SETTINGS = pathlib.Path(__file__).resolve().parent.parent / "downloader/settings"
# A caption or hint stands as it is or in the translation marker, ZORV_TX("..."), and may span lines.
TEXT = r'(?:ZORV_TX\(\s*)?((?:"(?:[^"\\]|\\.)*"\s*)+)\)?'
ENTRY = re.compile(r'\{\{"(\w+)",\s*' + TEXT + r',\s*' + TEXT + r',\s*"(\w*)"')
FIELD = re.compile(r"^\s+[\w:<>]+ (\w+)(?: = (.+))?;$")


def defaults():
    header = (SETTINGS / "zorv_settings.declaration.hpp").read_text()
    body = header[header.index("struct TZorvDownloaderSettings"):]
    body = body[:body.index("\n};")]
    return {m.group(1): (m.group(2) or "empty") for line in body.splitlines() if (m := FIELD.match(line))}


def main():
    values = defaults()
    source = (SETTINGS / "zorv_settings.declaration.cpp").read_text()
    print("| Group | Setting | Caption | What it does | Default |")
    print("|---|---|---|---|---|")
    group = ""
    for name, caption, hint, style in ENTRY.findall(source):
        caption = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', caption))
        hint = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', hint))
        if not style:
            group = caption
            continue
        default = values.get(name, "")
        default = re.sub(r"^\w+::", "", default.replace("TAutoUpdateRules::UpdateRule_", "")).replace("F", "") \
            if default.endswith("F") else re.sub(r"^[\w]+::(UpdateRule_)?", "", default)
        print(f"| {group} | `{name}` | {caption} | {hint.strip()} | `{default}` |")


if __name__ == "__main__":
    main()
