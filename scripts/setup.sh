# Shared by the scripts of this folder. Source it; it sets $root to the repository.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# install_packages LIST...: installs what scripts/packages/LIST.txt names and the machine lacks.
install_packages() {
    local list wanted installed missing sudo=()
    wanted=$(for list; do sed -e 's/\s*#.*//' -e '/^$/d' "$root/scripts/packages/$list.txt"; done | sort -u)
    installed=$(dpkg-query -W -f '${db:Status-Status} ${Package}\n' 2>/dev/null | sed -n 's/^installed //p' | sort -u) || true
    missing=$(comm -23 <(echo "$wanted") <(echo "$installed") | xargs)
    [ -n "$missing" ] || return 0

    if ! command -v apt-get >/dev/null; then
        echo "There is no apt here to install these Debian packages: $missing" >&2
        exit 1
    fi
    echo "Installing: $missing" >&2
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq >&2
    # shellcheck disable=SC2086
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >&2
}

# configure PRESET [OPTION=ON]...: sets $build, and runs CMake unless that folder already has these options.
configure() {
    local preset=$1 option stale=
    shift
    build=$root/build
    [ "$preset" = release ] || build=$root/build-$preset
    [ -z "${CI:-}" ] || set -- "$@" ZORV_WERROR=ON
    [ -f "$build/build.ninja" ] || stale=yes
    for option; do
        grep -qsxF -e "${option/=/:BOOL=}" -e "${option/=/:PATH=}" "$build/CMakeCache.txt" || stale=yes
    done
    [ -z "$stale" ] || cmake -S "$root" --preset "$preset" --log-level=WARNING "${@/#/-D}" >&2
}

# compile [TARGET]...: one job per processor, but no more than the memory allows.
compile() {
    local jobs by_memory
    jobs=$(nproc)
    by_memory=$(awk '/^MemTotal/ { print int($2 / 1500000) + 1 }' /proc/meminfo)
    ninja -C "$build" -j "$((jobs < by_memory ? jobs : by_memory))" "$@" >&2
}
