#!/usr/bin/env bash
# Installs the Debian packages that are missing: with --run, only what building and
# running the program (and its demo server) needs; without, also what the tests need.
set -euo pipefail

mode=all
[[ "${1:-}" == --run ]] && mode=run

packages=(
  build-essential cmake pkg-config ccache
  libboost1.81-all-dev nlohmann-json3-dev libsimdjson-dev libhowardhinnant-date-dev
  libspdlog-dev libfmt-dev libsecret-1-dev libglib2.0-dev libglib2.0-dev-bin
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libssl-dev libgnutls28-dev libngtcp2-dev libngtcp2-crypto-gnutls-dev zlib1g-dev
  libspeechd-dev
  nodejs npm ca-certificates
)
if [[ $mode == all ]]; then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev openssl
    locales dbus dbus-x11 gnome-keyring xvfb xauth x11-utils webkit2gtk-driver chromium imagemagick
    desktop-file-utils appstream python3-gi speech-dispatcher
    lintian dpkg-dev
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# node and npm may come from elsewhere than Debian; only ask apt when they are absent.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The demo server and the alert-server double need Node.js 20 or newer.
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if ((node_major < 20)); then
  echo "Node.js 20 or newer is needed for the demo server; this machine has $(node --version 2>/dev/null || echo none)." >&2
  echo "Debian 12's own nodejs is 18: install Node.js 20 (for example from https://deb.nodesource.com/ or with nvm), then run this again." >&2
  exit 1
fi

[[ $mode == run ]] && exit 0

# An 8-bit locale for the test that addresses are encoded the same under every locale.
if ! locale -a 2>/dev/null | grep -qix 'en_US.iso88591'; then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" localedef -i en_US -f ISO-8859-1 en_US.ISO-8859-1
fi
