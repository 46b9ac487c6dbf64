#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine; does nothing when all is there.
set -euo pipefail

packages=(
  cmake make g++ clang libclang-rt-14-dev clang-format
  libboost1.81-dev googletest libbenchmark-dev
  g++-mingw-w64-x86-64-posix wine wine64
  xvfb xdotool x11-utils chromium curl
  libx11-dev libxtst-dev libxrandr-dev libxkbcommon-dev x11-xserver-utils x11-xkb-utils xauth
  nginx-light wrk
  icoutils libxml2-utils unzip locales
)
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js usually comes with the machine (with its own npm); Debian's packages only when absent.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The Windows executable's system messages are checked under Wine in Brazilian Portuguese.
if ! locale -a 2>/dev/null | grep -qix 'pt_BR.utf-\?8'; then
  echo "setup: generating the locale pt_BR.UTF-8"
  $sudo localedef -i pt_BR -f UTF-8 pt_BR.UTF-8
fi
# Wine names its keyboard layout after the locale: the German keyboard's tests run in German.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
  echo "setup: generating the locale de_DE.UTF-8"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
