#!/usr/bin/env bash
# Installs the Debian packages that are missing (macOS: see the README for the Homebrew list), then the
# browser-test packages from npm. Safe to run again: it only installs what is not there.
set -euo pipefail
cd "$(dirname "$0")/.."

if command -v apt-get >/dev/null 2>&1; then
    missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    # Node.js may come from elsewhere (NodeSource ships npm inside its nodejs): only add Debian's when absent.
    if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
        missing+=(nodejs npm)
    fi
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        as_root=()
        [ "$(id -u)" -eq 0 ] || as_root=(sudo)
        "${as_root[@]}" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
elif [ "$(uname)" = Darwin ]; then
    brew install cmake ninja pkg-config qt liblo cpp-httplib nlohmann-json qr-code-generator googletest \
        google-benchmark zxing-cpp node
fi

if [ -f tests/web/package-lock.json ] && [ ! -d tests/web/node_modules/playwright-core ]; then
    (cd tests/web && npm ci --no-audit --no-fund)
fi
