""
    "Usage: run.py BUILD_DIR [NAME]...      Runs the benchmarks and prints each figure beside its peer's.

    A Google Benchmark
    program(NAME_bench) names its cases "WHAT/zorv" and "WHAT/PEER". The label of the "zorv" case, if
it has one, is the target: the highest acceptable ratio of our time to the first peer's. Its counters are shown too.

A script (bench/NAME_bench.py) measures the built programs and calls `report` for each figure.
"""
import collections
import json
import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent


def report(what, ours, peer, theirs, unit="s", target=None):
    """One figure of which less is better. `target` is the highest acceptable ours / theirs."""
    print(json.dumps(dict(what=what, ours=ours, peer=peer, theirs=theirs, unit=unit, target=target)), flush=True)


def run_program(program):
    output = subprocess.run([program, "--benchmark_format=json"], check=True, stdout=subprocess.PIPE).stdout
    cases = collections.defaultdict(dict)
    for case in json.loads(output)["benchmarks"]:
        if case.get("error_occurred"):
            raise RuntimeError(f"{case['name']}: {case['error_message']}")
        what, who = case["name"].split("/")[:2]
        case["seconds"] = case["real_time"] * {
    "ns" : 1e-9, "us" : 1e-6, "ms" : 1e-3, "s" : 1}[case["time_unit"]]
        cases[what][who] = case
    for what, runs in cases.items():
        ours = runs.pop("zorv")
        target = float(ours["label"]) if "label" in ours else None
        names = list(ours)
        counters = [name for name in names[names.index("time_unit") + 1:] if name not in ("label", "seconds")]
        what += "".join(f", {name} {ours[name]:.4g}" for name in counters)
        for peer, theirs in runs.items():
            yield dict(what=what, ours=ours["seconds"], peer=peer, theirs=theirs["seconds"], unit="s", target=target)
            target = None


def run_script(script, build):
    env = dict(os.environ, ZORV_BUILD_DIR=str(build), PYTHONPATH=str(HERE.parent))
    output = subprocess.run([sys.executable, "-B", script], check=True, stdout=subprocess.PIPE, env=env).stdout
    return map(json.loads, output.splitlines())


def amount(value, unit):
    if unit == "s":
        scale, unit = next((s for s in ((1, "s"), (1e-3, "ms"), (1e-6, "µs")) if value >= s[0]), (1e-9, "ns"))
        value /= scale
    return f"{value:.4g} {unit}"


def table_row(what, ours, peer, theirs, unit, target):
    ratio = ours / theirs
    verdict = "" if target is None else f"≤ {target:.3g}" + ("" if ratio <= target else " MISSED")
    return what, amount(ours, unit), peer, amount(theirs, unit), f"{ratio:.2f}", verdict


def main(build, *names):
    build = pathlib.Path(build).resolve()
    rows = [("What", "Zorv", "Peer", "Peer's", "Ratio", "Target")]
    for file in sorted((build / "bench/bin").glob("*_bench")) + sorted(HERE.glob("*_bench.py")):
        if not names or any(name in file.name for name in names):
            print(f"Running {file.name}", file=sys.stderr)
            figures = run_script(file, build) if file.suffix == ".py" else run_program(file)
            rows += [table_row(**figure) for figure in figures]
    widths = [max(map(len, column)) for column in zip(*rows)]
    rows.insert(1, ["-" * width for width in widths])
    for row in rows:
        print("| " + " | ".join(cell.ljust(width) for cell, width in zip(row, widths)) + " |")


if __name__ == "__main__":
    main(*sys.argv[1:])
