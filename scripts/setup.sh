#!/usr/bin/env bash
# Installs what one use of this tree needs on a Debian 12 machine; does nothing when all is
# there. Usage: setup.sh [run|windows|release|test] (default test), or setup.sh --list PROFILE
# to print that profile's packages and install nothing.
#   run      the Linux build of the helper (scripts/run.sh)
#   windows  the Windows executable, run under Wine (KESTROVA_WINDOWS=1 scripts/run.sh)
#   release  the release archive (scripts/release.sh)
#   test     every build and every test (scripts/test.sh)
set -euo pipefail

linux_build=(cmake make g++ libboost1.81-dev libx11-dev libxtst-dev libxrandr-dev libxkbcommon-dev
  libwayland-dev libwayland-bin wayland-protocols libsystemd-dev)
windows_build=(cmake make libboost1.81-dev g++-mingw-w64-x86-64-posix)
wine_run=(wine wine64)
# Authenticode signing of the release executable (Debian 12's 2.5, or 2.9 from backports).
release_signing=(osslsigncode)
test_tools=(
  clang libclang-rt-14-dev clang-format googletest libbenchmark-dev
  xvfb xdotool x11-utils chromium curl x11-xserver-utils x11-xkb-utils xauth
  sway wtype
  nginx-light wrk
  icoutils libxml2-utils unzip locales
  openssl
  # The RemoteDesktop portal on headless mutter (its consent dialog answered over AT-SPI) and
  # on kwin (whose portal back end needs Qt's Wayland platform).
  dbus-daemon pipewire mutter xdg-desktop-portal xdg-desktop-portal-gnome at-spi2-core
  python3-gi gir1.2-atspi-2.0 kwin-wayland xdg-desktop-portal-kde qtwayland5
)

list=0
if [[ "${1:-}" == "--list" ]]; then
  list=1
  shift
fi
profile="${1:-test}"
case "$profile" in
  run) packages=("${linux_build[@]}") ;;
  windows) packages=("${windows_build[@]}" "${wine_run[@]}") ;;
  release) packages=("${windows_build[@]}" "${release_signing[@]}") ;;
  test)
    packages=("${linux_build[@]}" "${windows_build[@]}" "${wine_run[@]}" "${release_signing[@]}"
      "${test_tools[@]}")
    ;;
  *)
    echo "setup: unknown profile '$profile' (run, windows, release or test)" >&2
    exit 2
    ;;
esac
# Each package once, in the order given.
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++')
if ((list)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [[ "$profile" == "test" ]]; then
  # Node.js usually comes with the machine (with its own npm); Debian's packages only when absent.
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi
if ((${#missing[@]})); then
  echo "setup: installing ${#missing[@]} packages (${missing[*]})…"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [[ "$profile" == "test" ]]; then
  # The Windows executable's system messages are checked under Wine in Brazilian Portuguese.
  if ! locale -a 2>/dev/null | grep -qix 'pt_BR.utf-\?8'; then
    echo "setup: generating the locale pt_BR.UTF-8…"
    $sudo localedef -i pt_BR -f UTF-8 pt_BR.UTF-8
  fi
  # Wine names its keyboard layout after the locale: the German keyboard's tests run in German.
  if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
    echo "setup: generating the locale de_DE.UTF-8…"
    $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
  fi
  # And the Russian keyboard's, whose keys type no Latin letter, in Russian.
  if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf-\?8'; then
    echo "setup: generating the locale ru_RU.UTF-8…"
    $sudo localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
  fi
fi
