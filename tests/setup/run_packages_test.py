#!/usr/bin/env python3
"""Checks what scripts/setup.sh installs for scripts/run.sh: nothing that only the tests or the
Windows build need, and every package that owns a header or library the Linux build uses.

Usage: run_packages_test.py SETUP_SH CMAKE_CACHE"""
import subprocess
import sys

TEST_ONLY = ("wine", "chromium", "mingw", "nginx", "wrk", "clang", "icoutils", "xvfb", "sway", "wtype")
# The cache entries of what the helper's Linux build includes and links, with the header each
# include folder must hold.
USED = {
    "X11_X11_INCLUDE_PATH": "X11/Xlib.h",
    "X11_X11_LIB": None,
    "X11_Xtst_INCLUDE_PATH": "X11/extensions/XTest.h",
    "X11_Xtst_LIB": None,
    "X11_Xrandr_INCLUDE_PATH": "X11/extensions/Xrandr.h",
    "X11_Xrandr_LIB": None,
    "KESTROVA_XKBCOMMON_INCLUDE": "xkbcommon/xkbcommon.h",
    "KESTROVA_XKBCOMMON": None,
    "KESTROVA_WAYLAND_CLIENT_INCLUDE": "wayland-client.h",
    "KESTROVA_WAYLAND_CLIENT": None,
    "KESTROVA_WAYLAND_SCANNER": None,
    "KESTROVA_WAYLAND_PROTOCOLS_DIR": "stable/xdg-shell/xdg-shell.xml",
    "KESTROVA_SYSTEMD_INCLUDE": "systemd/sd-bus.h",
    "KESTROVA_SYSTEMD": None,
}
# Header-only, so in no cache entry: Boost.
BOOST_HEADER = "/usr/include/boost/version.hpp"


def owner(path):
    r = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    return r.stdout.split(":", 1)[0].strip()


def main():
    setup, cachePath = sys.argv[1], sys.argv[2]
    packages = subprocess.run(["bash", setup, "--list", "run"], capture_output=True, text=True,
                              check=True).stdout.split()
    cache = {}
    with open(cachePath) as f:
        for line in f:
            if "=" in line and not line.startswith(("//", "#")):
                key, value = line.rstrip("\n").split("=", 1)
                cache[key.split(":", 1)[0]] = value
    failures = [f"{p} is installed for run.sh but only the tests or the Windows build need it"
                for p in packages if any(t in p for t in TEST_ONLY)]
    paths = [BOOST_HEADER]
    for key, header in USED.items():
        if key not in cache:
            failures.append(f"the CMake cache has no {key}")
            continue
        paths.append(f"{cache[key]}/{header}" if header else cache[key])
    for path in paths:
        pkg = owner(path)
        if pkg is None:
            failures.append(f"no package owns {path}")
        elif pkg.split(":")[0] not in packages:
            failures.append(f"{path} comes from {pkg}, which setup.sh does not install for run.sh")
    print(f"setup.sh run installs: {' '.join(packages)}")
    for f in failures:
        print(f"FAILED: {f}")
    print(f"{len(paths) + len(packages) - len(failures)} checks passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
