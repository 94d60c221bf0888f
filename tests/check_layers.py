"""Fails when a source includes a header from a layer above its own, or Qt outside the windows."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Lowest first. A file belongs to the longest entry that its path begins with.
LAYERS = [
    "core/base", "core/platform", "core/text", "core/path", "core/crypto", "core/locale", "core/storage", "core/os",
    "core/log", "core/net", "libs/openssl", "libs/brotli", "libs/install",
    "downloader/engine/lumoproxy/socket", "downloader/engine/lumoproxy/http", "downloader/engine/lumoproxy/control",
    "downloader/engine/lumoproxy/system_proxy", "downloader/engine/lumoproxy/server",
    "downloader/engine/model", "downloader/engine/driver",
    "downloader/settings", "downloader/localisation", "downloader/online", "downloader/radar",
    "downloader/gui/logic", "downloader/gui/widgets", "downloader/gui/dialogs", "downloader/gui/settings",
    "downloader/gui/log", "downloader/gui/update", "downloader/gui/main", "downloader/gui/startup",
    "apps",
]
FIRST_WITH_QT = LAYERS.index("downloader/gui/widgets")


def layer_of(path):
    found = [layer for layer in LAYERS if path.startswith(layer + "/")]
    return LAYERS.index(max(found, key=len)) if found else None


def faults_of(file):
    name = file.relative_to(ROOT).as_posix()
    own = layer_of(name)
    if own is None:
        yield f"{name}: lies in no layer"
        return
    for mark, header in re.findall(r'^\s*#\s*include\s*(["<])([^">]+)', file.read_text(), re.MULTILINE):
        if mark == "<" and header.startswith("Q") and own < FIRST_WITH_QT:
            yield f"{name}: includes <{header}> below the windows"
        elif mark == '"' and not header.endswith(".moc") and (layer_of(header) is None or layer_of(header) > own):
            yield f'{name}: includes "{header}", which is in no layer at or below its own'


sources = [file for top in ("core", "libs", "downloader", "apps") for file in (ROOT / top).rglob("*.[ch]pp")]
faults = [fault for file in sorted(sources) for fault in faults_of(file)]
print("\n".join(faults) or f"{len(sources)} files keep to their layers")
sys.exit(1 if faults or not sources else 0)
